"""Failures raise tavrel.Error with the message the program prints, and the interpreter goes on."""
import os

import numpy as np
import pytest

import tavrel
from conftest import DATA, FAN_CLOSING, binary_stl, run_tavrel


def make_unreadable(where, kind):
    """A path that the reader refuses, of the kind named."""
    path = where / f"{kind}.stl"
    if kind == "missing":
        pass
    elif kind == "directory":
        path.mkdir()
    elif kind == "fifo":
        os.mkfifo(path)
    elif kind == "wrong size":
        path.write_bytes(bytes([200]) * 300)
    elif kind == "truncated binary":
        path.write_bytes((DATA / "tetra_binary.stl").read_bytes()[:-10])
    return path


UNREADABLE = ["missing", "directory", "fifo", "wrong size", "truncated binary"]


def program_message(tavrel_program, where, arguments):
    status, stdout, stderr = run_tavrel(tavrel_program, ["-q", *arguments], where)
    assert status == 1
    return (stderr or stdout).decode().rstrip("\n")


@pytest.mark.parametrize("kind", UNREADABLE)
def test_an_unreadable_file_raises_the_programs_message(tavrel_program, tmp_path, kind):
    path = make_unreadable(tmp_path, kind)
    expected = program_message(tavrel_program, tmp_path, [str(path)])
    with pytest.raises(tavrel.Error) as raised:
        tavrel.Mesh.read(path)
    assert str(raised.value) == expected


def test_bytes_of_the_wrong_size_raise_the_message_for_standard_input(tavrel_program, tmp_path):
    data = bytes([200]) * 300
    (tmp_path / "in.stl").write_bytes(data)
    expected = program_message(tavrel_program, tmp_path, ["in.stl"]).replace("in.stl", "-")
    with pytest.raises(tavrel.Error) as raised:
        tavrel.Mesh.from_bytes(data)
    assert str(raised.value) == expected


def open_descriptors():
    return len(os.listdir("/proc/self/fd"))


def test_many_failures_in_a_row_leave_the_interpreter_and_its_descriptors_as_they_were(tmp_path):
    paths = [make_unreadable(tmp_path, kind) for kind in UNREADABLE]
    descriptors = open_descriptors()
    failures = 0
    for _ in range(100):
        for path in paths:
            with pytest.raises(tavrel.Error):
                tavrel.Mesh.read(path)
            failures += 1
        with pytest.raises(tavrel.Error):
            tavrel.Mesh.from_bytes(b"\xff" * 299)
        mesh = tavrel.Mesh.from_arrays(FAN_CLOSING)
        with pytest.raises(tavrel.Error):
            mesh.nearby(tolerance=1.25, iterations=1)
    assert failures == 100 * len(UNREADABLE)
    assert open_descriptors() == descriptors
    assert tavrel.Mesh.read(DATA / "cube.stl").number_of_facets == 12


def test_a_failed_stage_closes_the_mesh_with_the_programs_message(tavrel_program, tmp_path):
    (tmp_path / "fan.stl").write_bytes(binary_stl(FAN_CLOSING))
    expected = program_message(tavrel_program, tmp_path, ["-n", "-t", "1.25", "-i", "1", "fan.stl"])
    mesh = tavrel.Mesh.from_arrays(FAN_CLOSING)
    with pytest.raises(tavrel.Error) as raised:
        mesh.repair(nearby=True, tolerance=1.25, iterations=1)
    assert str(raised.value) == expected
    for later in [lambda: mesh.facets, lambda: mesh.number_of_facets, lambda: mesh.report(),
                  lambda: mesh.repair(), lambda: mesh.volume(), lambda: mesh.shared_vertices(),
                  lambda: mesh.write(tmp_path / "out.stl")]:
        with pytest.raises(tavrel.Error) as again:
            later()
        assert str(again.value) == expected
    assert not (tmp_path / "out.stl").exists()


@pytest.mark.parametrize("format_name, option", [("binary", "-b"), ("ascii", "-a"),
                                                 ("off", "--write-off="), ("vrml", "--write-vrml="),
                                                 ("dxf", "--write-dxf=")])
def test_a_failed_write_raises_and_leaves_the_mesh_usable(tavrel_program, tmp_path, format_name,
                                                          option):
    target = str(tmp_path / "no-such-directory" / "out")
    output = [option + target] if option.endswith("=") else [option, target]
    expected = program_message(tavrel_program, tmp_path, ["-c", *output, str(DATA / "cube.stl")])
    mesh = tavrel.Mesh.read(DATA / "cube.stl")
    with pytest.raises(tavrel.Error) as raised:
        mesh.write(target, format=format_name)
    assert str(raised.value) == expected
    mesh.write(tmp_path / "out", format=format_name)
    assert mesh.number_of_facets == 12 and (tmp_path / "out").stat().st_size > 0


def test_a_missing_merge_file_raises_the_programs_message(tavrel_program, tmp_path):
    missing = str(tmp_path / "missing.stl")
    expected = program_message(tavrel_program, tmp_path,
                               ["--merge=" + missing, str(DATA / "cube.stl")])
    with pytest.raises(tavrel.Error) as raised:
        tavrel.Mesh.read(DATA / "cube.stl").repair(merge=missing)
    assert str(raised.value) == expected


@pytest.mark.parametrize("options, error", [
    ({"bogus": True}, TypeError),
    ({"write_binary_stl": "x.stl"}, TypeError),
    ({"tolerance": float("inf")}, ValueError),
    ({"scale": 1e39}, ValueError),
    ({"x_rotate": float("nan")}, ValueError),
    ({"tolerance": "0.1"}, TypeError),
    ({"iterations": 2.5}, TypeError),
    ({"iterations": 2 ** 40}, ValueError),
    ({"translate": (1, 2)}, TypeError),
    ({"translate": "1,2"}, TypeError),
])
def test_options_the_program_would_refuse_are_refused(options, error):
    mesh = tavrel.Mesh.read(DATA / "cube.stl")
    with pytest.raises(error):
        mesh.repair(**options)
    assert mesh.number_of_facets == 12


def test_an_unknown_format_is_refused(tmp_path):
    with pytest.raises(ValueError):
        tavrel.Mesh.read(DATA / "cube.stl").write(tmp_path / "x.ply", format="ply")


def test_options_given_as_none_are_absent(tmp_path):
    given = tavrel.Mesh.read(DATA / "cube_damaged.stl")
    given.repair(exact=None, tolerance=None, translate=None, merge=None, quiet=None)
    plain = tavrel.Mesh.read(DATA / "cube_damaged.stl")
    plain.repair()
    assert given.report() == plain.report()


@pytest.mark.parametrize("call", [lambda: tavrel.Mesh.read(str(DATA / "cube.stl") + "\0.stl"),
                                  lambda: tavrel.Mesh.read(DATA / "cube.stl").write("out\0.stl")],
                         ids=["read", "write"])
def test_a_name_with_a_null_byte_is_refused_rather_than_cut(call):
    with pytest.raises(ValueError):
        call()
