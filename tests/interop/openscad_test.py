"""tavrel reads the ASCII and binary STL files that OpenSCAD exports: the facet count of the file,
the bounds of the design, a closed mesh with the design's volume.
usage: openscad_test.py TAVREL"""
import sys

sys.dont_write_bytecode = True
import math
import os
import struct
import subprocess

import interop_common as ic

tavrel = sys.argv[1]
openscad = ic.tool_path("openscad")
if not openscad:
    ic.skip("openscad is not installed; tests/interop/install-tools.sh installs it")
checks = ic.Checks()

# a block with a 16-sided hole through it: bounds 0..10, 0..20, 0..30
DESIGN = """
difference() {
  cube([10, 20, 30]);
  translate([5, 10, -1]) cylinder(r = 3, h = 32, $fn = 16);
}
"""
SIDES, RADIUS = 16, 3.0
VOLUME = 10 * 20 * 30 - 30 * 0.5 * SIDES * RADIUS ** 2 * math.sin(2 * math.pi / SIDES)


def export(work, form):
    path = os.path.join(work, f"openscad-{form}.stl")
    done = subprocess.run([openscad, "-o", path, "--export-format", form, os.path.join(work, "part.scad")],
                          capture_output=True, text=True, env=ic.environment_without_display())
    if not checks.check(done.returncode == 0 and os.path.exists(path),
                        f"openscad --export-format {form} failed: {done.stderr[-500:]}"):
        return None
    return path


def facets_in_file(path, form):
    with open(path, "rb") as f:
        content = f.read()
    if form == "binstl":
        return struct.unpack_from("<i", content, 80)[0], (len(content) - 84) // 50
    count = sum(1 for line in content.decode().splitlines() if line.split()[:2] == ["facet", "normal"])
    return count, count


with ic.work_dir() as work:
    with open(os.path.join(work, "part.scad"), "w") as f:
        f.write(DESIGN)
    for form, kind in (("asciistl", "ASCII STL file"), ("binstl", "Binary STL file")):
        path = export(work, form)
        if path is None:
            continue
        declared, present = facets_in_file(path, form)
        checks.equal(declared, present, f"{form}: the file's own facet count")
        report = ic.parse_report(ic.run_tavrel(tavrel, path))
        checks.equal(report["type"], kind, f"{form}: file type")
        checks.equal(report["facets"], (present, present), f"{form}: facets read and kept")
        checks.equal(report["bounds"], ic.report_bounds((0, 0, 0), (10, 20, 30)), f"{form}: bounds")
        checks.equal(report["disconnected"], (0, 0), f"{form}: disconnected facets of a closed solid")
        checks.check(abs(report["volume"] - VOLUME) <= 1e-5 * VOLUME,
                     f"{form}: volume {report['volume']}, the design's is {VOLUME}")
checks.finish("OpenSCAD: its ASCII and binary STL read with the file's facet count, the design's bounds and volume")
