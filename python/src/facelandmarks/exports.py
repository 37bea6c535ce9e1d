"""The three still-image exports of libfacelandmarks, for those who need the record itself.

``Init``, ``getAllPoints3d`` and ``getNomalizedPoints3d`` (spelled so in the library) fill a
record of 2073 four-byte words that the caller owns; :class:`Record` holds one as a numpy float32
array and names its parts.

The 180-degree turn: the library turns every frame by 180 degrees before the networks see it and
reports every coordinate in that turned frame. To get coordinates of a photo as you see it, hand
over the photo turned by 180 degrees, e.g. ``get_all_points_3d(numpy.rot90(photo, 2))``: the
networks then see it upright and the points come out in the photo's own pixels. An upright photo
handed over as it is reaches the networks upside down.

Pixels are 4 bytes (bytes 2, 1, 0 reach the networks as red, green, blue: BGRA as OpenCV holds
it; byte 3 is ignored), rows packed. A BGR image gets the fourth byte added and any other layout
is copied once. Any thread may call; the library keeps one set of engines for the whole process,
so calls from several threads take turns (each waits for the one in progress). For video, and for
frames on several threads at once, FaceTracker is the better interface.
"""
from __future__ import annotations

import ctypes
import os
import threading
from typing import Dict, Optional, Tuple

import numpy as np

from . import _c_interface as c
from .errors import FaceLandmarksError
from .frames import check_image

RECORD_WORDS = 2073
RECORD_SCORE = 0
RECORD_FACE_RECT = 8
RECORD_POINTS = 12
POINT_COUNT = 478
#: (first word, point count) of each region group in the record, by the names of REGION_NAMES.
RECORD_GROUPS: Dict[str, Tuple[int, int]] = {
    "contour": (1446, 25), "left_brow": (1521, 9), "right_brow": (1548, 9), "left_eye": (1575, 21),
    "right_eye": (1638, 21), "left_eye_area": (1701, 30), "right_eye_area": (1791, 30), "nose": (1881, 24),
    "lips": (1953, 40),
}

_FAILURE = ("{call} failed: the library reports no reason; it fails when a network could not be loaded, when "
            "width * height * 4 does not fit in 32 bits, or for an internal failure (out of memory)")
#: The most pixels a frame of the exports may have: width * height * 4 must fit in a signed 32-bit integer.
MAX_PIXELS = (2**31 - 1) // 4


class Record:
    """One record of the exports: ``words`` is the float32 array of its 2073 words.

    ``score`` is word 0; ``face_rect`` the face square's x, y, width, height (int32 words 8..11,
    written by the normalised call only); ``points`` the 478 points (478 x 3, words 12..1445) and
    ``groups`` the nine groups (N x 3 each) as the library wrote them. All are views of ``words``.
    What a call leaves unchanged keeps what was there: a new Record starts at zero.
    """

    __slots__ = ("words",)

    def __init__(self, words: Optional[np.ndarray] = None) -> None:
        if words is None:
            words = np.zeros(RECORD_WORDS, np.float32)
        if words.dtype != np.float32 or words.shape != (RECORD_WORDS,) or not words.flags.c_contiguous \
                or not words.flags.writeable:
            raise ValueError(f"a record is a writable contiguous float32 array of {RECORD_WORDS} words")
        self.words = words

    @property
    def score(self) -> float:
        """The face score of the landmark pass (word 0)."""
        return float(self.words[RECORD_SCORE])

    @property
    def face_rect(self) -> np.ndarray:
        """x, y, width, height of the face square (int32 view of words 8..11)."""
        return self.words[RECORD_FACE_RECT:RECORD_FACE_RECT + 4].view(np.int32)

    @property
    def points(self) -> np.ndarray:
        """The 478 points, 478 x 3 float32 (view)."""
        return self.words[RECORD_POINTS:RECORD_POINTS + 3 * POINT_COUNT].reshape(POINT_COUNT, 3)

    @property
    def groups(self) -> Dict[str, np.ndarray]:
        """The nine region groups by name, N x 3 float32 views."""
        return {name: self.words[start:start + 3 * count].reshape(count, 3)
                for name, (start, count) in RECORD_GROUPS.items()}


