#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into fuzz/corpus/<target>/seed-*.

Seeds are the test fixtures plus a few small generated meshes, each wrapped in
the control bytes its target reads first (see the comments at the top of
fuzz_read.cpp and fuzz_pipeline.cpp), for fuzz_mesh.cpp descriptions of the
meshes it builds, and for fuzz_formats.cpp OFF, PLY, OBJ and 3MF files behind
their selector byte. Run it again after changing an input layout and commit the
result.
"""
import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "tests", "data")


def ascii_stl(facets, name="seed"):
    lines = ["solid " + name]
    for a, b, c in facets:
        lines.append("  facet normal 0 0 0")
        lines.append("    outer loop")
        for v in (a, b, c):
            lines.append("      vertex %r %r %r" % v)
        lines.append("    endloop")
        lines.append("  endfacet")
    lines.append("endsolid " + name)
    return ("\n".join(lines) + "\n").encode()


def binary_stl(facets, header=b"seed"):
    out = bytearray(header.ljust(80, b"\0")[:80])
    out += struct.pack("<i", len(facets))
    for a, b, c in facets:
        out += struct.pack("<12f", 0, 0, 0, *a, *b, *c) + b"\x01\x80"
    return bytes(out)


def low_byte_binary(facets):
    """A binary file under a solid header whose bytes after it stay below 128: corners scaled to
    0 and 2, zero normals and attribute bytes."""
    out = bytearray(b"solid binary".ljust(80, b" "))
    out += struct.pack("<i", len(facets))
    for corners in facets:
        out += struct.pack("<12f", 0, 0, 0, *(2 * c for v in corners for c in v)) + b"\0\0"
    return bytes(out)


def cube(offset=(0.0, 0.0, 0.0)):
    ox, oy, oz = offset
    p = [(ox + x, oy + y, oz + z) for x in (0.0, 1.0) for y in (0.0, 1.0) for z in (0.0, 1.0)]
    quads = [(0, 1, 3, 2), (4, 6, 7, 5), (0, 4, 5, 1), (2, 3, 7, 6), (0, 2, 6, 4), (1, 5, 7, 3)]
    facets = []
    for a, b, c, d in quads:
        facets.append((p[a], p[b], p[c]))
        facets.append((p[a], p[c], p[d]))
    return facets


def tetrahedron():
    p = [(0.0, 0.0, 0.0), (1.0, 0.0, 0.0), (0.0, 1.0, 0.0), (0.0, 0.0, 1.0)]
    return [(p[0], p[2], p[1]), (p[0], p[1], p[3]), (p[0], p[3], p[2]), (p[1], p[2], p[3])]


def edge_fan(count):
    """count facets sharing the edge from (0,0,0) to (0,0,1)."""
    facets = []
    for k in range(count):
        t = 2 * math.pi * k / count
        facets.append(((0.0, 0.0, 0.0), (0.0, 0.0, 1.0), (math.cos(t), math.sin(t), 0.5)))
    return facets


def strip(twisted):
    """a ring of quads; twisted, the ring closes as a one-sided band."""
    n = 8
    facets = []
    for k in range(n):
        t0, t1 = 2 * math.pi * k / n, 2 * math.pi * (k + 1) / n
        a0 = (math.cos(t0), math.sin(t0), 0.0)
        b0 = (math.cos(t0), math.sin(t0), 0.3)
        a1 = (math.cos(t1), math.sin(t1), 0.0)
        b1 = (math.cos(t1), math.sin(t1), 0.3)
        if twisted and k == n - 1:
            a1, b1 = b1, a1
        facets.append((a0, a1, b1))
        facets.append((a0, b1, b0))
    return facets


def near_miss():
    """the cube with one corner moved slightly, so that only the nearby check connects it."""
    facets = cube()
    moved = []
    for f in facets:
        moved.append(tuple((x + 1e-5, y, z) if (x, y, z) == (1.0, 1.0, 1.0) else (x, y, z)
                           for (x, y, z) in f))
    return moved


def sliver():
    """two triangles with a sliver between them that the nearby check collapses."""
    return [((0.0, 0.0, 0.0), (1.0, 0.0, 0.0), (0.5, 1.0, 0.0)),
            ((1.0, 0.0, 0.0), (0.0, 0.0, 0.0), (0.5, -1.0, 0.0)),
            ((0.0, 0.0, 0.0), (1.0, 0.0, 1e-6), (1.0, 0.0, 0.0))]


def read_fixture(name):
    with open(os.path.join(DATA, name), "rb") as f:
        return f.read()


def read_seed(control, first, second=b""):
    return bytes([control]) + struct.pack("<H", len(first)) + first + second


def pipeline_options(stages=0, transforms=0, misc=0, tolerance=0, increment=0,
                     angles=(0, 0, 0), scale=0, translate=(0, 0, 0)):
    out = bytes([stages, transforms, misc])
    out += bytes([tolerance]) + b"\0\0\0\0"
    out += bytes([increment]) + b"\0\0\0\0"
    out += bytes(a & 0xFF for a in angles)
    out += bytes([scale]) + b"\0\0\0\0"
    out += bytes(t & 0xFF for t in translate)
    return out


def pipeline_seed(options, first, second=b""):
    return options + struct.pack("<H", len(first)) + first + second


# fuzz_mesh.cpp: forms, orders, damage bits and jitter reaches as its input names them
TORUS, TUBE, SPHERE, SHEET = range(4)
BUILT, SHUFFLED, ROTATED, WINDOWS = range(4)
HOLES, WIDE_HOLES, REVERSED, DEGENERATE, FINS, DUPLICATED, MIRRORED, COLLAPSED = (
    1 << k for k in range(8))
NO_JITTER, SEAM, RINGS, CORNERS = range(4)
FEWEST_FACETS, MOST_FACETS = 18, 300000
FIXED, TABLES, GROUPED, REGATHERED = (k << 6 for k in range(4))  # tolerance selector bits 6-7


def size_byte(facets):
    """the size byte that asks for about this many facets"""
    share = math.log(facets / FEWEST_FACETS) / math.log(MOST_FACETS / FEWEST_FACETS)
    return max(0, min(255, round(255 * share)))


def mesh_description(form=TORUS, order=BUILT, facets=2000, aspect=0, damage=0, density=0,
                     reach=NO_JITTER, distance=0, quantum=0, seed=1, squeezed=False):
    return bytes([form | order << 2 | squeezed << 4, size_byte(facets), aspect & 0xFF, damage,
                  density, reach | distance << 2 | quantum << 5]) + struct.pack("<I", seed)[:3]


def grid_facet(*corners):
    """a literal facet of three grid points, each (point number, nudge)"""
    return b"\0" + b"".join(struct.pack("<Hb", index, nudge) for index, nudge in corners)


def raw_facet(*corners):
    return b"\1" + b"".join(struct.pack("<3f", *c) for c in corners)


def mesh_seeds():
    binary = 0x02
    default = pipeline_options(misc=binary)
    stray = (grid_facet((0, 0), (1, 0), (40, 0)) + grid_facet((1, 0), (0, 3), (41, -6)) +
             raw_facet((0.0, 0.0, 0.0), (1.0, 0.0, 0.0), (float("nan"), 1.0, float("inf"))))
    seeds = {
        "torus-small": (default, mesh_description(facets=500)),
        "torus-small-ascii": (pipeline_options(), mesh_description(facets=500, order=ROTATED)),
        # past the smallest table: the copy's exact check with the fixed table against the standard
        "torus-20k-shuffled": (default, mesh_description(facets=20000, order=SHUFFLED)),
        # too many edges wait in the standard table: the exact check turns to grouping
        "torus-80k-shuffled": (default, mesh_description(facets=80000, order=SHUFFLED)),
        # neighbours far apart: the shared vertices by corner classes
        "torus-300k-shuffled": (default, mesh_description(facets=300000, order=SHUFFLED)),
        "torus-100k-windows-reversed": (pipeline_options(stages=0x41, misc=binary),
                                        mesh_description(facets=100000, order=WINDOWS)),
        "torus-20k-damaged": (default, mesh_description(facets=20000, order=SHUFFLED, damage=0xFF,
                                                        density=64, reach=SEAM)),
        "torus-50k-ulp-seam": (default, mesh_description(facets=50000, reach=SEAM, distance=6)),
        "torus-20k-collapsed-fins": (default, mesh_description(
            facets=20000, order=SHUFFLED, damage=COLLAPSED | FINS, density=255)),
        "torus-20k-copies": (default, mesh_description(facets=20000, damage=DUPLICATED | MIRRORED,
                                                       density=128)),
        "tube-5k-holes": (default, mesh_description(form=TUBE, facets=5000,
                                                    damage=HOLES | WIDE_HOLES, density=128)),
        "tube-40k-thin": (default, mesh_description(form=TUBE, facets=40000, aspect=-96)),
        # fans about the poles whose corners differ by a tenth of a millionth
        "sphere-10k-rings": (default, mesh_description(form=SPHERE, facets=10000, order=SHUFFLED,
                                                       reach=RINGS, distance=4)),
        "sphere-20k-corners": (default, mesh_description(form=SPHERE, facets=20000, reach=CORNERS,
                                                         distance=4)),
        "sheet-2k-rounded": (default, mesh_description(form=SHEET, facets=2000, damage=0xFF,
                                                       density=255, quantum=6)),
        "sheet-40k": (default, mesh_description(form=SHEET, facets=40000, order=SHUFFLED)),
        # edges on few chains of the smallest table: the exact check turns to grouping
        "torus-20k-squeezed": (default, mesh_description(facets=20000, order=SHUFFLED,
                                                         squeezed=True)),
        # every edge open: many edges wait in the exact check, and the nearby tables are scaled
        "soup-20k": (default, mesh_description(facets=20000, order=SHUFFLED, reach=CORNERS)),
        # no nearby pass: hole filling's table is scaled for the open rings
        "rings-20k-no-nearby": (pipeline_options(misc=binary | 7 << 5),
                                mesh_description(facets=20000, reach=RINGS)),
        "merge-stray-facets": (pipeline_options(misc=binary | 0x01),
                               mesh_description(facets=3000, damage=HOLES, density=64) + stray),
        "stray-facets": (default, mesh_description(facets=3000, order=SHUFFLED) + stray),
        # -n -t 0.01 -i 3 -f -d -v with a rotation, a mirror and a scale
        "nearby-transforms": (pipeline_options(stages=0x3A, transforms=0x49, misc=binary | 0x60,
                                               tolerance=0x25, angles=(30, 0, 0), scale=7),
                              mesh_description(facets=5000, reach=SEAM, damage=REVERSED | HOLES,
                                               density=32)),
        "exact-only-40k": (pipeline_options(stages=0x01, misc=binary),
                           mesh_description(facets=40000, order=SHUFFLED, damage=DEGENERATE,
                                            density=32)),
        "no-check-20k": (pipeline_options(stages=0x80, transforms=0xC0, misc=binary, scale=3,
                                          translate=(2, -4, 6)),
                         mesh_description(facets=20000, order=SHUFFLED)),
    }
    for name, pairing in (("tables", TABLES), ("grouped", GROUPED), ("regathered", REGATHERED)):
        seeds["pairing-" + name + "-20k-damaged"] = (
            pipeline_options(misc=binary, tolerance=pairing),
            mesh_description(facets=20000, order=SHUFFLED, damage=0xFF, density=32, reach=SEAM))
        seeds["pairing-" + name + "-soup"] = (
            pipeline_options(misc=binary, tolerance=pairing),
            mesh_description(facets=20000, order=SHUFFLED, reach=CORNERS, seed=7))
    return {name: options + description for name, (options, description) in seeds.items()}


# fuzz_formats.cpp: the selector's format in bits 0-1, the PLY format line in bits 2-3
OFF, PLY, OBJ, THREEMF = range(4)
PLY_ASCII, PLY_LITTLE, PLY_BIG = (k << 2 for k in range(3))


def ply_binary(big, declarations, values):
    """a binary PLY file: the header, then each (format character, value) in the byte order"""
    order = ">" if big else "<"
    head = "ply\nformat %s 1.0\n%send_header\n" % (
        "binary_big_endian" if big else "binary_little_endian", declarations)
    return head.encode() + b"".join(struct.pack(order + f, v) for f, v in values)


def threemf_model(resources, items):
    return ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<model unit=\"millimeter\" "
            "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\"><resources>" +
            resources + "</resources><build>" + items + "</build></model>").encode()


def threemf_mesh(object_id, points, triangles):
    vertices = "".join('<vertex x="%r" y="%r" z="%r"/>' % p for p in points)
    faces = "".join('<triangle v1="%d" v2="%d" v3="%d"/>' % t for t in triangles)
    return ('<object id="%d" type="model"><mesh><vertices>%s</vertices><triangles>%s</triangles>'
            "</mesh></object>" % (object_id, vertices, faces))


def formats_seeds():
    tetra_points = [(0.0, 0.0, 0.0), (1.0, 0.0, 0.0), (0.0, 1.0, 0.0), (0.0, 0.0, 1.0)]
    tetra_faces = [(0, 2, 1), (0, 1, 3), (0, 3, 2), (1, 2, 3)]
    xyz = "property float x\nproperty float y\nproperty float z\n"
    listed = [("B", 3)]
    ply_body = [("f", c) for p in tetra_points for c in p]
    for f in tetra_faces:
        ply_body += listed + [("i", i) for i in f]
    skipped = ("element material 1\nproperty list uchar char name\nelement vertex 4\n"
               "property uchar red\nproperty double z\nproperty float y\nproperty float x\n"
               "element face 4\nproperty list ushort uint vertex_indices\nproperty int flags\n")
    skipped_body = [("B", 2), ("b", 65), ("b", 66)]
    for x, y, z in tetra_points:
        skipped_body += [("B", 9), ("d", z), ("f", y), ("f", x)]
    for f in tetra_faces:
        skipped_body += [("H", 3)] + [("I", i) for i in f] + [("i", -1)]
    model = threemf_model(
        threemf_mesh(1, tetra_points, tetra_faces) +
        '<object id="2" type="model"><components><component objectid="1" '
        'transform="1 0 0 0 1 0 0 0 1 5 0 0"/><component objectid="1"/></components></object>',
        '<item objectid="2" transform="0 1 0 -1 0 0 0 0 1 0 0 2"/><item objectid="1"/>')
    seeds = {
        "off-cube-quads": (OFF, b"OFF\n8 6 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n0 0 1\n1 0 1\n"
                                         b"1 1 1\n0 1 1\n4 0 3 2 1\n4 4 5 6 7\n4 0 1 5 4\n"
                                         b"4 3 7 6 2\n4 0 4 7 3\n4 1 2 6 5\n"),
        "off-colours-comments": (OFF, b"# made by hand\nCOFF 3 1 0\n0 0 0 1 0 0 1\n1e0 -0 0 0 1 0 1\n"
                                      b"# last\n0 1 .5 0 0 1 1\n3 0 1 2 255 0 0\n"),
        "off-n-dimension": (OFF, b"nOFF\n3\n3 2 0\n0 0 0\n1 0 0\n0 1 0\n3 2 0 1\n2 0 1\n"),
        "off-bad-index": (OFF, read_fixture("bad_index.off")),
        "ply-ascii-tetra": (PLY, ("ply\nformat ascii 1.0\nelement vertex 4\n" + xyz +
                                  "element face 4\nproperty list uchar int vertex_indices\n"
                                  "end_header\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n3 0 2 1\n3 0 1 3\n"
                                  "3 0 3 2\n3 1 2 3\n").encode()),
        "ply-little-tetra": (PLY, ply_binary(False, "element vertex 4\n" + xyz + "element face 4\n"
                                             "property list uchar int vertex_indices\n", ply_body)),
        "ply-big-skipped": (PLY, ply_binary(True, skipped, skipped_body)),
        "ply-cube-quads": (PLY, read_fixture("cube_quads.ply")),
        "ply-body-only": (PLY | PLY_LITTLE, b"element vertex 1\n" + xyz.encode() + b"end_header\n" +
                          struct.pack("<3f", 1, 2, 3)),
        "obj-cube-quads": (OBJ, read_fixture("cube_quads.obj")),
        "obj-forward-negative": (OBJ, b"f 1 2 3\nv 0 0 0\nv 1 0 0 1\nv 0 1 0\nf -3/1 -2/2 -1/3\n"
                                      b"vt 0 0\nf 1//1 3//1 2//1 # back\nv 0 0 1\nf 1 2 3 4\n"),
        "3mf-components": (THREEMF, model),
    }
    return {name: bytes([selector]) + data for name, (selector, data) in seeds.items()}


def main():
    meshes = {
        "cube": read_fixture("cube.stl"),
        "cube-damaged": read_fixture("cube_damaged.stl"),
        "tetra-binary": read_fixture("tetra_binary.stl"),
        "tetra": ascii_stl(tetrahedron()),
        "open-box": ascii_stl(cube()[:-1]),
        "edge-fan": ascii_stl(edge_fan(5)),
        "band": ascii_stl(strip(False)),
        "twisted-band": binary_stl(strip(True)),
        "near-miss": binary_stl(near_miss()),
        "sliver": ascii_stl(sliver()),
        "two-solids": read_fixture("two_solids.stl"),
        "folded-pair": read_fixture("folded_pair.stl"),
        # text on one line, after a byte-order mark, under a first line of UTF-8 letters
        "one-line": ascii_stl(tetrahedron()).replace(b"\n", b" "),
        "bom": b"\xef\xbb\xbf" + ascii_stl(tetrahedron()),
        "utf8-header": ("solid " + "\u00e9" * 70).encode() + ascii_stl(tetrahedron())[10:],
        # binaries the window alone would misread: a solid header over low bytes, two facets
        "binary-solid-header": low_byte_binary(cube()),
        "binary-two-facets": binary_stl(tetrahedron()[:2]),
    }
    read_seeds = {name: read_seed(0, data) for name, data in meshes.items()}
    read_seeds["merge-cubes"] = read_seed(1, meshes["cube"], ascii_stl(cube((1.0, 0.0, 0.0))))
    read_seeds["merge-binary"] = read_seed(1, meshes["tetra-binary"], meshes["near-miss"])
    read_seeds["built-binary"] = read_seed(2, meshes["cube"][:300])
    read_seeds["odd-numbers"] = read_seed(0, b"solid x\nfacet normal nan -inf 1e38\nouter loop\n"
                                          b"vertex 0x1p3 -0 1e-46\nvertex 1,5 2 3\nvertex inf 1 2\n"
                                          b"endloop\nendfacet\nendsolid\n")

    default = pipeline_options()
    pipeline_seeds = {name: pipeline_seed(default, data) for name, data in meshes.items()}
    # -n -t 0.01 -i 3 -f -d -v with a rotation, a mirror and a merge of the open box
    pipeline_seeds["nearby-options"] = pipeline_seed(
        pipeline_options(stages=0x3A, transforms=0x09, misc=0x61, tolerance=0x25, angles=(30, 0, 0)),
        meshes["near-miss"], meshes["open-box"])
    pipeline_seeds["exact-only"] = pipeline_seed(pipeline_options(stages=0x01), meshes["cube-damaged"])
    pipeline_seeds["no-check"] = pipeline_seed(pipeline_options(stages=0x80, transforms=0xC0, scale=3,
                                                                translate=(2, -4, 6)),
                                               meshes["tetra"])
    pipeline_seeds["reverse-all"] = pipeline_seed(pipeline_options(stages=0x40), meshes["band"])

    # indexed meshes (misc bit 3): corners as bytes, facets as corner numbers
    cube_corners = [(x, y, z, 0) for x in (0, 2) for y in (0, 2) for z in (0, 2)]
    cube_facets = [(0, 1, 3), (0, 3, 2), (4, 6, 7), (4, 7, 5), (0, 4, 5), (0, 5, 1),
                   (2, 3, 7), (2, 7, 6), (0, 2, 6), (0, 6, 4), (1, 5, 7), (1, 7, 3)]
    nudged = list(cube_corners) + [(2, 2, 2, 7)]
    indexed = {
        "indexed-cube": (cube_corners, cube_facets),
        "indexed-nudged-open-cube": (nudged, cube_facets[:-1] + [(1, 8, 3)]),
        "indexed-doubled-sliver": ([(0, 0, 0, 0), (2, 0, 0, 0), (1, 2, 0, 0), (2, 0, 0, 4)],
                                   [(0, 1, 2), (1, 0, 2), (0, 3, 1), (0, 1, 3)]),
        "indexed-edge-fan": ([(0, 0, 0, 0), (0, 0, 2, 0), (2, 0, 1, 0), (0, 2, 1, 0), (-2, 0, 1, 0),
                              (0, -2, 1, 0)],
                             [(0, 1, 2), (1, 0, 3), (0, 1, 4), (1, 0, 5), (2, 3, 1)]),
    }
    indexed_pieces = {}
    for name, (corners, facets) in indexed.items():
        piece = bytes([len(corners) - 1]) + b"".join(bytes(c & 0xFF for c in corner) for corner in corners)
        piece += b"".join(bytes(f) for f in facets)
        indexed_pieces[name] = piece
        pipeline_seeds[name] = pipeline_seed(pipeline_options(misc=0x08), piece)
    pipeline_seeds["indexed-nearby-fill"] = pipeline_seed(
        pipeline_options(stages=0x0A, misc=0x48, tolerance=0x26), piece)

    # the ways of pairing edges the connect passes are compared with (bits 6-7 of the tolerance
    # selector; 0, the fixed tables, is every other seed's)
    for name, bits in (("tables", 0x40), ("grouped", 0x80), ("regathered", 0xC0)):
        pipeline_seeds["pairing-" + name + "-cube-damaged"] = pipeline_seed(
            pipeline_options(tolerance=bits), meshes["cube-damaged"])
        pipeline_seeds["pairing-" + name + "-indexed-doubled-sliver"] = pipeline_seed(
            pipeline_options(misc=0x08, tolerance=bits), indexed_pieces["indexed-doubled-sliver"])

    for target, seeds in (("read", read_seeds), ("pipeline", pipeline_seeds),
                          ("mesh", mesh_seeds()), ("formats", formats_seeds())):
        directory = os.path.join(HERE, "corpus", target)
        os.makedirs(directory, exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(directory, "seed-" + name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
