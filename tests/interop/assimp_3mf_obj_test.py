"""The assimp command-line tool loads the 3MF and OBJ files tavrel writes: as many vertices and faces
as the files hold, the faces those of the mesh, and its bounds. The 3MF package holds its three parts.
usage: assimp_3mf_obj_test.py TAVREL TEST_DATA_DIR"""
import sys

sys.dont_write_bytecode = True
import os
import re
import subprocess
import zipfile

import interop_common as ic

tavrel, data = sys.argv[1], sys.argv[2]
assimp = ic.tool_path("assimp")
if not assimp:
    ic.skip("the assimp tool is not installed (Debian package assimp-utils); tests/interop/install-tools.sh installs it")
checks = ic.Checks()


def info(path, *options):
    """Vertices, faces and the bounding box that 'assimp info' reports."""
    done = subprocess.run([assimp, "info", path, *options], capture_output=True, text=True)
    if done.returncode != 0:
        checks.check(False, f"assimp info {path} exited with {done.returncode}: {done.stdout[-500:]}{done.stderr}")
        return None
    fields = {}
    for name in ("Vertices", "Faces"):
        m = re.search(rf"^{name}:\s+(\d+)", done.stdout, re.M)
        fields[name] = int(m.group(1)) if m else None
    for name in ("Minimum point", "Maximum point"):
        m = re.search(rf"^{name}\s+\(([^)]*)\)", done.stdout, re.M)
        fields[name] = [float(v) for v in m.group(1).split()] if m else None
    if None in fields.values():
        checks.check(False, f"assimp info {path}: no counts or bounds in its output")
        return None
    return fields


def threemf_counts(path):
    """The parts of a 3MF package, and the vertices and triangles its model part holds."""
    with zipfile.ZipFile(path) as package:
        names = sorted(package.namelist())
        model = package.read("3D/3dmodel.model").decode() if "3D/3dmodel.model" in names else ""
    return names, model.count("<vertex "), model.count("<triangle ")


def obj_counts(path):
    with open(path) as f:
        lines = f.read().split("\n")
    return sum(line.startswith("v ") for line in lines), sum(line.startswith("f ") for line in lines)


def writes_3mf(work):
    """Whether this build of tavrel writes 3MF: a build without it refuses the name."""
    probe = subprocess.run([tavrel, "-q", "-c", "-o", os.path.join(work, "probe.3mf"), os.path.join(data, "cube.stl")],
                           capture_output=True, text=True)
    if probe.returncode != 0 and "no 3MF support" in probe.stderr:
        print("SKIP (3MF part): " + probe.stderr.strip())
        return False
    return True


def check_mesh(work, name, source, with_3mf, *options):
    threemf, obj, binary = (os.path.join(work, name + suffix) for suffix in (".3mf", ".obj", "-out.stl"))
    outputs = ["-o", threemf] if with_3mf else []
    ic.run_tavrel(tavrel, *options, *outputs, "-o", obj, "-b", binary, source)
    _, records = ic.read_binary_stl(binary)
    lo, hi = ic.bounds_of(c for r in records for c in r[1])
    # the OBJ file with its vertices joined, which the OBJ importer splits; the 3MF file as it is
    files = [(obj, obj_counts(obj), [])]
    if with_3mf:
        names, vertices_3mf, triangles_3mf = threemf_counts(threemf)
        checks.equal(names, ["3D/3dmodel.model", "[Content_Types].xml", "_rels/.rels"], f"{name}.3mf: parts")
        files.append((threemf, (vertices_3mf, triangles_3mf), ["-r"]))
    for path, counts, options in files:
        label = os.path.basename(path)
        got = info(path, *options)
        if got is None:
            continue
        checks.equal(counts[1], len(records), f"{label}: the file's faces against the facets")
        checks.equal((got["Vertices"], got["Faces"]), counts, f"assimp info {label}: vertices and faces")
        # info prints the bounds with six decimals
        checks.check(ic.close(got["Minimum point"], lo, 5e-7) and ic.close(got["Maximum point"], hi, 5e-7),
                     f"assimp info {label}: bounds {got['Minimum point']} {got['Maximum point']}, expected {lo} {hi}")


with ic.work_dir() as work:
    with_3mf = writes_3mf(work)
    torus = os.path.join(work, "torus.stl")
    ic.write_binary_stl(torus, ic.torus())
    check_mesh(work, "torus", torus, with_3mf, "--z-rotate=45")
    check_mesh(work, "torus-metres", torus, with_3mf, "--scale=0.001")
    check_mesh(work, "cube-damaged", os.path.join(data, "cube_damaged.stl"), with_3mf)
checks.finish("assimp: tavrel's 3MF and OBJ files load with the vertices and faces they hold, the mesh's facets "
              "and bounds; the 3MF package holds its three parts")
