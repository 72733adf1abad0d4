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
        ic.compare_reports(checks, name, json_report(path), original, kind, digits)
checks.finish("Open3D's PLY, OBJ and OFF files of a torus read with the facets, bounds and volume of "
              "its STL file, closed")
