"""Shared helpers of the interoperability tests: running tavrel, reading its report and its binary
STL output, and a torus mesh to feed the tools."""
import math
import os
import re
import struct
import subprocess
import sys
import tempfile

SKIP = 77


def skip(message):
    print("SKIP: " + message)
    sys.exit(SKIP)


def require_module(name, package):
    """Imports a Python module of a Debian package, or skips the test."""
    try:
        return __import__(name)
    except ImportError as error:
        skip(f"{package} is not installed ({error}); tests/interop/install-tools.sh installs it")


class Checks:
    """Collects failed checks so that one run reports all of them."""

    def __init__(self):
        self.failures = []

    def check(self, condition, message):
        if not condition:
            self.failures.append(message)
            print("FAIL: " + message)
        return condition

    def equal(self, got, expected, what):
        return self.check(got == expected, f"{what}: got {got!r}, expected {expected!r}")

    def finish(self, summary):
        if self.failures:
            print(f"{len(self.failures)} check(s) failed")
            sys.exit(1)
        print(summary)
        sys.exit(0)


def work_dir():
    return tempfile.TemporaryDirectory(prefix="tavrel-interop-")


def run_tavrel(tavrel, *args):
    """Runs tavrel, fails the test on a non-zero status, returns the standard output."""
    done = subprocess.run([tavrel, *args], capture_output=True, text=True)
    if done.returncode != 0:
        print(done.stdout + done.stderr)
        print(f"FAIL: tavrel {' '.join(args)} exited with {done.returncode}")
        sys.exit(1)
    return done.stdout


def parse_report(output):
    """The fields of the results report: type, facets (original, final), disconnected totals,
    min and max as the printed texts, volume."""
    report = {}
    m = re.search(r"^File type +: (.*)$", output, re.M)
    report["type"] = m.group(1) if m else None
    m = re.search(r"^Number of facets +: +(-?\d+) +(-?\d+)$", output, re.M)
    report["facets"] = (int(m.group(1)), int(m.group(2))) if m else None
    m = re.search(r"^Total disconnected facets +: +(-?\d+) +(-?\d+)$", output, re.M)
    report["disconnected"] = (int(m.group(1)), int(m.group(2))) if m else None
    bounds = {}
    for axis in "XYZ":
        m = re.search(rf"^Min {axis} = ( ?-?[\d.]+), Max {axis} = ( ?-?[\d.]+)$", output, re.M)
        bounds[axis] = (m.group(1), m.group(2)) if m else None
    report["bounds"] = bounds
    m = re.search(r"Volume +: +(-?[\d.]+)$", output, re.M)
    report["volume"] = float(m.group(1)) if m else None
    return report


def report_bounds(lo, hi):
    """The bounds lines' texts for float32 corner values, as the report formats them ("% f")."""
    return {axis: ("% f" % lo[i], "% f" % hi[i]) for i, axis in enumerate("XYZ")}


def read_binary_stl(path):
    """Header, facet records (normal, three corners, attribute bytes) of a binary STL file."""
    with open(path, "rb") as f:
        data = f.read()
    count = struct.unpack_from("<i", data, 80)[0]
    facets = []
    for i in range(count):
        values = struct.unpack_from("<12f", data, 84 + 50 * i)
        facets.append((values[0:3], (values[3:6], values[6:9], values[9:12]), data[84 + 50 * i + 48:84 + 50 * i + 50]))
    if len(data) != 84 + 50 * count:
        raise ValueError(f"{path}: {len(data)} bytes for {count} facets")
    return data[:80], facets


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def torus(segments=24, rings=16, big=20.3, small=7.1, offset=(1.5, -2.25, 3.125)):
    """Closed torus as a list of triangles (three corners each), counter-clockwise seen from outside,
    with float32 coordinates that are not round numbers and some negative ones."""
    def point(i, j):
        u = 2 * math.pi * (i % segments) / segments
        v = 2 * math.pi * (j % rings) / rings
        x = (big + small * math.cos(v)) * math.cos(u) + offset[0]
        y = (big + small * math.cos(v)) * math.sin(u) + offset[1]
        z = small * math.sin(v) + offset[2]
        return (f32(x), f32(y), f32(z))

    triangles = []
    for i in range(segments):
        for j in range(rings):
            a, b, c, d = point(i, j), point(i + 1, j), point(i + 1, j + 1), point(i, j + 1)
            triangles.append((a, b, c))
            triangles.append((a, c, d))
    return triangles


def normal(tri):
    (ax, ay, az), (bx, by, bz), (cx, cy, cz) = tri
    ux, uy, uz = bx - ax, by - ay, bz - az
    vx, vy, vz = cx - ax, cy - ay, cz - az
    n = (uy * vz - uz * vy, uz * vx - ux * vz, ux * vy - uy * vx)
    length = math.sqrt(sum(c * c for c in n)) or 1.0
    return tuple(f32(c / length) for c in n)


def write_binary_stl(path, triangles, header=b"torus for the interoperability tests"):
    with open(path, "wb") as f:
        f.write(header[:80].ljust(80, b"\0"))
        f.write(struct.pack("<i", len(triangles)))
        for tri in triangles:
            f.write(struct.pack("<12f", *normal(tri), *tri[0], *tri[1], *tri[2]))
            f.write(b"\0\0")


def bounds_of(points):
    points = list(points)
    return ([min(p[i] for p in points) for i in range(3)], [max(p[i] for p in points) for i in range(3)])


def close(a, b, tolerance):
    """Coordinates equal within the tolerance of the "%f" text form: 5e-7 plus float32 rounding."""
    return all(abs(x - y) <= tolerance + 1e-7 * abs(y) for x, y in zip(a, b))


def tool_path(name):
    from shutil import which
    return which(name)


def environment_without_display():
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    return env


def compare_reports(checks, name, got, original, kind, digits):
    """JSON report got of a file of the given type against the original STL's: facet counts before
    and after the repair, closed, bounds (bit for bit when digits is None, else to half a unit of
    the last of that many significant digits) and the volume."""
    checks.equal(got["type"], kind, f"{name}: type")
    checks.equal(got["original"]["facets"], original["original"]["facets"], f"{name}: facets read")
    checks.equal(got["final"]["facets"], original["final"]["facets"], f"{name}: facets after the repair")
    checks.equal(got["closed"], True, f"{name}: closed")
    if digits is None:
        checks.equal((got["min"], got["max"]), (original["min"], original["max"]), f"{name}: bounds")
    else:
        tolerance = 0.5 * 10 ** (1 - digits)
        pairs = zip(got["min"] + got["max"], original["min"] + original["max"])
        checks.check(all(abs(g - o) <= tolerance * abs(o) + 1e-7 for g, o in pairs),
                     f"{name}: bounds {got['min']} {got['max']}, expected {original['min']} {original['max']}")
    checks.check(abs(got["volume"] - original["volume"]) <= 1e-4 * original["volume"],
                 f"{name}: volume {got['volume']}, expected {original['volume']}")
