"""tavrel reads the PLY (binary and text), OBJ and OFF files Open3D writes of a torus with the
facet count, bounds and volume it gives for the torus's own binary STL file, the file type named
and the mesh closed; bounds bit for bit from binary PLY, within the text's digits otherwise.
usage: read_open3d_test.py TAVREL TEST_DATA_DIR"""
import sys

sys.dont_write_bytecode = True
import json
import os

import interop_common as ic

o3d = ic.require_module("open3d", "python3-open3d")
o3d.utility.set_verbosity_level(o3d.utility.VerbosityLevel.Error)

tavrel = sys.argv[1]
checks = ic.Checks()


def json_report(path):
    """The JSON report of tavrel's default repair of path."""
    return json.loads(ic.run_tavrel(tavrel, "-q", "--json=-", path))


def compare(name, got, original, kind, digits):
    checks.equal(got["type"], kind, f"{name}: type")
    checks.equal(got["original"]["facets"], original["original"]["facets"], f"{name}: facets read")
    checks.equal(got["final"]["facets"], original["final"]["facets"], f"{name}: facets after the repair")
    checks.equal(got["closed"], True, f"{name}: closed")
    if digits is None:
        checks.equal((got["min"], got["max"]), (original["min"], original["max"]), f"{name}: bounds")
    else:
        # text of so many significant digits: half a unit of the last one, relative
        tolerance = 0.5 * 10 ** (1 - digits)
        pairs = zip(got["min"] + got["max"], original["min"] + original["max"])
        checks.check(all(abs(g - o) <= tolerance * abs(o) + 1e-7 for g, o in pairs),
                     f"{name}: bounds {got['min']} {got['max']}, expected {original['min']} {original['max']}")
    checks.check(abs(got["volume"] - original["volume"]) <= 1e-4 * original["volume"],
                 f"{name}: volume {got['volume']}, expected {original['volume']}")


with ic.work_dir() as work:
    source = os.path.join(work, "torus.stl")
    ic.write_binary_stl(source, ic.torus())
    original = json_report(source)
    mesh = o3d.io.read_triangle_mesh(source)
    # file, text or not, PLY type, significant digits of the coordinates (None: binary doubles)
    for name, ascii_, kind, digits in (("binary.ply", False, "ply", None), ("text.ply", True, "ply", 6),
                                       ("mesh.obj", True, "obj", 6), ("mesh.off", True, "off", 6)):
        path = os.path.join(work, name)
        if not o3d.io.write_triangle_mesh(path, mesh, write_ascii=ascii_):
            checks.check(False, f"Open3D could not write {name}")
            continue
        compare(name, json_report(path), original, kind, digits)
checks.finish("Open3D's PLY, OBJ and OFF files of a torus read with the facets, bounds and volume of "
              "its STL file, closed")
