"""ezdxf loads the DXF files tavrel writes: one 3DFACE per facet, corners as in the facets, the
fourth corner repeating the third.
usage: ezdxf_test.py TAVREL TEST_DATA_DIR"""
import sys

sys.dont_write_bytecode = True
import os

import interop_common as ic

ezdxf = ic.require_module("ezdxf", "python3-ezdxf")

tavrel, data = sys.argv[1], sys.argv[2]
checks = ic.Checks()


def check_dxf(work, name, source, *options):
    dxf, binary = os.path.join(work, name + ".dxf"), os.path.join(work, name + ".stl")
    report = ic.parse_report(ic.run_tavrel(tavrel, *options, "--write-dxf=" + dxf, "-b", binary, source))
    _, records = ic.read_binary_stl(binary)
    try:
        doc = ezdxf.readfile(dxf)
    except ezdxf.DXFError as error:
        checks.check(False, f"{name}: ezdxf cannot read the file: {error}")
        return
    audit = doc.audit()
    checks.equal([e.message for e in audit.errors], [], f"{name}: errors found by ezdxf's audit")
    entities = list(doc.modelspace())
    faces = doc.modelspace().query("3DFACE")
    facets = report["facets"][1] if report["facets"] else len(records)
    checks.equal(len(faces), facets, f"{name}: 3DFACE entities against the mesh's facets")
    checks.equal(len(entities), len(faces), f"{name}: entities that are not 3DFACE")
    checks.check(all(face.dxf.layer == "0" for face in faces), f"{name}: a face off layer 0")
    for i, (face, record) in enumerate(zip(faces, records)):
        corners = [tuple(face.dxf.get(f"vtx{k}")) for k in range(4)]
        if not checks.check(all(ic.close(corners[k], record[1][k], 5e-7) for k in range(3)),
                            f"{name}: face {i} has corners {corners[:3]}, facet {record[1]}"):
            break
        if not checks.equal(corners[3], corners[2], f"{name}: face {i} fourth corner"):
            break


with ic.work_dir() as work:
    torus = os.path.join(work, "torus.stl")
    ic.write_binary_stl(torus, ic.torus())
    check_dxf(work, "torus", torus, "--xy-mirror")
    check_dxf(work, "cube", os.path.join(data, "cube.stl"), "-c")
checks.finish("ezdxf: tavrel's DXF files load with one 3DFACE per facet at the facets' corners")
