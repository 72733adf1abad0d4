"""The package installed, then imported from where it went and used, from a directory away from
the sources: `cmake --install` of a build tree into a temporary prefix, or `pip install
--no-build-isolation --no-index` of a copy of the source tree into a temporary directory.
usage: install_check.py cmake BUILD_DIR SITE_DIR   (SITE_DIR relative to the prefix)
       install_check.py pip SOURCE_DIR
The environment gives CMAKE (for cmake) and TAVREL_TEST_DATA."""
import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile

USE = """
import sys, tavrel
assert tavrel.__file__.startswith(sys.argv[1]), tavrel.__file__
mesh = tavrel.Mesh.read(sys.argv[2])
mesh.repair()
assert mesh.report()["closed"] and mesh.number_of_facets == 12
"""


def run(command, **options):
    done = subprocess.run(command, capture_output=True, text=True, **options)
    if done.returncode != 0:
        sys.exit(f"FAIL: {' '.join(command)}\n{done.stdout}{done.stderr}")


def main(kind, tree, site=None):
    cube = os.path.join(os.environ["TAVREL_TEST_DATA"], "cube_damaged.stl")
    with tempfile.TemporaryDirectory() as scratch:
        if kind == "cmake":
            run([os.environ["CMAKE"], "--install", tree, "--prefix", scratch])
            where = os.path.join(scratch, site)
        else:
            missing = [m for m in ("pip", "setuptools") if importlib.util.find_spec(m) is None]
            if missing:
                print(f"SKIP: {' and '.join(missing)} not installed for {sys.executable}")
                sys.exit(77)
            source = os.path.join(scratch, "source")
            shutil.copytree(tree, source, ignore=shutil.ignore_patterns(
                "build*", ".git", "__pycache__", "out"))
            where = os.path.join(scratch, "site")
            run([sys.executable, "-m", "pip", "install", "--no-build-isolation", "--no-index",
                 "--no-deps", "--target", where, source])
        run([sys.executable, "-c", USE, os.path.join(where, "tavrel"), cube], cwd=scratch,
            env=dict(os.environ, PYTHONPATH=where))
    print(f"{kind}: installed, imported and used")


if __name__ == "__main__":
    main(*sys.argv[1:])
