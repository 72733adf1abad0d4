"""Batch repair of a tree on a Dask cluster: a nested tree of good, holed and broken files repaired
by a local cluster of two workers through the command line, every output and summary line checked,
a re-run that skips what is done, and the parts that need no cluster (arguments, the walk, the
skip rule, one file's repair)."""
import io
import json
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import time

import numpy as np
import pytest

import tavrel
from conftest import binary_stl, read_records
from tavrel import batch

CUBE_CORNERS = [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0), (0, 0, 1), (1, 0, 1), (1, 1, 1), (0, 1, 1)]
# counter-clockwise seen from outside
CUBE_FACES = [(0, 2, 1), (0, 3, 2), (4, 5, 6), (4, 6, 7), (0, 1, 5), (0, 5, 4),
              (1, 2, 6), (1, 6, 5), (2, 3, 7), (2, 7, 6), (3, 0, 4), (3, 4, 7)]
TETRA_CORNERS = [(0, 0, 0), (1, 0, 0), (0, 1, 0), (0, 0, 1)]
TETRA_FACES = [(0, 2, 1), (0, 1, 3), (1, 2, 3), (0, 3, 2)]

REPORT_FIELDS = {"input", "type", "header", "min", "max", "original", "final", "parts", "volume",
                 "degenerate_facets", "edges_fixed", "facets_removed", "facets_added",
                 "facets_reversed", "backwards_edges", "normals_fixed", "open_edges",
                 "nonmanifold_edges", "closed"}
RECORD_FIELDS = {"path", "state", "error", "seconds"}

# a local cluster in this process starts its event loop the way this tornado frowns upon
pytestmark = pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")


def solid(corners, faces, offset, drop=None):
    """The corners of each facet of a solid moved by offset, without facet drop."""
    points = np.asarray(corners, dtype=np.float32) + np.float32(offset)
    return np.array([points[list(f)] for i, f in enumerate(faces) if i != drop])


def ascii_stl(facets, name):
    lines = [f"solid {name}"]
    for facet in facets:
        lines += ["facet normal 0 0 0", "outer loop"]
        lines += [f"vertex {x:.6e} {y:.6e} {z:.6e}" for x, y, z in facet]
        lines += ["endloop", "endfacet"]
    return ("\n".join(lines + [f"endsolid {name}"]) + "\n").encode()


def make_tree(top):
    """A nested tree of STL files and other entries; {relative path: what is expected of it}, where
    an expectation is (state, final facets, facets added, type) for a file that repairs and
    ("failed", words of the message) for one that does not."""
    expected = {}
    rng = np.random.default_rng(7)

    def put(rel, data, expectation):
        path = top / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
        expected[rel] = expectation

    folders = ["", "a", "a/b", "a/b/c", "d", "x.stl"]
    for i in range(20):
        put(f"{folders[i % 6]}/cube{i}.stl".lstrip("/"),
            binary_stl(solid(CUBE_CORNERS, CUBE_FACES, i)), ("repaired", 12, 0, "binary"))
    for i in range(8):
        put(f"{folders[i % 5]}/holed_cube{i}.stl".lstrip("/"),
            binary_stl(solid(CUBE_CORNERS, CUBE_FACES, -i, drop=i)), ("repaired", 12, 1, "binary"))
    for i in range(6):
        put(f"a/b/tetra{i}.stl", binary_stl(solid(TETRA_CORNERS, TETRA_FACES, i)),
            ("repaired", 4, 0, "binary"))
    for i in range(4):
        put(f"d/holed_tetra{i}.stl", binary_stl(solid(TETRA_CORNERS, TETRA_FACES, i, drop=i)),
            ("repaired", 4, 1, "binary"))
    for i, name in enumerate(["ascii0.stl", "a/ASCII1.STL", "a/b/c/ascii2.Stl", "d/ascii3.stl"]):
        put(name, ascii_stl(solid(CUBE_CORNERS, CUBE_FACES, 2 * i), "cube"),
            ("repaired", 12, 0, "ascii"))
    put("a/holed_ascii.stl", ascii_stl(solid(CUBE_CORNERS, CUBE_FACES, 5, drop=3), "holed"),
        ("repaired", 12, 1, "ascii"))
    # a binary cube cut short by part of its last record, and bytes that are no STL file
    for i, cut in enumerate([10, 49]):
        put(f"a/b/short{i}.stl", binary_stl(solid(CUBE_CORNERS, CUBE_FACES, i))[:-cut],
            ("failed", "wrong size"))
    for i, size in enumerate([1000, 333]):
        put(f"d/garbage{i}.stl", rng.integers(128, 256, size, dtype=np.uint8).tobytes(),
            ("failed", "wrong size"))
    expected["x.stl"] = ("failed", "is a directory")
    os.mkfifo(top / "a/fifo.stl")
    expected["a/fifo.stl"] = ("failed", "not a regular file")
    os.symlink("nowhere.stl", top / "d/dangling.stl")
    expected["d/dangling.stl"] = ("failed", "No such file or directory")
    if os.geteuid() != 0:
        put("a/b/c/unreadable.stl", binary_stl(solid(CUBE_CORNERS, CUBE_FACES, 0)),
            ("failed", "Permission denied"))
        os.chmod(top / "a/b/c/unreadable.stl", 0)
        # a directory that cannot be listed hides its files: it is recorded in their place
        put("d/locked/hidden.stl", binary_stl(solid(CUBE_CORNERS, CUBE_FACES, 0)), None)
        del expected["d/locked/hidden.stl"]
        os.chmod(top / "d/locked", 0)
        expected["d/locked"] = ("failed", "Permission denied")
    # names that are not STL files are left alone
    (top / "notes.txt").write_text("not a mesh")
    (top / "a/part.obj").write_text("v 0 0 0\n")
    (top / "a/b/stl").write_bytes(binary_stl(solid(TETRA_CORNERS, TETRA_FACES, 0)))
    # the inputs are older than anything a run writes, whatever the clock's granularity
    past = 1_600_000_000
    for rel in expected:
        if (top / rel).is_file():
            os.utime(top / rel, (past, past))
    return expected


