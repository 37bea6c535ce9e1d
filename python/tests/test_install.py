"""The installed package: its own libraries, its own CLI, nothing of the machine it was built on."""
from __future__ import annotations

import shutil
import subprocess
from pathlib import Path

import numpy as np

import facelandmarks
from facelandmarks import _c_interface
from conftest import CHECKOUT, run_cli


def test_the_package_is_the_installed_one_with_its_type_marker() -> None:
    package = Path(facelandmarks.__file__).resolve().parent
    assert CHECKOUT / "python" not in package.parents, "the tests must run against the installed package"
    assert (package / "py.typed").exists()
    assert {p.name for p in (package / "_native").iterdir()} == {"libfacetracker.so.0", "libfacelandmarks.so.0",
                                                                 "facelandmarks_cli"}


def test_the_libraries_are_loaded_from_the_package() -> None:
    facelandmarks.landmarks(np.zeros((48, 64, 3), np.uint8))
    facelandmarks.exports.init()
    mapped = {line.split()[-1] for line in Path("/proc/self/maps").read_text().splitlines()
              if "libfacetracker" in line or "libfacelandmarks" in line}
    assert mapped == {str(_c_interface.TRACKER_LIBRARY_PATH), str(_c_interface.EXPORTS_LIBRARY_PATH)}


def test_no_run_path_leads_back_to_the_build() -> None:
    readelf = shutil.which("readelf")
    assert readelf, "binutils' readelf is needed for this check"
    for path in _c_interface.NATIVE_DIR.iterdir():
        dynamic = subprocess.run([readelf, "-d", str(path)], capture_output=True, text=True, check=True).stdout
        paths = [line.split("[", 1)[1].rstrip("]") for line in dynamic.splitlines() if "RPATH" in line or "RUNPATH" in line]
        assert paths == (["$ORIGIN"] if path.name == "facelandmarks_cli" else []), path


def test_python_m_facelandmarks_is_the_cli(photo_path: Path, tmp_path: Path) -> None:
    result = run_cli("--out", str(tmp_path), str(photo_path))
    assert (tmp_path / f"{photo_path.stem}.json").exists() and (tmp_path / f"{photo_path.stem}_overlay.png").exists()
    assert "summary: 1 frame(s), 1 face(s) found in 1 frame(s)" in result.stderr
    assert "--max-faces" in run_cli("--help").stdout
    missing = run_cli("--out", str(tmp_path), str(tmp_path / "missing.jpg"), check=False)
    assert missing.returncode == 1 and "missing.jpg" in missing.stderr
