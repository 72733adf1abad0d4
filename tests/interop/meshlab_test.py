"""MeshLab's command-line tool (meshlabserver, run in a virtual X server by xvfb-run) loads the PLY
files tavrel writes, binary and text, with as many vertices and faces as the files hold. Its OBJ
files too, where this meshlabserver reads OBJ at all: Debian's build of it aborts on every OBJ file,
its own exports among them, and then the OBJ part is skipped with that reason.
usage: meshlab_test.py TAVREL TEST_DATA_DIR"""
import sys

sys.dont_write_bytecode = True
import os
import re
import subprocess

import interop_common as ic

tavrel, data = sys.argv[1], sys.argv[2]
meshlab, xvfb_run = ic.tool_path("meshlabserver"), ic.tool_path("xvfb-run")
if not meshlab or not xvfb_run:
    ic.skip("meshlabserver or xvfb-run is not installed (Debian packages meshlab and xvfb); "
            "tests/interop/install-tools.sh installs them")
checks = ic.Checks()


def load(path, output=None):
    """The vertices and faces meshlabserver reports for the file, or None when it fails."""
    command = [xvfb_run, "-a", meshlab, "-i", path] + (["-o", output] if output else [])
    try:
        done = subprocess.run(command, capture_output=True, text=True, timeout=120,
                              env=dict(os.environ, XDG_RUNTIME_DIR=os.path.dirname(path)))
    except subprocess.TimeoutExpired:
        return None
    m = re.search(r"loaded has (\d+) vn (\d+) fn", done.stdout + done.stderr)
    return (int(m.group(1)), int(m.group(2))) if done.returncode == 0 and m else None


def counts_in(path):
    """Vertices and faces the file says it holds: the PLY header's elements, the OBJ v and f lines."""
    with open(path, "rb") as f:
        text = f.read()
    if path.endswith(".ply"):
        header = text[:text.index(b"end_header\n")].decode().split("\n")
        elements = {line.split()[1]: int(line.split()[2]) for line in header if line.startswith("element ")}
        return elements["vertex"], elements["face"]
    lines = text.decode().split("\n")
    return sum(line.startswith("v ") for line in lines), sum(line.startswith("f ") for line in lines)


def reads_obj(work):
    """Whether meshlabserver reads back an OBJ file it wrote itself."""
    ply, obj = os.path.join(work, "probe.ply"), os.path.join(work, "probe.obj")
    ic.run_tavrel(tavrel, "-q", "-o", ply, os.path.join(data, "cube.stl"))
    if load(ply, obj) is None or load(obj) is None:
        print("SKIP (OBJ part): meshlabserver does not read back the OBJ file it writes itself")
        return False
    return True


def check_mesh(work, name, source, with_obj, *options):
    ply, text_ply, obj = (os.path.join(work, name + suffix) for suffix in (".ply", "-text.ply", ".obj"))
    ic.run_tavrel(tavrel, *options, "-o", ply, "-o", obj, source)
    ic.run_tavrel(tavrel, *options, "--ascii", "-o", text_ply, source)
    for path in [ply, text_ply] + ([obj] if with_obj else []):
        label = os.path.basename(path)
        got = load(path)
        if checks.check(got is not None, f"meshlabserver could not load {label}"):
            checks.equal(got, counts_in(path), f"meshlabserver {label}: vertices and faces")


with ic.work_dir() as work:
    with_obj = reads_obj(work)
    torus = os.path.join(work, "torus.stl")
    ic.write_binary_stl(torus, ic.torus())
    check_mesh(work, "torus", torus, with_obj, "--x-rotate=30")
    check_mesh(work, "cube-damaged", os.path.join(data, "cube_damaged.stl"), with_obj)
checks.finish("MeshLab: tavrel's PLY files, binary and text, load with the vertices and faces they hold"
              + (", and its OBJ files" if with_obj else ""))