def run_batch(*arguments):
    return subprocess.run([sys.executable, "-m", "tavrel.batch", *map(str, arguments)],
                          capture_output=True, text=True, timeout=120)


def summary_of(out_dir):
    """The summary lines, by path; a path written twice fails the test."""
    records = {}
    for line in (pathlib.Path(out_dir) / batch.SUMMARY_NAME).read_text().splitlines():
        record = json.loads(line)
        assert record["path"] not in records, f"{record['path']} is in the summary twice"
        records[record["path"]] = record
    return records


@pytest.fixture(scope="module")
def first_run(tmp_path_factory):
    top = tmp_path_factory.mktemp("batch")
    tree, out = top / "in", top / "out"
    tree.mkdir()
    expected = make_tree(tree)
    result = run_batch(tree, out, "--workers", "2")
    return tree, out, expected, result


def test_every_file_is_repaired_or_recorded_as_failed(first_run):
    tree, out, expected, result = first_run
    assert result.returncode == 1, result.stderr  # some files failed
    failed = sum(e[0] == "failed" for e in expected.values())
    assert f"{len(expected)} files: {len(expected) - failed} repaired, {failed} failed" in result.stderr
    records = summary_of(out)
    assert set(records) == set(expected)
    for rel, expectation in expected.items():
        record = records[rel]
        if expectation[0] == "failed":
            assert set(record) == RECORD_FIELDS, rel
            assert record["state"] == "failed", rel
            assert expectation[1] in record["error"], (rel, record["error"])
            assert str(tree / rel) in record["error"], (rel, record["error"])
            assert not (out / rel).is_file(), rel
            continue
        state, facets, added, kind = expectation
        assert set(record) == RECORD_FIELDS | REPORT_FIELDS, rel
        assert (record["state"], record["error"]) == (state, None), rel
        assert record["seconds"] >= 0
        assert record["input"] == str(tree / rel)
        assert (record["type"], record["final"]["facets"], record["facets_added"]) == (
            kind, facets, added), rel
        assert record["original"]["facets"] == facets - added, rel
        assert (record["closed"], record["open_edges"], record["parts"]) == (True, 0, 1), rel
        assert record["volume"] == pytest.approx(1 if facets == 12 else 1 / 6), rel


def test_outputs_mirror_the_tree_as_binary_stl(first_run):
    tree, out, expected, _ = first_run
    for rel, expectation in expected.items():
        if expectation[0] == "failed":
            continue
        data = (out / rel).read_bytes()
        assert len(data) == 84 + 50 * expectation[1], rel
        records = read_records(out / rel)
        assert len(records) == expectation[1], rel
        # each output keeps the place of its input
        source = tavrel.Mesh.read(tree / rel).facets.reshape(-1, 3)
        np.testing.assert_array_equal(records["corners"].reshape(-1, 3).min(axis=0),
                                      source.min(axis=0))
    written = {p.relative_to(out).as_posix() for p in out.rglob("*") if p.is_file()}
    repaired = {rel for rel, e in expected.items() if e[0] != "failed"}
    assert written == repaired | {batch.SUMMARY_NAME}  # no temporary file left behind


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads a file and lists a directory of mode 000")
def test_an_unreadable_file_and_directory_are_recorded(first_run):
    _, out, _, _ = first_run
    for rel in ["a/b/c/unreadable.stl", "d/locked"]:
        record = summary_of(out)[rel]
        assert record["state"] == "failed" and "Permission denied" in record["error"], rel


