"""Builds the extension sarvelo._core with CMake, from the repository's
sources, so that it is compiled exactly as in the CMake build (the box's bits
depend on the compile flags). Needs cmake and a C++20 compiler; no network."""
from __future__ import annotations

import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent


def project_version() -> str:
    # The one home of the version; CMake reads the same file.
    return (ROOT / "VERSION").read_text().strip()


class CMakeExtension(Extension):
    def __init__(self, name: str) -> None:
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext: Extension) -> None:
        if not (ROOT / "src" / "CMakeLists.txt").exists():
            raise RuntimeError(f"the library's sources are not in {ROOT}; build from a "
                               f"checkout of the repository (pip install ./python)")
        target = Path(self.get_ext_fullpath(ext.name)).resolve()
        build = Path(self.build_temp).resolve() / "cmake"
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
            f"-DPython3_EXECUTABLE={sys.executable}", "-DSARVELO_BUILD_PYTHON=ON",
            "-DSARVELO_BUILD_TESTS=OFF", "-DSARVELO_BUILD_TOOLS=OFF",
            "-DSARVELO_BUILD_BENCH=OFF", "-DSARVELO_INSTALL=OFF",
        ]
        if shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "sarvelo_python",
                        "--parallel", str(os.cpu_count() or 1)], check=True)
        built = sorted((build / "python" / "sarvelo").glob("_core*"))
        built = [p for p in built if p.suffix in (".so", ".pyd")]
        if len(built) != 1:
            raise RuntimeError(f"expected one built extension in {build}, found {built}")
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)


setup(
    version=project_version(),
    ext_modules=[CMakeExtension("sarvelo._core")],
    cmdclass={"build_ext": CMakeBuild},
)
