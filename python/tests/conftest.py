"""Shared pieces of the package's tests: the photos, short videos made from them, the CLI's output."""
from __future__ import annotations

import json
import os
import subprocess
import sys
from pathlib import Path
from typing import Dict, List

import cv2
import numpy as np
import pytest

CHECKOUT = Path(__file__).resolve().parents[2]
PHOTOS = Path(os.environ.get("FACELANDMARKS_PHOTOS", CHECKOUT.parent / "shared" / "photos"))


def same_bits(a: np.ndarray, b: np.ndarray) -> bool:
    """Equal shapes and equal float32 bit patterns (NaN equals NaN, -0 differs from 0)."""
    a, b = np.asarray(a, np.float32), np.asarray(b, np.float32)
    return a.shape == b.shape and np.array_equal(a.view(np.uint32), b.view(np.uint32))


def run_cli(*arguments: str, check: bool = True) -> subprocess.CompletedProcess:
    """`python -m facelandmarks ARGUMENTS` of the installed package."""
    result = subprocess.run([sys.executable, "-m", "facelandmarks", *arguments], capture_output=True, text=True)
    if check and result.returncode != 0:
        raise AssertionError(f"facelandmarks {' '.join(arguments)} ended with {result.returncode}:\n{result.stderr}")
    return result


def read_json_lines(path: Path) -> List[Dict]:
    return [json.loads(line) for line in path.read_text().splitlines()]


@pytest.fixture(scope="session")
def photo_path() -> Path:
    path = PHOTOS / "5.jpg"
    assert path.exists(), f"the shared photos are missing: {PHOTOS} (FACELANDMARKS_PHOTOS names another place)"
    return path


@pytest.fixture(scope="session")
def photo(photo_path: Path) -> np.ndarray:
    image = cv2.imread(str(photo_path))
    image.flags.writeable = False  # shared by the tests: none may change it
    return image


def _write_video(path: Path, photo: np.ndarray, frames: int, width: int) -> None:
    # A face that drifts a few pixels per frame: a real sequence for the tracker, made of a real photo.
    height = round(photo.shape[0] * width / photo.shape[1]) // 2 * 2
    small = cv2.resize(photo, (width, height), interpolation=cv2.INTER_AREA)
    writer = cv2.VideoWriter(str(path), cv2.VideoWriter_fourcc(*"MJPG"), 25.0, (width, height))
    assert writer.isOpened(), f"OpenCV cannot write {path}"
    for n in range(frames):
        shift = np.float32([[1, 0, 2 * n], [0, 1, n]])
        writer.write(cv2.warpAffine(small, shift, (width, height), borderMode=cv2.BORDER_REPLICATE))
    writer.release()


@pytest.fixture(scope="session")
def videos(tmp_path_factory: pytest.TempPathFactory) -> List[Path]:
    """Three short Motion JPEG videos, each of one shared photo."""
    directory = tmp_path_factory.mktemp("videos")
    paths = []
    for name in ("5", "1", "8"):
        path = directory / f"photo{name}.avi"
        _write_video(path, cv2.imread(str(PHOTOS / f"{name}.jpg")), frames=10, width=480)
        paths.append(path)
    return paths


@pytest.fixture(scope="session")
def cli_video_lines(videos: List[Path], tmp_path_factory: pytest.TempPathFactory) -> Dict[Path, List[Dict]]:
    """The C++ CLI's JSON lines for each video, all from one run (one tracker, reset between videos)."""
    out = tmp_path_factory.mktemp("cli_videos")
    run_cli("--out", str(out), "--no-overlay", *map(str, videos))
    return {video: read_json_lines(out / f"{video.stem}.jsonl") for video in videos}
