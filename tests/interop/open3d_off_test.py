"""Open3D loads the OFF files tavrel writes: as many vertices and triangles, valid indices, and
triangles whose corners are those of tavrel's binary STL output.
usage: open3d_off_test.py TAVREL TEST_DATA_DIR"""
import sys

sys.dont_write_bytecode = True
import os

import interop_common as ic

numpy = ic.require_module("numpy", "python3-numpy")
o3d = ic.require_module("open3d", "python3-open3d")
o3d.utility.set_verbosity_level(o3d.utility.VerbosityLevel.Error)

tavrel, data = sys.argv[1], sys.argv[2]
checks = ic.Checks()


def check_off(work, name, source, *options):
    off, binary = os.path.join(work, name + ".off"), os.path.join(work, name + ".stl")
    report = ic.parse_report(ic.run_tavrel(tavrel, *options, "--write-off=" + off, "-b", binary, source))
    with open(off) as f:
        counts = f.read().split("\n")[1].split()
    vertices, faces = int(counts[0]), int(counts[1])
    loaded = o3d.io.read_triangle_mesh(off)
    points = numpy.asarray(loaded.vertices)
    triangles = numpy.asarray(loaded.triangles)
    facets = report["facets"][1] if report["facets"] else faces
    checks.equal(len(triangles), facets, f"{name}: Open3D triangles against the mesh's facets")
    checks.equal(faces, facets, f"{name}: OFF face count against the mesh's facets")
    checks.equal(len(points), vertices, f"{name}: Open3D vertices against the OFF vertex count")
    if len(triangles) == 0 or len(points) == 0:
        return
    checks.check(triangles.min() >= 0 and triangles.max() < len(points), f"{name}: indices out of range")
    # every vertex is used, none is listed twice
    checks.equal(len(numpy.unique(triangles)), len(points), f"{name}: vertices used by the triangles")
    checks.equal(len(numpy.unique(points, axis=0)), len(points), f"{name}: distinct vertices")
    # triangle i is facet i of the binary output, corners in the same order (OFF has six decimals)
    _, records = ic.read_binary_stl(binary)
    corners = numpy.array([r[1] for r in records], dtype=numpy.float64)
    if len(corners) == len(triangles):
        error = numpy.abs(points[triangles] - corners)
        checks.check(numpy.all(error <= 5e-7 + 1e-7 * numpy.abs(corners)),
                     f"{name}: triangle corners differ from the facets by up to {error.max()}")


with ic.work_dir() as work:
    torus = os.path.join(work, "torus.stl")
    ic.write_binary_stl(torus, ic.torus())
    check_off(work, "torus", torus, "--y-rotate=20")
    # a repaired mesh: the damaged cube after hole filling and removal
    check_off(work, "cube-damaged", os.path.join(data, "cube_damaged.stl"))
checks.finish("Open3D: tavrel's OFF files load with the same vertex and face counts, valid indices and the facets' corners")