# Held around every call into the library, with the redirection of file descriptor 1 around it. The
# library lets calls take turns by itself; this lock keeps two threads from swapping descriptor 1
# under each other (the second would save /dev/null and put it back as standard output for good).
_lock = threading.Lock()
_initialised = False


def init(argument: Optional[str] = None) -> None:
    """``Init``: creates the engines and loads both networks on the first call; later calls do nothing.

    The frame calls below call it themselves when it has not been called. It never fails visibly:
    when a network cannot be loaded, every frame call fails.
    """
    with _lock:
        _init_held(argument)


def _init_held(argument: Optional[str]) -> None:
    global _initialised
    c.exports_library().Init(None if argument is None else argument.encode())
    _initialised = True


def _packed_bgra(frame: np.ndarray) -> np.ndarray:
    frame = check_image(frame)
    height, width = frame.shape[:2]
    if height * width > MAX_PIXELS:  # before any copy: a view of a few bytes can describe gigabytes
        raise ValueError(f"the frame is too large for the exports ({width} x {height} pixels): width * height * 4 "
                         "must fit in a signed 32-bit integer")
    if frame.shape[2] == 3:
        packed = np.empty(frame.shape[:2] + (4,), np.uint8)
        packed[..., :3] = frame
        packed[..., 3] = 255
        return packed
    return np.ascontiguousarray(frame)


class _StandardOutputSilenced:
    """File descriptor 1 onto /dev/null around the pixel call, which prints one line per point."""

    def __enter__(self) -> None:
        import sys
        sys.stdout.flush()
        self._saved = os.dup(1)
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, 1)
        os.close(null)

    def __exit__(self, *exception: object) -> None:
        ctypes.CDLL(None).fflush(None)
        os.dup2(self._saved, 1)
        os.close(self._saved)


def _call(name: str, frame: np.ndarray, record: Optional[Record], quiet: bool) -> Tuple[float, Record]:
    pixels = _packed_bgra(frame)
    record = Record() if record is None else record
    height, width = pixels.shape[:2]
    function = getattr(c.exports_library(), name)
    with _lock:
        if not _initialised:
            _init_held(None)
        if quiet:
            with _StandardOutputSilenced():
                result = function(pixels.ctypes.data, width, height, record.words.ctypes.data)
        else:
            result = function(pixels.ctypes.data, width, height, record.words.ctypes.data)
    if result == -1:
        raise FaceLandmarksError(_FAILURE.format(call=name))
    return result, record


def get_all_points_3d(frame: np.ndarray, record: Optional[Record] = None, *,
                      quiet: bool = True) -> Tuple[int, Record]:
    """``getAllPoints3d``: the face score and the points in pixels of the turned frame.

    Returns (0, record). With a face, word 0 and the points and groups are written; without one
    the points and groups are 0 and word 0 stays as it was. record: a Record to fill (a new one by
    default). The library prints "faceRect is (...)" and 478 point lines on standard output;
    quiet=True (the default) sends them to /dev/null (file descriptor 1 is redirected around the
    call, so do not print from other threads meanwhile). Raises TypeError / ValueError for what is
    no such frame, or one too large (before anything is copied), and FaceLandmarksError when the
    call fails. Turn an upright photo by 180 degrees first to get its own coordinates (see the module).
    """
    result, record = _call("getAllPoints3d", frame, record, quiet)
    return int(result), record


def get_normalized_points_3d(frame: np.ndarray, record: Optional[Record] = None) -> Tuple[float, Record]:
    """``getNomalizedPoints3d``: the points relative to the face square, divided by the face-size distance.

    Returns (word 0 after the call, record). With a face, the score, the face square and the points
    and groups are written; without one nothing is written. Prints nothing. Raises TypeError /
    ValueError and FaceLandmarksError as get_all_points_3d. The coordinates refer to the frame turned by 180
    degrees (see the module).
    """
    return _call("getNomalizedPoints3d", frame, record, False)
