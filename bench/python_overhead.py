#!/usr/bin/python3
"""The Python package's cost per frame over the C call it makes, at 640 x 480.

    python_overhead.py [--frames N] [--photo PATH]      (run it with the venv's python, pinned:
                                                          taskset -c 3 venv/bin/python bench/python_overhead.py)

One tracker sees the same frame, a shared photo scaled to 640 x 480, over and over, in turn
through FaceTracker.process (the frame's checks and description, the result buffer, the Face
objects with their numpy views) and through a bare ctypes call of ft_tracker_process on the same
tracker with everything prepared once. On a still frame the C side does the same work either way
(one tracker: two trackers differ by tens of microseconds from where their memory lies). The pairs
alternate which goes first, and the median of the paired differences is taken, so that the
machine's drift cancels.

The package makes its C call from its own C code, not through ctypes, so the bare call's own
ctypes step (turning the Python arguments into C ones, letting go of the interpreter) is part of
what the difference takes away. That step is timed on its own, a ctypes call of the same function
that returns at once, and added back: python_overhead_us is the package's cost over the C work.

Every step is timed right after a tracked frame, as a host's frames run: the networks leave none of
the interpreter's, numpy's or ctypes' memory in the caches, and Python code that takes a few
microseconds in a loop of its own takes ten times that there. A figure timed in a warm loop says
nothing about a frame's cost, so there is none.

Ends with name=value lines: python_overhead_us, ctypes_call_us, c_call_us.
"""
from __future__ import annotations

import argparse
import ctypes
import statistics
import sys
import time
from pathlib import Path

import cv2
import numpy as np

import facelandmarks
from facelandmarks import _c_interface as c


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--frames", type=int, default=400)
    default_photo = Path(__file__).resolve().parents[2] / "shared" / "photos" / "5.jpg"
    parser.add_argument("--photo", default=str(default_photo))
    options = parser.parse_args()

    photo = cv2.imread(options.photo)
    if photo is None:
        print(f"cannot read {options.photo}", file=sys.stderr)
        return 1
    frame = cv2.resize(photo, (640, 480), interpolation=cv2.INTER_AREA)

    wrapped = facelandmarks.FaceTracker()
    library = c.tracker_library()
    process = library.ft_tracker_process
    handle = wrapped._handle
    described = c.FtFrame(frame.ctypes.data, 640, 480, frame.strides[0], c.FT_PIXEL_BGR, c.FT_ROWS_TOP_DOWN, 0)
    faces = (c.FtFace * 1)()
    count = ctypes.c_int32()
    described_address, faces_address, count_address = (ctypes.addressof(described), ctypes.addressof(faces),
                                                        ctypes.addressof(count))

    def bare(timestamp_us: int) -> float:
        start = time.perf_counter()
        described.timestamp_us = timestamp_us
        if process(handle, described_address, faces_address, 1, count_address) != 0 or count.value != 1:
            raise RuntimeError("the bare call found no face")
        return time.perf_counter() - start

    def through_package(timestamp_us: int) -> float:
        start = time.perf_counter()
        (face,) = wrapped.process(frame, timestamp_us=timestamp_us)
        face.points
        return time.perf_counter() - start

    def ctypes_step() -> float:  # the same call with no tracker: the library returns at once
        start = time.perf_counter()
        if process(None, described_address, faces_address, 1, count_address) != 1:  # FT_ERROR_NULL_ARGUMENT
            raise RuntimeError("a call without a tracker did not fail")
        return time.perf_counter() - start

    for n in range(0, 40, 2):  # warm-up: networks, caches, tracking state
        bare(n * 33333)
        through_package((n + 1) * 33333)
    differences, c_calls = [], []
    for n in range(40, 40 + 2 * options.frames, 2):
        if n % 4:
            a = bare(n * 33333)
            b = through_package((n + 1) * 33333)
        else:
            b = through_package(n * 33333)
            a = bare((n + 1) * 33333)
        differences.append(b - a)
        c_calls.append(a)
    ctypes_steps = []
    timestamp_us = (40 + 2 * options.frames) * 33333
    for n in range(options.frames):  # each right after a frame, as the bare call runs
        bare(timestamp_us + n * 33333)
        ctypes_steps.append(ctypes_step())
    wrapped.close()

    ctypes_us = statistics.median(ctypes_steps) * 1e6
    print(f"frames={options.frames} (640x480, interleaved with a bare ctypes call)")
    print(f"python_overhead_us={statistics.median(differences) * 1e6 + ctypes_us:.1f}")
    print(f"ctypes_call_us={ctypes_us:.1f}")
    print(f"c_call_us={statistics.median(c_calls) * 1e6:.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
