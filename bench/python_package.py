#!/usr/bin/python3
"""The Python package timed against its peers, in alternating runs (time.perf_counter):

  read: a binary STL file into a numpy array of its corners, tavrel.Mesh.read(path).facets
        against numpy-stl's mesh.Mesh.from_file (with and without its normal computation), and
        the package's other ways in: Mesh.from_bytes of the file's bytes and Mesh.from_arrays of
        the corner array;
  repair: the default repair in process, Mesh.read(path).repair(), against the tavrel program
        run on the same file (tavrel -q in.stl), and both again writing binary STL.

usage: python_package.py [-b BUILD_DIR] [-n RUNS] [-d DIR] [FACETS...]
  BUILD_DIR holds tavrel, python/tavrel and a mesh generator (bench/meshgen or
  python/tavrel_python_meshgen; default: build); FACETS default 1e6; meshes kept in DIR
  (default /tmp/tavrel-bench-python)."""
import argparse
import gc
import os
import pathlib
import statistics
import subprocess
import sys
import time


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("-b", "--build", default="build")
    parser.add_argument("-n", "--runs", type=int, default=7)
    parser.add_argument("-d", "--dir", default="/tmp/tavrel-bench-python")
    parser.add_argument("facets", nargs="*", default=["1e6"])
    return parser.parse_args()


def generator(build):
    for candidate in ("bench/meshgen", "python/tavrel_python_meshgen"):
        if os.access(build / candidate, os.X_OK):
            return build / candidate
    sys.exit(f"no mesh generator in {build}: build bench_meshgen or tavrel_python_meshgen")


def make_mesh(meshgen, where, facets, flags):
    name = where / f"torus-{facets}{''.join(flags).replace('--', '-')}.stl"
    if not name.exists():
        subprocess.run([str(meshgen), f"--facets={facets}", *flags, str(name)], check=True,
                       capture_output=True)
    return name


def alternate(jobs, runs):
    """Every job once a round, the order rotated each round; the seconds of each run by job."""
    times = {name: [] for name in jobs}
    names = list(jobs)
    for k in range(runs + 1):
        order = names[k % len(names):] + names[:k % len(names)]
        for name in order:
            gc.collect()
            start = time.perf_counter()
            jobs[name]()
            elapsed = time.perf_counter() - start
            if k > 0:  # the first round warms the page cache and the allocator
                times[name].append(elapsed)
    return times


def report(title, times, reference):
    print(f"\n{title} ({len(times[reference])} runs each, seconds)")
    print(f"  {'job':<52} {'median':>8} {'min':>8} {'max':>8} {'/ ' + reference[:10]:>14}")
    for name, runs in times.items():
        ratio = statistics.median(t / r for t, r in zip(runs, times[reference]))
        print(f"  {name:<52} {statistics.median(runs):8.4f} {min(runs):8.4f} {max(runs):8.4f}"
              f" {ratio:14.2f}")


def read_jobs(tavrel, path):
    jobs = {"tavrel.Mesh.read(path).facets": lambda: tavrel.Mesh.read(path).facets}
    data = path.read_bytes()
    corners = tavrel.Mesh.read(path).facets.copy()
    jobs["tavrel.Mesh.from_bytes(data).facets"] = lambda: tavrel.Mesh.from_bytes(data).facets
    jobs["tavrel.Mesh.from_arrays(corners).facets"] = (
        lambda: tavrel.Mesh.from_arrays(corners).facets)
    try:
        from stl import mesh as stl_mesh
    except ImportError:
        print("numpy-stl is not installed (Debian: python3-stl): no peer for reading")
        return jobs
    jobs["numpy-stl Mesh.from_file(path).vectors"] = (
        lambda: stl_mesh.Mesh.from_file(str(path)).vectors)
    jobs["numpy-stl from_file(calculate_normals=False)"] = (
        lambda: stl_mesh.Mesh.from_file(str(path), calculate_normals=False).vectors)
    return jobs


def repair_jobs(tavrel, program, path, scratch):
    def in_process(write):
        mesh = tavrel.Mesh.read(path)
        mesh.repair()
        if write:
            mesh.write(scratch / "package.stl")

    def program_run(write):
        outputs = ["-b", str(scratch / "program.stl")] if write else []
        subprocess.run([str(program), "-q", *outputs, str(path)], check=True)

    return {"Mesh.read(path).repair()": lambda: in_process(False),
            "tavrel -q in.stl (subprocess)": lambda: program_run(False),
            "Mesh.read(path).repair(); write(out.stl)": lambda: in_process(True),
            "tavrel -q -b out.stl in.stl (subprocess)": lambda: program_run(True)}


def main():
    args = parse_arguments()
    build = pathlib.Path(args.build).resolve()
    sys.path.insert(0, str(build / "python"))
    import tavrel

    where = pathlib.Path(args.dir)
    where.mkdir(parents=True, exist_ok=True)
    meshgen = generator(build)
    print(f"tavrel {tavrel.__version__} from {tavrel.__file__}")
    for count in (int(float(text)) for text in args.facets):
        for flags in ([], ["--shuffle"]):
            path = make_mesh(meshgen, where, count, flags)
            facets = tavrel.Mesh.read(path).number_of_facets
            kind = "shuffled" if flags else "ordered"
            print(f"\n== {path.name}: {facets} facets ({kind}), {path.stat().st_size} bytes")
            if not flags:
                report("read into a numpy array", alternate(read_jobs(tavrel, path), args.runs),
                       "tavrel.Mesh.read(path).facets")
            times = alternate(repair_jobs(tavrel, build / "tavrel", path, where), args.runs)
            report("default repair", times, "Mesh.read(path).repair()")


if __name__ == "__main__":
    main()
