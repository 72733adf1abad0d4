"""The assimp command-line tool loads the STL and OFF files tavrel writes, and tavrel reads the
ASCII and binary STL files assimp exports.
usage: assimp_test.py TAVREL"""
import sys

sys.dont_write_bytecode = True
import os
import re
import subprocess

import interop_common as ic

tavrel = sys.argv[1]
assimp = ic.tool_path("assimp")
if not assimp:
    ic.skip("the assimp tool is not installed (Debian package assimp-utils); tests/interop/install-tools.sh installs it")
checks = ic.Checks()


def run_assimp(*args):
    done = subprocess.run([assimp, *args], capture_output=True, text=True)
    if done.returncode != 0:
        checks.check(False, f"assimp {' '.join(args)} exited with {done.returncode}: {done.stdout[-500:]}{done.stderr}")
        return None
    return done.stdout


def info(path):
    """Faces and the bounding box that 'assimp info' reports."""
    out = run_assimp("info", path)
    if out is None:
        return None
    faces = re.search(r"^Faces:\s+(\d+)", out, re.M)
    lo = re.search(r"^Minimum point\s+\(([^)]*)\)", out, re.M)
    hi = re.search(r"^Maximum point\s+\(([^)]*)\)", out, re.M)
    if not (faces and lo and hi):
        checks.check(False, f"assimp info {path}: no face count or bounds in its output")
        return None
    return int(faces.group(1)), [float(v) for v in lo.group(1).split()], [float(v) for v in hi.group(1).split()]


def tavrel_writes(work):
    source = os.path.join(work, "torus.stl")
    ic.write_binary_stl(source, ic.torus())
    binary, ascii_, off = (os.path.join(work, n) for n in ("out.stl", "out-ascii.stl", "out.off"))
    report = ic.parse_report(ic.run_tavrel(tavrel, "--z-rotate=45", "-b", binary, "-a", ascii_,
                                           "--write-off=" + off, source))
    facets = report["facets"][1]
    _, records = ic.read_binary_stl(binary)
    lo, hi = ic.bounds_of(c for r in records for c in r[1])
    for path, tolerance in ((binary, 0.0), (ascii_, 0.0), (off, 5e-7)):
        got = info(path)
        if got is None:
            continue
        name = os.path.basename(path)
        checks.equal(got[0], facets, f"assimp info {name}: faces")
        # info prints the bounds with six decimals
        checks.check(ic.close(got[1], lo, 5e-7 + tolerance) and ic.close(got[2], hi, 5e-7 + tolerance),
                     f"assimp info {name}: bounds {got[1]} {got[2]}, expected {lo} {hi}")

    # assimp's own binary export of tavrel's binary file keeps every corner bit for bit
    again = os.path.join(work, "assimp-again.stl")
    if run_assimp("export", binary, again, "-fstlb") is not None:
        _, exported = ic.read_binary_stl(again)
        checks.equal(len(exported), facets, "facets of assimp's export of tavrel's binary STL")
        checks.check([r[1] for r in exported] == [r[1] for r in records],
                     "assimp's binary export changed the corners of tavrel's binary STL")


def obj_text(triangles):
    points = sorted({p for t in triangles for p in t})
    index = {p: i + 1 for i, p in enumerate(points)}
    lines = ["v %.9g %.9g %.9g" % p for p in points]
    lines += ["f %d %d %d" % tuple(index[p] for p in t) for t in triangles]
    return "\n".join(lines) + "\n"


def tavrel_reads(work):
    triangles = ic.torus(segments=20, rings=12)
    source = os.path.join(work, "torus.obj")
    with open(source, "w") as f:
        f.write(obj_text(triangles))
    lo, hi = ic.bounds_of(p for t in triangles for p in t)
    for form, kind in (("stl", "ASCII STL file"), ("stlb", "Binary STL file")):
        path = os.path.join(work, f"assimp-{form}.stl")
        if run_assimp("export", source, path, "-f" + form) is None:
            continue
        report = ic.parse_report(ic.run_tavrel(tavrel, "-e", path))
        name = os.path.basename(path)
        checks.equal(report["type"], kind, f"{name}: file type")
        checks.equal(report["facets"][0], len(triangles), f"{name}: facets read")
        checks.equal(report["bounds"], ic.report_bounds(lo, hi), f"{name}: bounds")
        checks.equal(report["disconnected"], (0, 0), f"{name}: disconnected facets of a closed torus")


with ic.work_dir() as work:
    tavrel_writes(work)
    tavrel_reads(work)
checks.finish("assimp: tavrel's binary STL, ASCII STL and OFF load with the same faces and bounds, binary "
              "corners unchanged; assimp's ASCII and binary STL read with the right counts and bounds")
