"""The numpy views of the facet records: the fields of the file, written through to the mesh, and
never dangling when the mesh reallocates its facets or goes away."""
import gc

import numpy as np
import pytest

import tavrel
from conftest import DATA, FAN_CLOSING, read_records


def test_views_hold_the_records_of_the_file():
    records = read_records(DATA / "tetra_binary.stl")
    mesh = tavrel.Mesh.read(DATA / "tetra_binary.stl")
    shapes = mesh.facets.shape, mesh.normals.shape, mesh.attributes.shape
    assert shapes == ((4, 3, 3), (4, 3), (4, 2))
    assert (mesh.facets.dtype, mesh.normals.dtype, mesh.attributes.dtype) == (
        np.float32, np.float32, np.uint8)
    np.testing.assert_array_equal(mesh.facets, records["corners"])
    np.testing.assert_array_equal(mesh.normals, records["normal"])
    np.testing.assert_array_equal(mesh.attributes, records["attributes"])


@pytest.mark.parametrize("name, kind, header", [
    ("tetra_binary.stl", "binary", (DATA / "tetra_binary.stl").read_bytes()[:80]),
    ("cube.stl", "ascii", b"solid cube"),
    ("two_solids.stl", "ascii", (DATA / "two_solids.stl").read_bytes().split(b"\n")[0]),
    ("torus.off", "off", b""),
    ("cube_quads.ply", "ply", b""),
    ("cube_quads.obj", "obj", b""),
])
def test_kind_and_header(name, kind, header):
    mesh = tavrel.Mesh.read(DATA / name)
    assert (mesh.type, mesh.header) == (kind, header)


def test_writes_through_a_view_reach_the_written_file(tmp_path):
    mesh = tavrel.Mesh.read(DATA / "tetra_binary.stl")
    mesh.facets[1, 2] = (7.5, -1.25, 3)
    mesh.normals[0] = (0, 0, 1)
    mesh.attributes[3] = (9, 200)
    mesh.write(tmp_path / "out.stl")
    records = read_records(tmp_path / "out.stl")
    np.testing.assert_array_equal(records["corners"][1, 2], [7.5, -1.25, 3])
    np.testing.assert_array_equal(records["normal"][0], [0, 0, 1])
    np.testing.assert_array_equal(records["attributes"][3], [9, 200])


def test_a_view_follows_operations_that_keep_the_facets_in_place():
    mesh = tavrel.Mesh.read(DATA / "cube.stl")
    view = mesh.facets
    before = view.copy()
    mesh.translate(10, 20, 30)
    mesh.reverse_all()
    np.testing.assert_array_equal(view, mesh.facets)
    assert not np.array_equal(view, before)


@pytest.mark.parametrize("operation", [
    lambda m: m.fill_holes(),  # adds a facet, reallocating the array
    lambda m: m.exact(),  # removes the degenerate facet
    lambda m: m.repair(),
    lambda m: m.repair(no_check=True, merge=str(DATA / "cube.stl")),
], ids=["fill_holes", "exact", "repair", "merge"])
def test_views_taken_before_a_resizing_operation_keep_the_old_facets(operation):
    mesh = tavrel.Mesh.read(DATA / "cube_damaged.stl")
    facets, normals, attributes = mesh.facets, mesh.normals, mesh.attributes
    before = facets.copy(), normals.copy(), attributes.copy()
    operation(mesh)
    assert mesh.number_of_facets != len(facets) or mesh.report()["facets_removed"] > 0
    # the mesh's own array no longer lies under the old views
    mesh.facets[:] = -1
    mesh.normals[:] = -1
    mesh.attributes[:] = 255
    gc.collect()
    np.testing.assert_array_equal(facets, before[0])
    np.testing.assert_array_equal(normals, before[1])
    np.testing.assert_array_equal(attributes, before[2])


def test_views_outlive_their_mesh():
    mesh = tavrel.Mesh.read(DATA / "cube.stl")
    expected = mesh.facets.copy()
    facets, part = mesh.facets, mesh.normals[2:5]
    expected_part = part.copy()
    del mesh
    gc.collect()
    # memory freed under the views would soon be handed out again
    filler = [np.full(len(expected) * 13, 123.0, dtype=np.float32) for _ in range(100)]
    np.testing.assert_array_equal(facets, expected)
    np.testing.assert_array_equal(part, expected_part)
    del filler


def test_views_of_a_mesh_closed_by_an_error_stay_readable():
    mesh = tavrel.Mesh.from_arrays(FAN_CLOSING)
    view = mesh.facets
    with pytest.raises(tavrel.Error):
        mesh.nearby(tolerance=1.25, iterations=1)
    gc.collect()
    assert view.shape == (3, 3, 3)
    assert np.isfinite(view).all()


def test_shared_vertices_index_the_corners():
    mesh = tavrel.Mesh.read(DATA / "cube_damaged.stl")
    mesh.repair()
    vertices, faces = mesh.shared_vertices()
    assert (vertices.dtype, faces.dtype) == (np.float32, np.int32)
    assert vertices.shape == (8, 3) and faces.shape == (12, 3)
    np.testing.assert_array_equal(vertices[faces], mesh.facets)
    # the arrays are the caller's: a second call builds new ones
    vertices[:] = 0
    again, _ = mesh.shared_vertices()
    assert np.abs(again).sum() > 0
