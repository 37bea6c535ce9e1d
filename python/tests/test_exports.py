"""The wrapper of the three still-image exports against the C++ CLI's output."""
from __future__ import annotations

import json
from pathlib import Path

import numpy as np
import pytest

from facelandmarks import exports
from conftest import run_cli, same_bits


@pytest.mark.parametrize("normalized", [False, True])
def test_record_equals_the_cli_bit_for_bit(normalized: bool, photo, photo_path: Path, tmp_path: Path) -> None:
    run_cli("--engine", "exports", "--upright", *(["--normalized"] if normalized else []), "--no-overlay",
            "--out", str(tmp_path), str(photo_path))
    (expected,) = json.loads((tmp_path / f"{photo_path.stem}.json").read_text())["faces"]
    turned = np.rot90(photo, 2)  # the library turns it back: the points are the photo's own
    if normalized:
        result, record = exports.get_normalized_points_3d(turned)
        assert same_bits(result, expected["score"])
        assert record.face_rect.tolist() == expected["faceRect"]
    else:
        result, record = exports.get_all_points_3d(turned)
        assert result == 0
    assert same_bits(record.score, expected["score"])
    assert same_bits(record.points, expected["points"])
    for name, cli_name in zip(exports.RECORD_GROUPS, ["contour", "leftBrow", "rightBrow", "leftEye", "rightEye",
                                                      "leftEyeArea", "rightEyeArea", "nose", "lips"]):
        assert same_bits(record.groups[name], expected["groups"][cli_name]), name


def test_the_pixel_lines_go_to_standard_output_only_when_asked(photo, capfd) -> None:
    turned = np.rot90(photo, 2)
    exports.get_all_points_3d(turned)
    assert capfd.readouterr().out == ""
    _, record = exports.get_all_points_3d(turned, quiet=False)
    lines = capfd.readouterr().out.splitlines()
    assert lines[0].startswith("faceRect is (") and len(lines) == 479
    assert [float(v) for v in lines[1].split("\t")] == pytest.approx(record.points[0].tolist(), abs=1e-6)


def test_without_a_face_only_the_documented_words_are_written() -> None:
    black = np.zeros((120, 160, 4), np.uint8)
    record = exports.Record(np.full(exports.RECORD_WORDS, 7.0, np.float32))
    assert exports.get_all_points_3d(black, record)[0] == 0
    assert (record.words[:12] == 7.0).all() and (record.words[12:] == 0.0).all()
    record.words[:] = 7.0
    assert exports.get_normalized_points_3d(black, record)[0] == 7.0  # word 0 as the caller left it
    assert (record.words == 7.0).all()
