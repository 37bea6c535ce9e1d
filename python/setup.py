"""Builds the package with the C libraries and the command-line tool inside it.

The native files come from a CMake build of the checkout this directory belongs to:

- FACELANDMARKS_BUILD_DIR names an existing build directory (one made with
  `cmake -S . -B build && cmake --build build`; a relative name is taken from the checkout's top);
  its libraries and CLI are taken as they are.
- Otherwise CMake configures and builds the three targets in python/build/native (kept between
  installs, so a second install only rebuilds what changed). FACELANDMARKS_CMAKE_ARGS adds
  arguments to the configure step (split like a shell would); CMAKE_BUILD_PARALLEL_LEVEL sets the
  jobs (default: every core).

The files are copied into facelandmarks/_native/ under their sonames, and the CLI's run-time
search path is set to its own directory, so nothing of the installed package refers back to the
machine or directory it was built in.

The package's own C module, facelandmarks._frame_call (one tracker frame from numpy image to
faces), is compiled against Python's and numpy's headers (Debian's python3-dev and python3-numpy)
and the tracker's C header; it links to none of the libraries.
"""
from __future__ import annotations

import os
import shlex
import shutil
import subprocess
from pathlib import Path

import numpy
from setuptools import Extension, setup
from setuptools.command.build_py import build_py

HERE = Path(__file__).resolve().parent
SOURCE_DIR = HERE.parent
NATIVE_PACKAGE_DIR = "_native"
# What the package needs from a build directory: (path inside it, name inside the package).
NATIVE_FILES = [
    ("api/libfacetracker.so.0", "libfacetracker.so.0"),
    ("api/libfacelandmarks.so.0", "libfacelandmarks.so.0"),
    ("tools/facelandmarks_cli", "facelandmarks_cli"),
]
CMAKE_TARGETS = ["facetracker", "facelandmarks", "facelandmarks_cli"]


def _run(command: list[str]) -> None:
    print("+ " + shlex.join(command), flush=True)
    subprocess.run(command, check=True)


def _native_build_dir() -> Path:
    named = os.environ.get("FACELANDMARKS_BUILD_DIR")
    if named:
        # pip runs this in python/, not where the user typed the command: a relative name is
        # taken from the checkout's top.
        build_dir = (SOURCE_DIR / named).resolve()
        missing = [inside for inside, _ in NATIVE_FILES if not (build_dir / inside).exists()]
        if missing:
            raise SystemExit(f"FACELANDMARKS_BUILD_DIR={named}: no {', '.join(missing)} there "
                             f"(build it first: cmake --build {named})")
        return build_dir
    if not (SOURCE_DIR / "CMakeLists.txt").exists():
        raise SystemExit(f"{SOURCE_DIR} is not the library's checkout: install with "
                         "`pip install --no-build-isolation ./python` from the checkout, or name a "
                         "build directory in FACELANDMARKS_BUILD_DIR")
    build_dir = HERE / "build" / "native"
    configure = ["cmake", "-S", str(SOURCE_DIR), "-B", str(build_dir), "-DCMAKE_BUILD_TYPE=Release",
                 "-DFL_BUILD_TESTS=OFF"]
    configure += shlex.split(os.environ.get("FACELANDMARKS_CMAKE_ARGS", ""))
    _run(configure)
    jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
    _run(["cmake", "--build", str(build_dir), "-j", jobs, "--target", *CMAKE_TARGETS])
    return build_dir


def _search_own_directory(executable: Path) -> None:
    # CMake's own ELF editor: the build-tree run path becomes $ORIGIN, where the libraries lie.
    script = executable.with_name("set_run_path.cmake")
    script.write_text(f'file(RPATH_SET FILE "{executable}" NEW_RPATH "$ORIGIN")\n')
    try:
        _run(["cmake", "-P", str(script)])
    finally:
        script.unlink()


class BuildWithNativeFiles(build_py):
    """build_py that also puts the C libraries and the CLI into the package."""

    def run(self) -> None:
        super().run()
        build_dir = _native_build_dir()
        target = Path(self.build_lib) / "facelandmarks" / NATIVE_PACKAGE_DIR
        target.mkdir(parents=True, exist_ok=True)
        for inside, name in NATIVE_FILES:
            # copy() follows the soname links to the real files.
            shutil.copy(build_dir / inside, target / name)
        _search_own_directory(target / "facelandmarks_cli")


FRAME_CALL = Extension("facelandmarks._frame_call", sources=["src/facelandmarks/_frame_call.c"],
                       include_dirs=[str(SOURCE_DIR / "api"), numpy.get_include()],
                       extra_compile_args=["-O2", "-std=c11", "-Wall", "-Wextra"])

# The extension also tags the wheel for this platform and Python, as the machine code inside needs.
setup(cmdclass={"build_py": BuildWithNativeFiles}, ext_modules=[FRAME_CALL])
