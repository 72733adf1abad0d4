"""numpy-stl loads the STL files tavrel writes, and tavrel reads the ones numpy-stl writes.
usage: numpy_stl_test.py TAVREL"""
import sys

sys.dont_write_bytecode = True
import os
import warnings

import interop_common as ic

warnings.simplefilter("ignore")
numpy = ic.require_module("numpy", "python3-numpy")
stl = ic.require_module("stl", "python3-stl (numpy-stl)")
from stl import mesh as stl_mesh

tavrel = sys.argv[1]
checks = ic.Checks()


def tavrel_writes(work):
    source = os.path.join(work, "torus.stl")
    ic.write_binary_stl(source, ic.torus())
    binary, ascii_ = os.path.join(work, "out.stl"), os.path.join(work, "out-ascii.stl")
    report = ic.parse_report(ic.run_tavrel(tavrel, "--x-rotate=30", "--scale=1.5", "-b", binary, "-a", ascii_, source))
    facets = report["facets"][1]
    header, records = ic.read_binary_stl(binary)

    loaded_binary = stl_mesh.Mesh.from_file(binary, calculate_normals=False, mode=stl.Mode.BINARY)
    loaded_ascii = stl_mesh.Mesh.from_file(ascii_, calculate_normals=False, mode=stl.Mode.ASCII)
    checks.equal(len(loaded_binary.vectors), facets, "numpy-stl: facets of tavrel's binary STL")
    checks.equal(len(loaded_ascii.vectors), facets, "numpy-stl: facets of tavrel's ASCII STL")

    # the binary records as numpy-stl sees them are bit for bit what tavrel wrote
    raw_vectors = numpy.array([r[1] for r in records], dtype=numpy.float32)
    raw_normals = numpy.array([r[0] for r in records], dtype=numpy.float32)
    checks.check(numpy.array_equal(loaded_binary.vectors.view(numpy.uint32), raw_vectors.view(numpy.uint32)),
                 "numpy-stl: corners of the binary file differ from the records tavrel wrote")
    checks.check(numpy.array_equal(loaded_binary.normals.view(numpy.uint32), raw_normals.view(numpy.uint32)),
                 "numpy-stl: normals of the binary file differ from the records tavrel wrote")
    # nine significant digits bring every float back exactly, so the ASCII file holds the same values
    checks.check(numpy.array_equal(loaded_ascii.vectors.view(numpy.uint32), raw_vectors.view(numpy.uint32)),
                 "numpy-stl: corners of the ASCII file differ from those of the binary file")
    checks.check(numpy.array_equal(loaded_ascii.normals.view(numpy.uint32), raw_normals.view(numpy.uint32)),
                 "numpy-stl: normals of the ASCII file differ from those of the binary file")
    checks.check(header.startswith(b"Processed by Tavrel version 0.95"), f"binary header {header!r}")
    # the repaired torus is closed and outward: numpy-stl agrees on the volume
    volume, _, _ = loaded_binary.get_mass_properties()
    checks.check(abs(volume - report["volume"]) <= 1e-4 * abs(report["volume"]),
                 f"numpy-stl volume {volume} against the report's {report['volume']}")


def tavrel_reads(work):
    triangles = numpy.array(ic.torus(), dtype=numpy.float32)
    data = numpy.zeros(len(triangles), dtype=stl_mesh.Mesh.dtype)
    data["vectors"] = triangles
    made = stl_mesh.Mesh(data)
    cases = []
    for name, mode in (("numpy-binary.stl", stl.Mode.BINARY), ("numpy-ascii.stl", stl.Mode.ASCII)):
        path = os.path.join(work, name)
        made.save(path, mode=mode)
        cases.append((path, "Binary STL file" if mode == stl.Mode.BINARY else "ASCII STL file"))

    # a binary file whose header begins with "solid", as some exporters write them
    solid = os.path.join(work, "numpy-binary-solid.stl")
    with open(cases[0][0], "rb") as f:
        content = bytearray(f.read())
    content[0:80] = b"solid torus written as binary".ljust(80, b" ")
    with open(solid, "wb") as f:
        f.write(content)
    cases.append((solid, "Binary STL file"))

    for path, kind in cases:
        name = os.path.basename(path)
        loaded = stl_mesh.Mesh.from_file(path, calculate_normals=False)
        lo, hi = loaded.vectors.reshape(-1, 3).min(axis=0), loaded.vectors.reshape(-1, 3).max(axis=0)
        report = ic.parse_report(ic.run_tavrel(tavrel, "-e", path))
        checks.equal(report["type"], kind, f"{name}: file type")
        checks.equal(report["facets"][0], len(loaded.vectors), f"{name}: facets read")
        checks.equal(report["bounds"], ic.report_bounds(lo, hi), f"{name}: bounds")
        checks.equal(report["disconnected"], (0, 0), f"{name}: disconnected facets of a closed torus")


with ic.work_dir() as work:
    tavrel_writes(work)
    tavrel_reads(work)
checks.finish("numpy-stl: tavrel's binary and ASCII STL load with the same facets and values; "
              "numpy-stl's binary, ASCII and 'solid'-headed binary files read with the right counts and bounds")
