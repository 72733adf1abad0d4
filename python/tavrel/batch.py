"""Batch repair: every STL file under a directory repaired on a Dask cluster.

    python3 -m tavrel.batch IN_DIR OUT_DIR [--scheduler ADDRESS] [--workers N] [repair options]

Every file whose name ends in .stl (any case) under IN_DIR is read, repaired with the options given
(every repair when no stage option is given, as on the command line) and written to the same
relative path under OUT_DIR, binary STL unless --ascii. OUT_DIR/summary.jsonl gets one JSON object
per file, in the order the files finish: "path" (relative to IN_DIR), "state", "error", "seconds"
(the worker's time for reading, repairing and writing it) and, for a file written, the fields of
Mesh.report(). The states:

    repaired  written (closed or not, unless --require-closed)
    open      written, but --require-closed was given and the result is not closed
    failed    not written: the library's message, or why the file could not be taken, in "error"
    skipped   not read: its output is newer than the input (an earlier run wrote it)

Without --scheduler a local cluster of N worker processes (one thread each; N defaults to the
number of CPUs) runs the repairs; with it, the cluster at ADDRESS does, whose workers must import
the same tavrel package and see the files at the same paths. Files go out in tasks of several
files of about equal bytes (--files-per-task sets the number), as the scheduler's cost per task
would be a large share of the repair of a small file; a task that fails as a whole (its worker
died) is tried again one file per task. Outputs are written under a temporary name and renamed
into place, so an interrupted run never leaves a partial output that a later run would take as
done. The exit status is 1 for a usage error or when a file failed, 2 when none failed but
--require-closed was given and a result is not closed, 130 after an interrupt, 0 otherwise.
"""
import argparse
import json
import logging
import math
import os
import signal
import stat
import sys
import time
import uuid

import tavrel

SUMMARY_NAME = "summary.jsonl"

# the command line's repair options without a value, with their short letters
STAGE_OPTIONS = [
    ("exact", "e", "only check for perfectly matched edges"),
    ("nearby", "n", "find and connect nearby facets, correct bad facets"),
    ("remove-unconnected", "u", "remove facets that have 0 neighbors"),
    ("fill-holes", "f", "add facets to fill holes"),
    ("normal-directions", "d", "check and fix direction of normals (ie cw, ccw)"),
    ("normal-values", "v", "check and fix normal values"),
    ("reverse-all", None, "reverse the directions of all facets and normals"),
]


# ---------------------------------------------------------------------------------------------
# finding the inputs


def is_stl_name(name):
    return name.lower().endswith(".stl")


def _same_or_inside(path, top):
    return os.path.commonpath([path, top]) == top


def find_inputs(in_dir, out_dir):
    """(paths, unlisted): the relative paths of the entries named *.stl under in_dir, sorted,
    and (relative path, message) for each directory that could not be listed. out_dir is left
    out when it lies inside in_dir. Directories named *.stl are listed (they are refused later)
    and walked into; symbolic links to directories are not followed."""
    top = os.path.realpath(in_dir)
    out = os.path.realpath(out_dir)
    found, unlisted = [], []

    def refused(error):
        unlisted.append((os.path.relpath(error.filename, top), f"{error.filename}: {error.strerror}"))

    for root, dirs, files in os.walk(top, onerror=refused):
        if _same_or_inside(out, top):
            dirs[:] = [d for d in dirs if os.path.realpath(os.path.join(root, d)) != out]
        dirs.sort()
        for name in sorted(files + dirs):
            if is_stl_name(name):
                found.append(os.path.relpath(os.path.join(root, name), top))
    found.sort()
    return found, sorted(unlisted)


def plan(in_dir, out_dir, paths):
    """Split the relative paths into (work, records): work is (relative, source, target) for each
    file to repair; records holds a finished summary record for each entry refused here (not a
    regular file, or not there) and each file skipped because its output is newer."""
    work, records = [], []
    for rel in paths:
        source = os.path.join(os.path.abspath(in_dir), rel)
        target = os.path.join(os.path.abspath(out_dir), rel)
        try:
            given = os.stat(source)
        except OSError as e:
            records.append(_record(rel, "failed", error=f"{source}: {e.strerror}"))
            continue
        if stat.S_ISDIR(given.st_mode):
            records.append(_record(rel, "failed", error=f"{source} is a directory"))
            continue
        if not stat.S_ISREG(given.st_mode):
            records.append(_record(rel, "failed", error=f"{source} is not a regular file"))
            continue
        try:
            written = os.stat(target)
        except OSError:
            written = None
        if written is not None and written.st_mtime_ns > given.st_mtime_ns:
            records.append(_record(rel, "skipped"))
        else:
            work.append((rel, source, target))
    return work, records


