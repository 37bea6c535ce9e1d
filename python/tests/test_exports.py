"""The wrapper of the three still-image exports against the C++ CLI's output."""
from __future__ import annotations

import json
import os
import threading
import tracemalloc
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


def test_two_threads_calling_at_once_take_turns_and_get_the_records_of_one(photo, capfd) -> None:
    # Small frames keep the calls short: one with a face (the landmark pass runs), one without.
    small = np.ascontiguousarray(np.rot90(photo[::8, ::8], 2))
    frames = [small, np.full((48, 64, 4), 128, np.uint8)]

    def both_calls(frame: np.ndarray) -> tuple:
        pixel_result, pixel_record = exports.get_all_points_3d(frame)
        normalized_result, normalized_record = exports.get_normalized_points_3d(frame)
        return pixel_result, pixel_record.words.view(np.uint32).copy(), \
            np.float32(normalized_result).view(np.uint32), normalized_record.words.view(np.uint32).copy()

    alone = [both_calls(frame) for frame in frames]
    assert alone[0][0] == 0 and alone[0][1][exports.RECORD_SCORE] != 0  # a face in the first
    differing = []

    def calls(offset: int) -> None:
        for n in range(150):
            index = (n + offset) % len(frames)
            got = both_calls(frames[index])
            if not all(np.array_equal(a, b) for a, b in zip(got, alone[index])):
                differing.append((offset, n))

    threads = [threading.Thread(target=calls, args=(offset,)) for offset in (0, 1)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert differing == []
    # Each call put file descriptor 1 back (a call that saved another one's /dev/null would leave it
    # there): what is written to it now still arrives.
    capfd.readouterr()
    os.write(1, b"still here\n")
    assert capfd.readouterr().out == "still here\n"


def test_a_frame_too_large_is_refused_before_anything_is_copied() -> None:
    # A few bytes that numpy shows as 2^31 pixels (steps of 0): the packed copy would be 8 GiB.
    frame = np.broadcast_to(np.zeros((1, 1, 3), np.uint8), (2**15, 2**16, 3))
    tracemalloc.start()
    try:
        with pytest.raises(ValueError, match=r"too large .*\(65536 x 32768 pixels\).*width \* height \* 4"):
            exports.get_all_points_3d(frame)
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert peak < 2**20