def test_a_rerun_skips_what_is_done(first_run, tmp_path):
    tree, first_out, expected, _ = first_run
    out = tmp_path / "out"
    shutil.copytree(first_out, out)  # the outputs keep their times
    # an input changed since its output was written, and an output removed
    changed, removed = "a/b/tetra1.stl", "d/holed_tetra2.stl"
    later = (out / changed).stat().st_mtime + 5
    os.utime(tree / changed, (later, later))
    (out / removed).unlink()
    try:
        result = run_batch(tree, out, "--workers=2", "--quiet")
    finally:
        os.utime(tree / changed, (1_600_000_000, 1_600_000_000))
    assert result.returncode == 1 and result.stderr == ""
    records = summary_of(out)
    assert set(records) == set(expected)
    for rel, expectation in expected.items():
        if expectation[0] == "failed":
            assert records[rel]["state"] == "failed", rel
        elif rel in (changed, removed):
            assert records[rel]["state"] == "repaired", rel
            assert len(read_records(out / rel)) == expectation[1]
        else:
            assert set(records[rel]) == RECORD_FIELDS, rel
            assert (records[rel]["state"], records[rel]["error"]) == ("skipped", None), rel


def test_an_interrupted_run_leaves_whole_outputs_and_resumes(tmp_path):
    """An interrupt at the terminal (to the whole process group) while files are repaired: status
    130 and no traceback from any worker; every output under its final name is whole, and the
    next run skips those and repairs the rest."""
    tree, out = tmp_path / "in", tmp_path / "out"
    tree.mkdir()
    data = binary_stl(solid(CUBE_CORNERS, CUBE_FACES, 0, drop=0))
    for i in range(600):
        (tree / f"m{i:03}.stl").write_bytes(data)
        os.utime(tree / f"m{i:03}.stl", (1_600_000_000, 1_600_000_000))
    run = subprocess.Popen([sys.executable, "-m", "tavrel.batch", str(tree), str(out),
                            "--workers=1", "--files-per-task=1", "-q"],
                           stderr=subprocess.PIPE, text=True, start_new_session=True)
    summary = out / batch.SUMMARY_NAME
    deadline = time.monotonic() + 60
    while not (summary.is_file() and summary.read_text().count("\n") >= 10):
        assert run.poll() is None and time.monotonic() < deadline, "the run ended too soon"
        time.sleep(0.005)
    os.killpg(run.pid, signal.SIGINT)
    _, errors = run.communicate(timeout=60)
    assert run.returncode == 130, errors
    assert "interrupted" in errors and "Traceback" not in errors
    done = sorted(p.name for p in out.glob("*.stl"))
    assert 10 <= len(done) < 600
    for name in done:
        assert len(read_records(out / name)) == 12, name

    result = run_batch(tree, out, "--workers=2", "-q")
    assert result.returncode == 0, result.stderr
    states = {rel: r["state"] for rel, r in summary_of(out).items()}
    assert states == {f"m{i:03}.stl": "skipped" if f"m{i:03}.stl" in done else "repaired"
                      for i in range(600)}


@pytest.fixture(scope="module")
def cluster():
    distributed = pytest.importorskip("distributed")
    import logging

    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=":0", silence_logs=logging.ERROR) as c:
        yield c


def test_a_running_scheduler_with_stage_options(cluster, tmp_path):
    """--scheduler: exact check only, ASCII output and --require-closed, so that holed meshes end
    open (still written) and the run ends with status 2."""
    tree = tmp_path / "in"
    expected = {}
    for i in range(6):
        rel = f"p{i % 2}/cube{i}.stl"
        (tree / rel).parent.mkdir(parents=True, exist_ok=True)
        drop = i if i % 3 == 0 else None
        (tree / rel).write_bytes(binary_stl(solid(CUBE_CORNERS, CUBE_FACES, i, drop=drop)))
        expected[rel] = "open" if drop is not None else "repaired"
    result = run_batch(tree, tmp_path / "out", "--scheduler", cluster.scheduler_address,
                       "--exact", "--require-closed", "--ascii", "-q", "--files-per-task=4")
    assert result.returncode == 2, result.stderr
    records = summary_of(tmp_path / "out")
    assert {rel: r["state"] for rel, r in records.items()} == expected
    for rel, state in expected.items():
        record = records[rel]
        assert record["closed"] == (state == "repaired")
        # the exact check adds no facet
        assert (record["final"]["facets"], record["facets_added"]) == (
            11 if state == "open" else 12, 0)
        written = tavrel.Mesh.read(tmp_path / "out" / rel)
        assert (written.type, written.number_of_facets) == ("ascii", record["final"]["facets"])


