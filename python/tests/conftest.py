"""Fixtures of the Python package's tests: the tavrel program, the bundled meshes and torus meshes
made by the benchmarks' generator. CTest passes the programs in TAVREL_BINARY and TAVREL_MESHGEN;
tests that need one that is not given are skipped."""
import os
import pathlib
import subprocess

import numpy as np
import pytest

DATA = pathlib.Path(os.environ.get("TAVREL_TEST_DATA",
                                   pathlib.Path(__file__).resolve().parents[2] / "tests" / "data"))

# three facets whose nearby pass with cells of 1.25 closes the fan whose corners it moves: the
# repair ends there
FAN_CLOSING = np.array([[(0, 0, 0), (0, 1.5, 0), (1, 1.5, 0)],
                        [(1, 0, 0), (1, 1.5, 0), (1, 1.5, 1)],
                        [(0, 1.5, 0), (1, 1.5, 1), (1, 1.5, 0)]], dtype=np.float32)

# the fields of a 50-byte binary STL record, to decode files independently of the package
RECORD = np.dtype([("normal", "<f4", (3,)), ("corners", "<f4", (3, 3)), ("attributes", "u1", (2,))])


def program(variable):
    path = os.environ.get(variable)
    if not path or not os.access(path, os.X_OK):
        pytest.skip(f"{variable} does not name a program")
    return path


@pytest.fixture(scope="session")
def tavrel_program():
    return program("TAVREL_BINARY")


@pytest.fixture(scope="session")
def torus_dir(tmp_path_factory):
    """Tori of about 4000 facets: closed in spatial order, shuffled, and damaged (holes, reversed
    and degenerate facets, a jittered seam)."""
    meshgen = program("TAVREL_MESHGEN")
    where = tmp_path_factory.mktemp("tori")
    for name, flags in {"ordered": [], "shuffled": ["--shuffle"], "damaged": ["--damage"],
                        "damaged_ascii": ["--damage", "--ascii"]}.items():
        subprocess.run([meshgen, "--facets=4000", *flags, str(where / f"{name}.stl")], check=True,
                       capture_output=True)
    return where


def run_tavrel(tavrel_program, arguments, cwd):
    """The program's run: (status, standard output, standard error)."""
    run = subprocess.run([tavrel_program, *arguments], cwd=cwd, capture_output=True)
    return run.returncode, run.stdout, run.stderr


def binary_stl(corners, normals=None):
    """The bytes of a binary STL file with a header of zeros and zero attribute bytes."""
    corners = np.asarray(corners, dtype="<f4")
    records = np.zeros(len(corners), dtype=RECORD)
    records["corners"] = corners
    if normals is not None:
        records["normal"] = normals
    return bytes(80) + np.uint32(len(corners)).astype("<u4").tobytes() + records.tobytes()


def read_records(path):
    """The records of a binary STL file, decoded by numpy alone."""
    return np.frombuffer(pathlib.Path(path).read_bytes(), dtype=RECORD, offset=84)
