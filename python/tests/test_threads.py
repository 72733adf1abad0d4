"""Long operations run without the GIL, and a mesh used by several threads takes one operation at
a time."""
import subprocess
import threading
import time

import numpy as np
import pytest

import tavrel
from conftest import program


def test_other_threads_run_while_a_repair_does(tmp_path):
    path = tmp_path / "big.stl"
    subprocess.run([program("TAVREL_MESHGEN"), "--facets=400000", "--shuffle", str(path)],
                   check=True, capture_output=True)
    mesh = tavrel.Mesh.read(path)
    stamps = []
    stop = threading.Event()

    def spin():
        while not stop.is_set():
            stamps.append(time.perf_counter())

    spinner = threading.Thread(target=spin)
    spinner.start()
    try:
        start = time.perf_counter()
        mesh.repair()
        end = time.perf_counter()
    finally:
        stop.set()
        spinner.join()
    # away from both ends, where the interpreter may hand the GIL over between two bytecodes
    quarter = (end - start) / 4
    inside = [t for t in stamps if start + quarter < t < end - quarter]
    assert len(inside) > 100, f"{len(inside)} steps of another thread during {end - start:.3f} s"


def test_threads_sharing_a_mesh_take_turns(tmp_path):
    path = tmp_path / "torus.stl"
    subprocess.run([program("TAVREL_MESHGEN"), "--facets=20000", "--damage", str(path)],
                   check=True, capture_output=True)
    shared = tavrel.Mesh.read(path)
    errors = []

    def work():
        try:
            for _ in range(5):
                shared.repair()
                assert np.isfinite(shared.facets).all()
                shared.report()
        except Exception as e:  # reported by the main thread
            errors.append(e)

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    alone = tavrel.Mesh.read(path)
    for _ in range(20):
        alone.repair()
    assert shared.report() == alone.report()
    np.testing.assert_array_equal(shared.facets, alone.facets)


def test_the_library_thread_count_changes_no_result(tmp_path):
    path = tmp_path / "shuffled.stl"
    subprocess.run([program("TAVREL_MESHGEN"), "--facets=100000", "--shuffle", "--damage",
                    str(path)], check=True, capture_output=True)
    written = []
    try:
        for count in (1, 3):
            tavrel.set_threads(count)
            assert tavrel.threads() == count
            mesh = tavrel.Mesh.read(path)
            mesh.repair()
            out = tmp_path / f"out{count}.stl"
            mesh.write(out)
            written.append((out.read_bytes(), mesh.report()))
        tavrel.set_threads(0)
        assert tavrel.threads() >= 1
        with pytest.raises(ValueError):
            tavrel.set_threads(-1)
    finally:
        tavrel.set_threads(0)  # the default: the processors available
    assert written[0] == written[1]
