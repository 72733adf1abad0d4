"""tavrel reads the PLY (text and binary), OBJ and 3MF files the assimp command-line tool exports
of a torus with the facet count, bounds and volume it gives for the torus's own binary STL file,
the file type named and the mesh closed; bounds bit for bit from binary PLY, within the text's
digits otherwise. A build without 3MF support must say so of the 3MF file instead.
usage: read_assimp_test.py TAVREL TEST_DATA_DIR"""
import sys

sys.dont_write_bytecode = True
import json
import os
import subprocess

import interop_common as ic

tavrel = sys.argv[1]
assimp = ic.tool_path("assimp")
if not assimp:
    ic.skip("the assimp tool is not installed (Debian package assimp-utils); tests/interop/install-tools.sh installs it")
checks = ic.Checks()


def tavrel_json(path):
    """Status, JSON report of the default repair (None on failure) and standard error."""
    done = subprocess.run([tavrel, "-q", "--json=-", path], capture_output=True, text=True)
    return done.returncode, json.loads(done.stdout) if done.returncode == 0 else None, done.stderr


with ic.work_dir() as work:
    source = os.path.join(work, "torus.stl")
    ic.write_binary_stl(source, ic.torus())
    status, original, error = tavrel_json(source)
    if original is None:
        checks.check(False, f"tavrel on the torus's STL: status {status}: {error}")
        checks.finish("")
    # export format, file, type, significant digits of the coordinates (None: binary floats)
    for form, name, kind, digits in (("ply", "text.ply", "ply", 6), ("plyb", "binary.ply", "ply", None),
                                     ("obj", "mesh.obj", "obj", 9), ("3mf", "mesh.3mf", "3mf", 6)):
        path = os.path.join(work, name)
        done = subprocess.run([assimp, "export", source, path, "-f" + form], capture_output=True, text=True)
        if done.returncode != 0:
            checks.check(False, f"assimp export -f{form} exited with {done.returncode}: {done.stdout[-300:]}")
            continue
        status, got, error = tavrel_json(path)
        if kind == "3mf" and "cannot read" in error:
            checks.equal(status, 1, f"{name}: status of a build without 3MF support")
            print(f"{name}: {error.strip()}")
            continue
        if got is None:
            checks.check(False, f"{name}: tavrel exited with {status}: {error}")
            continue
        ic.compare_reports(checks, name, got, original, kind, digits)
checks.finish("assimp's PLY, OBJ and 3MF exports of a torus read with the facets, bounds and volume of "
              "its STL file, closed")