def _record(rel, state, error=None, seconds=None, report=None):
    record = {"path": rel.replace(os.sep, "/"), "state": state, "error": error, "seconds": seconds}
    if report is not None:
        record.update(report)
    return record


# ---------------------------------------------------------------------------------------------
# one file, on a worker


def _write_in_place(mesh, target, fmt):
    """Write mesh to a temporary name beside target, then rename it to target."""
    folder, name = os.path.split(target)
    os.makedirs(folder, exist_ok=True)
    temporary = os.path.join(folder, f".{name}.{uuid.uuid4().hex[:12]}.tmp")
    try:
        mesh.write(temporary, format=fmt)
        os.replace(temporary, target)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise


def repair_file(rel, source, target, options, fmt="binary", require_closed=False):
    """Read, repair and write one file; the summary record, never an exception for a bad file."""
    start = time.perf_counter()
    try:
        mesh = tavrel.Mesh.read(source)
        mesh.repair(**options)
        report = mesh.report()
        _write_in_place(mesh, target, fmt)
    except tavrel.Error as e:
        return _record(rel, "failed", error=str(e), seconds=time.perf_counter() - start)
    except OSError as e:
        message = f"{e.filename}: {e.strerror}" if e.filename else str(e)
        return _record(rel, "failed", error=message, seconds=time.perf_counter() - start)
    state = "open" if require_closed and not report.get("closed") else "repaired"
    return _record(rel, state, seconds=time.perf_counter() - start, report=report)


# ---------------------------------------------------------------------------------------------
# the run


class Progress:
    """A one-line bar on a terminal: files done of all, and how many failed."""

    def __init__(self, total, stream, enabled, width=30):
        self.total, self.stream, self.enabled, self.width = total, stream, enabled, width
        self.done = self.failed = 0
        self._last = 0.0

    def add(self, state):
        self.done += 1
        self.failed += state == "failed"
        now = time.monotonic()
        if self.enabled and (self.done == self.total or now - self._last >= 0.1):
            self._last = now
            self.stream.write("\r" + self.line())
            self.stream.flush()

    def line(self):
        filled = self.width * self.done // self.total if self.total else self.width
        bar = "#" * filled + "-" * (self.width - filled)
        return f"[{bar}] {self.done}/{self.total} files, {self.failed} failed"

    def close(self):
        if self.enabled and self.total:
            self.stream.write("\n")
            self.stream.flush()


def repair_files(items, options, fmt="binary", require_closed=False):
    """repair_file for each (relative, source, target) of items: one task of several files. The
    cluster's workers are the parallelism, one file each at a time, so the library runs each
    repair on one thread instead of starting a thread for every processor in every worker."""
    tavrel.set_threads(1)
    return [repair_file(rel, source, target, options, fmt, require_closed)
            for rel, source, target in items]


# tasks per worker thread when files are grouped: enough for the last ones to even out the
# workers' loads, few enough that the scheduler's cost per task stays small beside the repairs
TASKS_PER_THREAD = 4
MAX_FILES_PER_TASK = 64


def group(work, threads, files_per_task=None):
    """The work in tasks of consecutive files: files_per_task each when given, else about
    TASKS_PER_THREAD tasks of equal bytes per thread of the cluster (a file larger than that
    share is a task alone), never more than MAX_FILES_PER_TASK files."""
    if files_per_task:
        return [work[i:i + files_per_task] for i in range(0, len(work), files_per_task)]
    sizes = []
    for _, source, _ in work:
        try:
            sizes.append(os.stat(source).st_size)
        except OSError:
            sizes.append(0)
    share = sum(sizes) / max(1, threads * TASKS_PER_THREAD)
    tasks, task, task_bytes = [], [], 0
    for item, size in zip(work, sizes):
        if task and (task_bytes + size > share or len(task) == MAX_FILES_PER_TASK):
            tasks.append(task)
            task, task_bytes = [], 0
        task.append(item)
        task_bytes += size
    if task:
        tasks.append(task)
    return tasks


