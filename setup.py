"""Builds and installs the Python module with CMake, for

    pip install . --no-build-isolation

from a checkout, with Debian's setuptools, pybind11 and numpy (tools/setup
installs them). The module is the CMake target talvoren_python, built in a
folder of its own below pip's build folder (or in TALVOREN_PYTHON_BUILD_DIR,
a CMake build folder of this checkout configured the same way: CI shares
one with its check of the installed library); the tests are left out.
"""

import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE = pathlib.Path(__file__).parent.resolve()
VERSION = re.search(r"project\(talvoren VERSION ([0-9.]+)", (SOURCE / "CMakeLists.txt").read_text()).group(1)


class CMakeModule(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        given = os.environ.get("TALVOREN_PYTHON_BUILD_DIR")
        build = pathlib.Path(given).resolve() if given else pathlib.Path(self.build_temp).resolve() / "cmake"
        build.mkdir(parents=True, exist_ok=True)
        subprocess.run(["cmake", "-S", str(SOURCE), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                        "-DTALVOREN_TESTS=OFF", f"-DPython3_EXECUTABLE={sys.executable}"], check=True)
        jobs = str(min(os.cpu_count() or 1, 6))
        subprocess.run(["cmake", "--build", str(build), "--target", "talvoren_python", "-j", jobs], check=True)
        built = next((build / "python").glob("talvoren*.so"))
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(built, target)


setup(
    name="talvoren",
    version=VERSION,
    description="Individual-differences multidimensional scaling (weighted Euclidean model, alternating least squares)",
    ext_modules=[CMakeModule("talvoren")],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
)
