"""Meshes repaired and written by the package against the same jobs run by the tavrel program:
every written file byte for byte, and the report field for field."""
import json

import pytest

import tavrel
from conftest import DATA, run_tavrel

# the writers, as the program's options name them and as Mesh.write formats them
WRITERS = [("-b", "out.stl", "binary"), ("-a", "out-ascii.stl", "ascii"),
           ("--write-off=", "out.off", "off"), ("--write-vrml=", "out.wrl", "vrml"),
           ("--write-dxf=", "out.dxf", "dxf")]

# a job: Mesh.repair options and the same options on the command line
JOBS = {
    "default repair": ({}, []),
    "exact only": ({"exact": True}, ["-e"]),
    "no check with every transform": (
        {"no_check": True, "x_rotate": 30, "y_rotate": -12.5, "z_rotate": 90, "xy_mirror": True,
         "yz_mirror": True, "xz_mirror": True, "scale": 2.5, "translate": (1, -2, 3)},
        ["-c", "--x-rotate=30", "--y-rotate=-12.5", "--z-rotate=90", "--xy-mirror", "--yz-mirror",
         "--xz-mirror", "--scale=2.5", "--translate=1,-2,3"]),
    "negative scale then every repair": ({"scale": -0.5}, ["--scale=-0.5"]),
    "reverse all": ({"reverse_all": True}, ["--reverse-all"]),
    "nearby with tolerance, iterations and increment": (
        {"nearby": True, "tolerance": 0.002, "iterations": 3, "increment": 0.0005},
        ["-n", "-t", "0.002", "-i", "3", "-m", "0.0005"]),
    "nearby defaults": ({"nearby": True}, ["-n"]),
    "removal, holes and normal values": (
        {"remove_unconnected": True, "fill_holes": True, "normal_values": True},
        ["-u", "-f", "-v"]),
    "normal directions only": ({"normal_directions": True}, ["-d"]),
    "merge after a translation": (
        {"merge": str(DATA / "cube.stl"), "translate": (5, 0, 0)},
        ["--merge=" + str(DATA / "cube.stl"), "--translate=5,0,0"]),
}

BUNDLED = ["cube_damaged.stl", "tetra_binary.stl", "two_solids.stl", "folded_pair.stl",
           "cubes_on_an_edge.stl"]
TORI = ["ordered", "shuffled", "damaged", "damaged_ascii"]


@pytest.fixture(params=BUNDLED + TORI)
def mesh_path(request):
    if request.param in BUNDLED:
        return str(DATA / request.param)
    return str(request.getfixturevalue("torus_dir") / f"{request.param}.stl")


def program_outputs(tavrel_program, where, arguments, mesh_path):
    """Every file the program writes for the job, and its JSON report."""
    writers = []
    for option, name, _ in WRITERS:
        writers += [option + name] if option.endswith("=") else [option, name]
    status, stdout, stderr = run_tavrel(
        tavrel_program, ["-q", *arguments, *writers, "--json=report.json", mesh_path], where)
    assert status == 0, stdout + stderr
    files = {name: (where / name).read_bytes() for _, name, _ in WRITERS}
    return files, json.loads((where / "report.json").read_text())


@pytest.mark.parametrize("options, arguments", JOBS.values(), ids=JOBS.keys())
def test_repair_writes_what_the_program_writes(tavrel_program, tmp_path, mesh_path, options,
                                               arguments):
    (tmp_path / "program").mkdir()
    expected, expected_report = program_outputs(tavrel_program, tmp_path / "program", arguments,
                                                mesh_path)
    mesh = tavrel.Mesh.read(mesh_path)
    mesh.repair(**options)
    for _, name, format_name in WRITERS:
        mesh.write(tmp_path / name, format=format_name)
        assert (tmp_path / name).read_bytes() == expected[name], f"{name} differs"
    assert mesh.report() == expected_report


