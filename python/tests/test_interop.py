"""The package's arrays handed to numpy-stl and Open3D: the same facets, the same volume."""
import numpy as np
import pytest

import tavrel
from conftest import DATA


@pytest.fixture(params=["cube_damaged.stl", "ordered", "shuffled", "damaged"])
def repaired(request):
    """A mesh after the default repair, closed."""
    if request.param.endswith(".stl"):
        path = DATA / request.param
    else:
        path = request.getfixturevalue("torus_dir") / f"{request.param}.stl"
    mesh = tavrel.Mesh.read(path)
    mesh.repair()
    assert mesh.report()["closed"]
    return mesh


def test_numpy_stl_measures_the_facet_array_as_tavrel_does(repaired):
    stl_mesh = pytest.importorskip("stl.mesh")
    data = np.zeros(repaired.number_of_facets, dtype=stl_mesh.Mesh.dtype)
    data["vectors"] = repaired.facets
    peer = stl_mesh.Mesh(data)
    volume, _, _ = peer.get_mass_properties()
    assert len(peer.vectors) == repaired.number_of_facets
    assert volume == pytest.approx(repaired.volume(), rel=1e-5)


def test_numpy_stl_reads_the_written_file_as_the_views_show_it(repaired, tmp_path):
    stl_mesh = pytest.importorskip("stl.mesh")
    repaired.write(tmp_path / "out.stl")
    peer = stl_mesh.Mesh.from_file(str(tmp_path / "out.stl"), calculate_normals=False)
    np.testing.assert_array_equal(peer.vectors, repaired.facets)
    np.testing.assert_array_equal(peer.normals, repaired.normals)
    np.testing.assert_array_equal(peer.attr.view(np.uint8).reshape(-1, 2), repaired.attributes)


def test_open3d_builds_a_closed_mesh_of_the_same_volume_from_shared_vertices(repaired):
    o3d = pytest.importorskip("open3d")
    vertices, faces = repaired.shared_vertices()
    peer = o3d.geometry.TriangleMesh(o3d.utility.Vector3dVector(vertices.astype(np.float64)),
                                     o3d.utility.Vector3iVector(faces))
    assert len(peer.triangles) == repaired.number_of_facets
    assert len(peer.vertices) == len(vertices)
    assert peer.is_watertight()
    assert peer.get_volume() == pytest.approx(repaired.volume(), rel=1e-5)
