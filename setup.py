"""Builds the extension module tavrel._tavrel with the project's CMake build, the one that
`cmake --install` installs from: one list of sources and one set of compiler flags. setuptools
then packs it with the Python files of python/tavrel. Scratch files go under build-python/."""
import os
import pathlib
import re
import shutil
import subprocess
import sys
import sysconfig

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

TOP = pathlib.Path(__file__).resolve().parent


def version():
    header = (TOP / "src" / "stl.h").read_text()
    return re.search(r'#define TAVREL_VERSION "([^"]+)"', header).group(1)


class CMakeBuildExt(build_ext):
    """The module target of a Release build without tests, for the interpreter running the build."""

    def build_extension(self, ext):
        tree = pathlib.Path(self.build_temp).resolve() / "cmake"
        subprocess.run(["cmake", "-S", str(TOP), "-B", str(tree), "-DCMAKE_BUILD_TYPE=Release",
                        "-DTAVREL_BUILD_TESTS=OFF", "-DTAVREL_BUILD_PYTHON=ON",
                        "-DPython3_EXECUTABLE=" + sys.executable], check=True)
        subprocess.run(["cmake", "--build", str(tree), "--target", "tavrel_python", "--parallel",
                        str(os.cpu_count() or 1)], check=True)
        module = tree / "python" / "tavrel" / ("_tavrel" + sysconfig.get_config_var("EXT_SUFFIX"))
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(module, target)


setup(
    version=version(),
    packages=["tavrel"],
    package_dir={"": "python"},
    ext_modules=[Extension("tavrel._tavrel", sources=[])],
    cmdclass={"build_ext": CMakeBuildExt},
    options={"build": {"build_base": "build-python"}, "egg_info": {"egg_base": "build-python"}},
)