# the one-stage methods and the option that selects that stage alone
STAGES = [
    ("exact", {}, ["-e"]),
    ("nearby", {}, ["-n"]),
    ("nearby", {"tolerance": 0.003, "iterations": 1}, ["-n", "-t", "0.003", "-i", "1"]),
    ("nearby", {"increment": 0.01, "iterations": 4}, ["-n", "-m", "0.01", "-i", "4"]),
    ("remove_unconnected", {}, ["-u"]),
    ("fill_holes", {}, ["-f"]),
    ("fix_normal_directions", {}, ["-d"]),
    ("fix_normal_values", {}, ["-v"]),
    ("reverse_all", {}, ["--reverse-all"]),
]


@pytest.mark.parametrize("method, arguments, options", STAGES,
                         ids=[" ".join(o) for _, _, o in STAGES])
@pytest.mark.parametrize("mesh_name", ["cube_damaged.stl", "damaged"])
def test_one_stage_method_is_that_option_alone(tavrel_program, tmp_path, request, mesh_name,
                                               method, arguments, options):
    if mesh_name.endswith(".stl"):
        path = str(DATA / mesh_name)
    else:
        path = str(request.getfixturevalue("torus_dir") / f"{mesh_name}.stl")
    status, stdout, _ = run_tavrel(tavrel_program,
                                   ["-q", *options, "-b", "out.stl", "--json=report.json", path],
                                   tmp_path)
    assert status == 0, stdout
    mesh = tavrel.Mesh.read(path)
    getattr(mesh, method)(**arguments)
    mesh.write(tmp_path / "mine.stl")
    assert (tmp_path / "mine.stl").read_bytes() == (tmp_path / "out.stl").read_bytes()
    assert mesh.report() == json.loads((tmp_path / "report.json").read_text())


# transform methods, then the volume that every run of the program computes
TRANSFORMS = [
    ([("rotate_x", 30)], ["--x-rotate=30"]),
    ([("rotate_y", -45.5)], ["--y-rotate=-45.5"]),
    ([("rotate_z", 90)], ["--z-rotate=90"]),
    ([("mirror_xy",), ("mirror_yz",), ("mirror_xz",)],
     ["--xy-mirror", "--yz-mirror", "--xz-mirror"]),
    ([("scale", -3)], ["--scale=-3"]),
    ([("translate", 1, 2, -3)], ["--translate=1,2,-3"]),
    ([("rotate_z", 10), ("scale", 2), ("translate", 0, 0, 1)],
     ["--z-rotate=10", "--scale=2", "--translate=0,0,1"]),
]


@pytest.mark.parametrize("calls, options", TRANSFORMS, ids=[" ".join(o) for _, o in TRANSFORMS])
def test_transform_methods_match_a_run_without_checks(tavrel_program, tmp_path, calls, options):
    path = str(DATA / "cube_damaged.stl")
    status, stdout, _ = run_tavrel(tavrel_program, ["-q", "-c", *options, "-a", "out.stl", path],
                                   tmp_path)
    assert status == 0, stdout
    mesh = tavrel.Mesh.read(path)
    for name, *values in calls:
        getattr(mesh, name)(*values)
    mesh.volume()
    mesh.write(tmp_path / "mine.stl", format="ascii")
    assert (tmp_path / "mine.stl").read_bytes() == (tmp_path / "out.stl").read_bytes()


@pytest.mark.parametrize("name, format_name", [("a.stl", "binary"), ("a.STL", "binary"),
                                               ("a.off", "off"), ("a.wrl", "vrml"),
                                               ("a.vrml", "vrml"), ("a.dxf", "dxf"),
                                               ("a.out", "binary")])
def test_format_from_the_extension(tmp_path, name, format_name):
    mesh = tavrel.Mesh.read(DATA / "cube.stl")
    mesh.write(tmp_path / name)
    mesh.write(tmp_path / ("named-" + name), format=format_name)
    assert (tmp_path / name).read_bytes() == (tmp_path / ("named-" + name)).read_bytes()


def test_report_before_any_repair_is_that_of_a_run_without_checks(tavrel_program, tmp_path):
    path = str(DATA / "tetra_binary.stl")
    status, _, _ = run_tavrel(tavrel_program, ["-q", "-c", "--json=r.json", path], tmp_path)
    assert status == 0
    mesh = tavrel.Mesh.read(path)
    mesh.volume()
    assert mesh.report() == json.loads((tmp_path / "r.json").read_text())
