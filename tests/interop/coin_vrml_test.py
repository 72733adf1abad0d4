"""Coin reads the VRML 1.0 files tavrel writes: as many triangles as facets, each at the corners of
its facet in the same order, and the same bounding box.
usage: coin_vrml_test.py TAVREL TEST_DATA_DIR COIN_READER (COIN_READER empty when Coin was not found)"""
import sys

sys.dont_write_bytecode = True
import os
import subprocess

import interop_common as ic

tavrel, data, reader = sys.argv[1], sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else ""
if not reader:
    ic.skip("Coin was not found when the build was configured (Debian package libcoin-dev); "
            "run tests/interop/install-tools.sh, then configure again")
checks = ic.Checks()


def check_vrml(work, name, source, *options):
    vrml, binary = os.path.join(work, name + ".wrl"), os.path.join(work, name + ".stl")
    report = ic.parse_report(ic.run_tavrel(tavrel, *options, "--write-vrml=" + vrml, "-b", binary, source))
    _, records = ic.read_binary_stl(binary)
    done = subprocess.run([reader, vrml], capture_output=True, text=True)
    if not checks.check(done.returncode == 0, f"{name}: the Coin reader failed: {done.stderr.strip()}"):
        return
    lines = done.stdout.splitlines()
    triangles = int(lines[0].split()[1])
    lo = [float(v) for v in lines[1].split()[1:]]
    hi = [float(v) for v in lines[2].split()[1:]]
    corners = [tuple(float(v) for v in line.split()) for line in lines[3:]]
    facets = report["facets"][1] if report["facets"] else len(records)
    checks.equal(triangles, facets, f"{name}: Coin's triangles against the mesh's facets")
    expected = [c for r in records for c in r[1]]
    if checks.equal(len(corners), len(expected), f"{name}: corners produced by Coin"):
        wrong = [i // 3 for i, (got, want) in enumerate(zip(corners, expected)) if not ic.close(got, want, 5e-7)]
        checks.check(not wrong, f"{name}: {len(wrong)} corner(s) of Coin's triangles differ from the facets, "
                                f"first in triangle {wrong[0] if wrong else -1}")
    want_lo, want_hi = ic.bounds_of(expected)
    checks.check(ic.close(lo, want_lo, 5e-7) and ic.close(hi, want_hi, 5e-7),
                 f"{name}: Coin's bounding box {lo} {hi}, expected {want_lo} {want_hi}")


with ic.work_dir() as work:
    torus = os.path.join(work, "torus.stl")
    ic.write_binary_stl(torus, ic.torus())
    check_vrml(work, "torus", torus, "--x-rotate=10", "--translate=-5,0,2.5")
    check_vrml(work, "cube-damaged", os.path.join(data, "cube_damaged.stl"))
checks.finish("Coin: tavrel's VRML 1.0 files give one triangle per facet at the facets' corners")
