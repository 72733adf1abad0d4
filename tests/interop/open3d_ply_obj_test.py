"""Open3D loads the PLY (binary and text) and OBJ files tavrel writes: as many vertices and
triangles as the files hold, valid indices, and triangles whose corners are those of tavrel's
binary STL output bit for bit.
usage: open3d_ply_obj_test.py TAVREL TEST_DATA_DIR"""
import sys

sys.dont_write_bytecode = True
import os

import interop_common as ic

numpy = ic.require_module("numpy", "python3-numpy")
o3d = ic.require_module("open3d", "python3-open3d")
o3d.utility.set_verbosity_level(o3d.utility.VerbosityLevel.Error)

tavrel, data = sys.argv[1], sys.argv[2]
checks = ic.Checks()


def counts_in(path):
    """Vertices and faces the file says it holds: the PLY header's elements, the OBJ v and f lines."""
    with open(path, "rb") as f:
        text = f.read()
    if path.endswith(".ply"):
        header = text[:text.index(b"end_header\n")].decode().split("\n")
        elements = {line.split()[1]: int(line.split()[2]) for line in header if line.startswith("element ")}
        return elements["vertex"], elements["face"]
    lines = text.decode().split("\n")
    return sum(line.startswith("v ") for line in lines), sum(line.startswith("f ") for line in lines)


def ulps_apart(a, b):
    """How many floats lie between float32 values of the same sign, at most."""
    return numpy.abs(a.view(numpy.int32).astype(numpy.int64) - b.view(numpy.int32).astype(numpy.int64)).max()


def check_file(name, path, corners, ulps):
    vertices, faces = counts_in(path)
    loaded = o3d.io.read_triangle_mesh(path)
    points = numpy.asarray(loaded.vertices)
    triangles = numpy.asarray(loaded.triangles)
    checks.equal(len(triangles), faces, f"{name}: Open3D triangles against the file's face count")
    checks.equal(len(points), vertices, f"{name}: Open3D vertices against the file's vertex count")
    checks.equal(faces, len(corners), f"{name}: the file's faces against the facets")
    if len(triangles) != len(corners) or len(points) == 0:
        return
    checks.check(triangles.min() >= 0 and triangles.max() < len(points), f"{name}: indices out of range")
    checks.equal(len(numpy.unique(triangles)), len(points), f"{name}: vertices used by the triangles")
    # triangle i is facet i of the binary output, corners in the same order, bit for bit or as
    # near as the reader's own number parsing comes
    read = points[triangles].astype(numpy.float32)
    apart = ulps_apart(read, corners)
    checks.check(apart <= ulps, f"{name}: triangle corners {apart} floats away from the facets' (at most {ulps})")


def check_mesh(work, name, source, *options):
    ply, text_ply, obj, binary = (os.path.join(work, name + suffix)
                                  for suffix in (".ply", "-text.ply", ".obj", "-out.stl"))
    ic.run_tavrel(tavrel, *options, "-o", ply, "-o", obj, "-b", binary, source)
    ic.run_tavrel(tavrel, *options, "--ascii", "-o", text_ply, source)
    _, records = ic.read_binary_stl(binary)
    corners = numpy.array([r[1] for r in records], dtype=numpy.float32).reshape(-1, 3, 3)
    # Open3D reads OBJ numbers with a parser of its own that can miss the nearest float by one
    for label, path, ulps in (("binary PLY", ply, 0), ("text PLY", text_ply, 0), ("OBJ", obj, 1)):
        check_file(f"{name}, {label}", path, corners, ulps)


with ic.work_dir() as work:
    torus = os.path.join(work, "torus.stl")
    ic.write_binary_stl(torus, ic.torus())
    check_mesh(work, "torus", torus, "--y-rotate=20")
    # millimetres to metres: coordinates that six decimals would not keep
    check_mesh(work, "torus-metres", torus, "--scale=0.001")
    # a repaired mesh: the damaged cube after hole filling and removal
    check_mesh(work, "cube-damaged", os.path.join(data, "cube_damaged.stl"))
checks.finish("Open3D: tavrel's PLY and OBJ files load with the same vertex and face counts, valid indices and "
              "the facets' corners (bit for bit from PLY, within a float from OBJ)")