def run(client, in_dir, out_dir, options, fmt="binary", require_closed=False, progress=None,
        files_per_task=None):
    """Repair every STL file under in_dir on the cluster of client, writing the outputs and
    out_dir/summary.jsonl; a dict of how many files ended in each state. A task of several files
    that fails as a whole (its worker died) is tried again one file per task, so that only the
    file that kills a worker is recorded as failed."""
    from distributed import as_completed

    os.makedirs(out_dir, exist_ok=True)
    paths, unlisted = find_inputs(in_dir, out_dir)
    work, records = plan(in_dir, out_dir, paths)
    records += [_record(rel, "failed", error=message) for rel, message in unlisted]
    counts = {"repaired": 0, "open": 0, "failed": 0, "skipped": 0}
    bar = progress(len(work) + len(records)) if progress else None
    with open(os.path.join(out_dir, SUMMARY_NAME), "w", encoding="utf-8") as summary:

        def finish(record):
            counts[record["state"]] += 1
            summary.write(json.dumps(record) + "\n")
            summary.flush()
            if bar:
                bar.add(record["state"])

        for record in records:
            finish(record)
        threads = sum(client.nthreads().values()) if work else 1
        tasks = {}

        def submit(items):
            future = client.submit(repair_files, items, options, fmt, require_closed, pure=False)
            tasks[future] = items
            return future

        # results come in batches, without a round trip per task
        pending = as_completed([submit(items) for items in group(work, threads, files_per_task)],
                               with_results=True, raise_errors=False)
        for future, done in pending:
            items = tasks.pop(future)
            if future.status != "finished":  # the worker died or the task could not run
                if len(items) > 1:
                    for item in items:
                        pending.add(submit([item]))
                    continue
                e = future.exception()
                done = [_record(items[0][0], "failed", error=f"{type(e).__name__}: {e}")]
            for record in done:
                finish(record)
            future.release()
    if bar:
        bar.close()
    return counts


# ---------------------------------------------------------------------------------------------
# the command line


class _Parser(argparse.ArgumentParser):
    # a usage error ends with status 1, as the command line's do
    def error(self, message):
        self.print_usage(sys.stderr)
        self.exit(1, f"{self.prog}: error: {message}\n")


def _finite(text):
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"invalid number: '{text}'") from None
    if not math.isfinite(value):
        raise argparse.ArgumentTypeError(f"not a finite number: '{text}'")
    return value


def _positive_int(text):
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"invalid whole number: '{text}'") from None
    if value < 1:
        raise argparse.ArgumentTypeError(f"must be at least 1: '{text}'")
    return value


def _whole(text):
    try:
        return int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"invalid whole number: '{text}'") from None


def parser():
    p = _Parser(prog="python3 -m tavrel.batch",
                description="Repair every STL file under IN_DIR on a Dask cluster, writing the "
                "results to the same relative paths under OUT_DIR and one JSON line per file to "
                "OUT_DIR/" + SUMMARY_NAME + ". With no stage option every repair runs.")
    p.add_argument("in_dir", metavar="IN_DIR")
    p.add_argument("out_dir", metavar="OUT_DIR")
    cluster = p.add_argument_group("cluster")
    cluster.add_argument("--scheduler", metavar="ADDRESS",
                         help="address of a running scheduler (tcp://HOST:8786); a local cluster "
                         "otherwise")
    cluster.add_argument("--workers", metavar="N", type=_positive_int,
                         help="worker processes of the local cluster (default: the number of CPUs)")
    cluster.add_argument("--files-per-task", metavar="N", type=_positive_int,
                         help="files repaired by one task (default: files of about equal bytes in "
                         "%d tasks per worker thread, at most %d files)"
                         % (TASKS_PER_THREAD, MAX_FILES_PER_TASK))
    stages = p.add_argument_group("repair options (as the command line's)")
    for name, letter, text in STAGE_OPTIONS:
        flags = [f"-{letter}"] if letter else []
        stages.add_argument(*flags, f"--{name}", action="store_true", help=text)
    stages.add_argument("-t", "--tolerance", metavar="TOL", type=_finite,
                        help="initial tolerance to use for nearby check")
    stages.add_argument("-i", "--iterations", metavar="I", type=_whole,
                        help="number of iterations for nearby check")
    stages.add_argument("-m", "--increment", metavar="INC", type=_finite,
                        help="amount to increment tolerance after iteration")
    out = p.add_argument_group("output")
    out.add_argument("--ascii", action="store_true", help="write ASCII STL instead of binary")
    out.add_argument("--require-closed", action="store_true",
                     help="state 'open' and exit status 2 for a result that is not closed")
    out.add_argument("-q", "--quiet", action="store_true",
                     help="no progress bar, no closing line, only errors")
    return p


