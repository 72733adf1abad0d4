"""Meshes from bytes and from arrays: read by the library's reader as the same file would be, so
their statistics and reports are those of the program reading that file."""
import json
import subprocess

import numpy as np
import pytest

import tavrel
from conftest import DATA, binary_stl, run_tavrel

TETRA = np.array([[(0, 0, 0), (0, 1, 0), (1, 0, 0)], [(0, 0, 0), (0, 0, 1), (0, 1, 0)],
                  [(0, 0, 0), (1, 0, 0), (0, 0, 1)], [(1, 0, 0), (0, 1, 0), (0, 0, 1)]],
                 dtype=np.float32)


@pytest.mark.parametrize("name", ["cube.stl", "cube_damaged.stl", "tetra_binary.stl",
                                  "two_solids.stl"])
def test_bytes_are_read_as_the_program_reads_standard_input(tavrel_program, tmp_path, name):
    data = (DATA / name).read_bytes()
    run = subprocess.run([tavrel_program, "-q", "--json=r.json", "-b", "out.stl", "-"], input=data,
                         cwd=tmp_path, capture_output=True)
    assert run.returncode == 0, run.stderr
    mesh = tavrel.Mesh.from_bytes(data)
    mesh.repair()
    mesh.write(tmp_path / "mine.stl")
    assert mesh.report() == json.loads((tmp_path / "r.json").read_text())
    assert (tmp_path / "mine.stl").read_bytes() == (tmp_path / "out.stl").read_bytes()


@pytest.mark.parametrize("buffer", [bytes, bytearray, memoryview,
                                    lambda b: np.frombuffer(b, dtype=np.uint8)])
def test_any_contiguous_buffer_is_taken(buffer):
    data = (DATA / "tetra_binary.stl").read_bytes()
    mesh = tavrel.Mesh.from_bytes(buffer(data), name="tetra")
    assert (mesh.number_of_facets, mesh.name, mesh.report()["input"]) == (4, "tetra", "tetra")


@pytest.mark.parametrize("with_normals", [True, False])
def test_arrays_are_read_as_their_binary_file(tavrel_program, tmp_path, with_normals):
    normals = np.tile(np.float32([0.5, -0.5, 0]), (4, 1)) if with_normals else None
    (tmp_path / "in.stl").write_bytes(binary_stl(TETRA, normals))
    status, stdout, _ = run_tavrel(tavrel_program,
                                   ["-q", "--json=r.json", "-b", "out.stl", "in.stl"], tmp_path)
    assert status == 0, stdout
    mesh = tavrel.Mesh.from_arrays(TETRA, normals, name="in.stl")
    expected_normals = normals if with_normals else unit_normals(TETRA)
    np.testing.assert_allclose(mesh.normals, expected_normals, rtol=1e-6, atol=1e-7)
    mesh.repair()
    mesh.write(tmp_path / "mine.stl")
    report = json.loads((tmp_path / "r.json").read_text())
    if not with_normals:
        # the program reads zero normals and replaces them; these were computed on reading
        assert report["normals_fixed"] == 4
        report["normals_fixed"] = 0
    assert mesh.report() == report
    assert (tmp_path / "mine.stl").read_bytes() == (tmp_path / "out.stl").read_bytes()


def unit_normals(corners):
    normals = np.cross(corners[:, 1] - corners[:, 0], corners[:, 2] - corners[:, 0])
    return normals / np.linalg.norm(normals, axis=1, keepdims=True)


def test_computed_normals_are_those_the_library_fixes_to():
    mesh = tavrel.Mesh.from_arrays(TETRA * np.float32(3.7) + np.float32(0.1))
    mesh.fix_normal_values()
    assert mesh.report()["normals_fixed"] == 0


def test_doubles_and_lists_are_narrowed_to_floats():
    doubles = TETRA.astype(np.float64) / 3
    from_doubles = tavrel.Mesh.from_arrays(doubles)
    from_lists = tavrel.Mesh.from_arrays(doubles.tolist())
    np.testing.assert_array_equal(from_doubles.facets, doubles.astype(np.float32))
    np.testing.assert_array_equal(from_lists.facets, from_doubles.facets)


def test_arrays_are_copied_in():
    corners = TETRA.copy()
    mesh = tavrel.Mesh.from_arrays(corners)
    corners[:] = 9
    np.testing.assert_array_equal(mesh.facets, TETRA)


@pytest.mark.parametrize("vertices, normals", [
    (np.zeros((4, 3)), None),
    (np.zeros((4, 3, 2)), None),
    (np.zeros((4, 4, 3)), None),
    ("not numbers", None),
    (TETRA, np.zeros((3, 3))),
    (TETRA, np.zeros((4, 2))),
], ids=["two dimensions", "two coordinates", "four corners", "a string", "too few normals",
        "short normals"])
def test_arrays_of_the_wrong_shape_are_refused(vertices, normals):
    with pytest.raises(ValueError):
        tavrel.Mesh.from_arrays(vertices, normals)


def test_no_facets_is_read_as_the_84_bytes_of_its_file(tavrel_program, tmp_path):
    (tmp_path / "empty.stl").write_bytes(binary_stl(np.zeros((0, 3, 3))))
    status, _, _ = run_tavrel(tavrel_program, ["-q", "--json=r.json", "empty.stl"], tmp_path)
    assert status == 0
    mesh = tavrel.Mesh.from_arrays(np.zeros((0, 3, 3), dtype=np.float32), name="empty.stl")
    assert mesh.facets.shape == (0, 3, 3)
    mesh.repair()
    assert mesh.report() == json.loads((tmp_path / "r.json").read_text())