def test_run_counts_and_progress(cluster, tmp_path):
    """run() on a client: the counts by state and the bar's last line."""
    distributed = pytest.importorskip("distributed")
    tree = tmp_path / "in"
    tree.mkdir()
    for i in range(5):
        (tree / f"t{i}.stl").write_bytes(binary_stl(solid(TETRA_CORNERS, TETRA_FACES, i)))
    (tree / "bad.stl").write_bytes(b"\xff" * 300)
    stream = io.StringIO()
    with distributed.Client(cluster) as client:
        counts = batch.run(client, tree, tmp_path / "out", {"fill_holes": True},
                           progress=lambda total: batch.Progress(total, stream, True))
    assert counts == {"repaired": 5, "open": 0, "failed": 1, "skipped": 0}
    assert stream.getvalue().endswith("\r[" + "#" * 30 + "] 6/6 files, 1 failed\n")


def test_a_task_that_fails_is_tried_again_file_by_file(tmp_path, monkeypatch):
    """A task that fails as a whole (as when its worker dies) has its files tried again one by
    one: only the file at fault is recorded as failed, the others of its task are repaired. The
    workers are threads of this process, so that they see the fault planted here."""
    distributed = pytest.importorskip("distributed")
    tree = tmp_path / "in"
    tree.mkdir()
    for i in range(7):
        (tree / f"t{i}.stl").write_bytes(binary_stl(solid(TETRA_CORNERS, TETRA_FACES, i)))
    repair_file = batch.repair_file

    def faulty(rel, *arguments):
        if rel == "t4.stl":
            raise RuntimeError("worker lost")
        return repair_file(rel, *arguments)

    monkeypatch.setattr(batch, "repair_file", faulty)
    with distributed.LocalCluster(n_workers=1, threads_per_worker=2, processes=False,
                                  dashboard_address=":0") as cluster:
        with distributed.Client(cluster) as client:
            counts = batch.run(client, tree, tmp_path / "out", {}, files_per_task=3)
    assert counts == {"repaired": 6, "open": 0, "failed": 1, "skipped": 0}
    records = summary_of(tmp_path / "out")
    assert set(records) == {f"t{i}.stl" for i in range(7)}
    assert records["t4.stl"]["error"] == "RuntimeError: worker lost"
    assert all(records[f"t{i}.stl"]["state"] == "repaired" for i in (0, 1, 2, 3, 5, 6))


def work_of(sizes, tmp_path):
    work = []
    for i, size in enumerate(sizes):
        (tmp_path / f"{i}.stl").write_bytes(bytes(size))
        work.append((f"{i}.stl", str(tmp_path / f"{i}.stl"), f"out/{i}.stl"))
    return work


@pytest.mark.parametrize("sizes, threads, files_per_task, tasks", [
    ([100] * 10, 1, 3, [3, 3, 3, 1]),             # a number of files asked for
    ([100] * 16, 2, None, [2] * 8),               # 4 tasks of equal bytes per thread
    ([100] * 3 + [5000] + [100] * 4, 1, None, [3, 1, 4]),  # a large file alone
    ([0] * 200 + [10000], 1, None, [64, 64, 64, 8, 1]),  # never more than 64 files in one task
    ([0] * 5, 4, None, [5]),                      # empty files: one task
    ([100] * 3, 8, None, [1, 1, 1]),              # more threads than files
])
def test_grouping_of_files_into_tasks(tmp_path, sizes, threads, files_per_task, tasks):
    work = work_of(sizes, tmp_path)
    grouped = batch.group(work, threads, files_per_task)
    assert [len(task) for task in grouped] == tasks
    assert [item for task in grouped for item in task] == work


@pytest.mark.parametrize("arguments, options", [
    ([], {}),
    (["-e"], {"exact": True}),
    (["--nearby", "--tolerance=0.5", "-i", "3", "--increment", "1e-3"],
     {"nearby": True, "tolerance": 0.5, "iterations": 3, "increment": 0.001}),
    (["-u", "-f", "-d", "-v", "--reverse-all"],
     {"remove_unconnected": True, "fill_holes": True, "normal_directions": True,
      "normal_values": True, "reverse_all": True}),
    (["--fill", "--normal-v"], {"fill_holes": True, "normal_values": True}),  # prefixes
    (["--ascii", "--require-closed", "-q", "--workers", "3"], {}),
])
def test_options_for_repair(arguments, options):
    args = batch.parser().parse_args(["in", "out", *arguments])
    assert batch.repair_options(args) == options
    # every option is one Mesh.repair takes
    tavrel.Mesh.from_arrays(solid(TETRA_CORNERS, TETRA_FACES, 0)).repair(**options)