def repair_options(args):
    """The keyword arguments of Mesh.repair() that the parsed arguments ask for."""
    options = {}
    for name, _, _ in STAGE_OPTIONS:
        key = name.replace("-", "_")
        if getattr(args, key):
            options[key] = True
    for key in ("tolerance", "iterations", "increment"):
        if getattr(args, key) is not None:
            options[key] = getattr(args, key)
    return options


def _check_dirs(p, in_dir, out_dir):
    if not os.path.isdir(in_dir):
        p.error(f"IN_DIR {in_dir} is not a directory")
    if os.path.realpath(in_dir) == os.path.realpath(out_dir):
        p.error("OUT_DIR must not be IN_DIR")
    if os.path.exists(out_dir) and not os.path.isdir(out_dir):
        p.error(f"OUT_DIR {out_dir} is not a directory")


def _connect(args):
    """A client of the cluster asked for, and the local cluster it made (or None)."""
    from distributed import Client, LocalCluster

    if args.scheduler:
        return Client(args.scheduler), None
    # the workers' logs stay out of the way: a task that fails reaches the summary through its
    # future, and a worker's heartbeat can lose a race with the scheduler's closing; no memory
    # limit, as a worker holds one mesh at a time and nothing to spill, and a large mesh would
    # otherwise get its worker restarted
    # the worker processes start with interrupts ignored: an interrupt at the terminal reaches
    # this process alone, which closes the cluster
    interrupt = signal.signal(signal.SIGINT, signal.SIG_IGN)
    try:
        cluster = LocalCluster(n_workers=args.workers or os.cpu_count() or 1, threads_per_worker=1,
                               processes=True, dashboard_address=":0", memory_limit=0,
                               silence_logs=logging.CRITICAL)
    finally:
        signal.signal(signal.SIGINT, interrupt)
    return Client(cluster), cluster


def main(argv=None):
    p = parser()
    args = p.parse_args(argv)
    if args.scheduler and args.workers:
        p.error("--workers is for the local cluster; the cluster at --scheduler has its own")
    _check_dirs(p, args.in_dir, args.out_dir)
    options = repair_options(args)
    fmt = "ascii" if args.ascii else "binary"
    tty = not args.quiet and sys.stderr.isatty()
    progress = (lambda total: Progress(total, sys.stderr, tty)) if tty else None

    start = time.perf_counter()
    try:
        client, cluster = _connect(args)
    except OSError as e:
        print(f"{p.prog}: cannot reach the scheduler {args.scheduler}: {e}", file=sys.stderr)
        return 1
    try:
        counts = run(client, args.in_dir, args.out_dir, options, fmt, args.require_closed,
                     progress, args.files_per_task)
    except KeyboardInterrupt:
        # the files done so far are in place and a re-run skips them
        print(f"\n{p.prog}: interrupted", file=sys.stderr)
        return 130
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    if not args.quiet:
        total = sum(counts.values())
        parts = ", ".join(f"{n} {state}" for state, n in counts.items() if n)
        print(f"{total} files{': ' + parts if parts else ''} in {time.perf_counter() - start:.1f} s;"
              f" summary in {os.path.join(args.out_dir, SUMMARY_NAME)}", file=sys.stderr)
    if counts["failed"]:
        return 1
    if counts["open"]:
        return 2
    return 0


if __name__ == "__main__":
    # the tasks must name tavrel.batch, which the workers import, not __main__
    from tavrel.batch import main as batch_main

    sys.exit(batch_main())
