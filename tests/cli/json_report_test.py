#!/usr/bin/env python3
"""The JSON report holds the text report's numbers: runs tavrel with --json on closed, open and
non-manifold meshes, parses the JSON and compares it with the report printed in the same run.
usage: json_report_test.py TAVREL_PROGRAM DATA_DIRECTORY"""
import json
import os
import re
import subprocess
import sys
import tempfile

tavrel, data = sys.argv[1], sys.argv[2]
failures = []


def report_numbers(text):
    """The report's values: size rows, the two facet status columns and the counters."""
    values = {}
    for axis in "XYZ":
        m = re.search(r"Min %s = *(\S+), Max %s = *(\S+)" % (axis, axis), text)
        values["min" + axis], values["max" + axis] = float(m.group(1)), float(m.group(2))
    rows = {"facets": "Number of facets", "disconnected_1": "Facets with 1 disconnected edge",
            "disconnected_2": "Facets with 2 disconnected edges",
            "disconnected_3": "Facets with 3 disconnected edges",
            "disconnected": "Total disconnected facets"}
    for key, label in rows.items():
        m = re.search(re.escape(label) + r" *: *(-?\d+) +(-?\d+)", text)
        values["original." + key], values["final." + key] = int(m.group(1)), int(m.group(2))
    counters = {"parts": "Number of parts", "degenerate_facets": "Degenerate facets",
                "edges_fixed": "Edges fixed", "facets_removed": "Facets removed",
                "facets_added": "Facets added", "facets_reversed": "Facets reversed",
                "backwards_edges": "Backwards edges", "normals_fixed": "Normals fixed"}
    for key, label in counters.items():
        values[key] = int(re.search(re.escape(label) + r" *: *(-?\d+)", text).group(1))
    values["volume"] = float(re.search(r"Volume *: *(\S+)", text).group(1))
    return values


cases = [  # mesh, options, open edges, non-manifold edges, closed, type
    ("cube.stl", [], 0, 0, True, "ascii"),
    ("cube_damaged.stl", [], 0, 0, True, "ascii"),
    ("cube_damaged.stl", ["-e"], 5, 0, False, "ascii"),
    ("cubes_on_an_edge.stl", [], 0, 1, False, "ascii"),
    ("two_solids.stl", ["-e"], 0, 0, True, "ascii"),
    ("tetra_binary.stl", ["-e"], 0, 0, True, "binary"),
    ("torus.off", ["-e"], 0, 0, True, "off"),
    ("cube_quads.ply", [], 0, 0, True, "ply"),
    ("cube_quads.obj", ["-e"], 0, 0, True, "obj"),
]
with tempfile.TemporaryDirectory() as scratch:
    out = os.path.join(scratch, "report.json")
    for mesh, options, open_edges, nonmanifold, closed, kind in cases:
        what = " ".join(options + [mesh])
        run = subprocess.run([tavrel] + options + ["--json=" + out, os.path.join(data, mesh)],
                             capture_output=True, text=True)
        if run.returncode != 0:
            failures.append("%s: status %d" % (what, run.returncode))
            continue
        report = json.load(open(out))
        text = report_numbers(run.stdout)
        got = {"min" + a: report["min"][k] for k, a in enumerate("XYZ")}
        got.update({"max" + a: report["max"][k] for k, a in enumerate("XYZ")})
        for column in ("original", "final"):
            got.update({column + "." + key: value for key, value in report[column].items()})
        got.update({key: report[key] for key in ("parts", "degenerate_facets", "edges_fixed",
                                                  "facets_removed", "facets_added",
                                                  "facets_reversed", "backwards_edges",
                                                  "normals_fixed", "volume")})
        for key, value in text.items():
            # the text prints six decimals; the JSON keeps the float
            if isinstance(value, float) and abs(got[key] - value) <= 5e-7 * max(1, abs(value)):
                continue
            if got[key] != value:
                failures.append("%s: %s is %r in the JSON, %r in the report" % (what, key, got[key], value))
        for key, want in (("open_edges", open_edges), ("nonmanifold_edges", nonmanifold),
                          ("closed", closed)):
            if report[key] != want:
                failures.append("%s: %s is %r, expected %r" % (what, key, report[key], want))
        if report["input"] != os.path.join(data, mesh) or report["type"] != kind:
            failures.append("%s: input or type wrong" % what)

for failure in failures:
    print("FAIL:", failure)
print("json report: %d cases, %d failures" % (len(cases), len(failures)))
sys.exit(1 if failures else 0)