@pytest.mark.parametrize("arguments, message", [
    (["--tolerance=abc"], "invalid number"),
    (["--increment=nan"], "not a finite number"),
    (["--tolerance=inf"], "not a finite number"),
    (["--iterations=1.5"], "invalid whole number"),
    (["--workers=0"], "must be at least 1"),
    (["--files-per-task=-2"], "must be at least 1"),
    (["--scheduler=tcp://localhost:1", "--workers=2"], "--workers is for the local cluster"),
    (["--bogus"], "unrecognized arguments"),
])
def test_usage_errors_end_with_status_1(tmp_path, capsys, arguments, message):
    with pytest.raises(SystemExit) as end:
        batch.main([str(tmp_path), str(tmp_path / "out"), *arguments])
    assert end.value.code == 1
    assert message in capsys.readouterr().err


@pytest.mark.parametrize("layout, message", [
    ("missing input", "is not a directory"),
    ("same directory", "must not be IN_DIR"),
    ("output is a file", "is not a directory"),
])
def test_directories_are_checked_before_any_cluster(tmp_path, capsys, layout, message):
    (tmp_path / "in").mkdir()
    (tmp_path / "file").write_text("")
    in_dir, out_dir = {"missing input": ("nowhere", "out"), "same directory": ("in", "in/."),
                       "output is a file": ("in", "file")}[layout]
    with pytest.raises(SystemExit) as end:
        batch.main([str(tmp_path / in_dir), str(tmp_path / out_dir)])
    assert end.value.code == 1
    assert message in capsys.readouterr().err


def test_walk_finds_stl_names_in_any_case_and_leaves_out_the_output(tmp_path):
    for rel in ["b.stl", "A.STL", "sub/c.Stl", "sub/deeper/d.stl", "sub/e.stl.txt", "stl",
                "out/old.stl", "sub/out/kept.stl"]:
        (tmp_path / rel).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / rel).write_bytes(b"")
    (tmp_path / "dir.stl").mkdir()
    (tmp_path / "dir.stl" / "inner.stl").write_bytes(b"")
    (tmp_path / "linked").symlink_to(tmp_path / "sub", target_is_directory=True)
    assert batch.find_inputs(tmp_path, tmp_path / "out") == (sorted(
        ["A.STL", "b.stl", "dir.stl", "dir.stl/inner.stl", "sub/c.Stl", "sub/deeper/d.stl",
         "sub/out/kept.stl"]), [])


@pytest.mark.parametrize("output_age, state", [
    (None, "work"),   # no output yet
    (-10, "work"),    # output older than the input
    (0, "work"),      # the same time is not newer
    (10, "skipped"),  # output newer than the input
])
def test_skip_only_when_the_output_is_newer(tmp_path, output_age, state):
    (tmp_path / "in").mkdir()
    (tmp_path / "in" / "m.stl").write_bytes(b"")
    os.utime(tmp_path / "in" / "m.stl", ns=(10**18, 10**18))
    if output_age is not None:
        (tmp_path / "out").mkdir()
        (tmp_path / "out" / "m.stl").write_bytes(b"")
        when = 10**18 + output_age
        os.utime(tmp_path / "out" / "m.stl", ns=(when, when))
    work, records = batch.plan(tmp_path / "in", tmp_path / "out", ["m.stl"])
    if state == "work":
        assert (work, records) == ([("m.stl", str(tmp_path / "in" / "m.stl"),
                                     str(tmp_path / "out" / "m.stl"))], [])
    else:
        assert work == [] and [r["state"] for r in records] == ["skipped"]


def test_a_file_that_cannot_be_written_is_a_failure(tmp_path):
    source = tmp_path / "cube.stl"
    source.write_bytes(binary_stl(solid(CUBE_CORNERS, CUBE_FACES, 0)))
    (tmp_path / "taken").write_text("a file where the output's folder would be")
    record = batch.repair_file("cube.stl", str(source), str(tmp_path / "taken" / "cube.stl"), {})
    assert record["state"] == "failed"
    assert set(record) == RECORD_FIELDS and str(tmp_path / "taken") in record["error"]
    assert sorted(p.name for p in tmp_path.iterdir()) == ["cube.stl", "taken"]
