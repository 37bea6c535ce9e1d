"""How a numpy image reaches the C side: its address, size, row stride and pixel format.

OpenCV gives images as H x W x 3 (BGR) or H x W x 4 (BGRA) uint8 arrays. The C side reads rows at
any distance from each other, in either order, as long as the pixels within a row are packed; a
view that keeps that (a crop, every other row, rows upside down) is handed over as it is. Any other
layout is copied once into a packed array.
"""
from __future__ import annotations

import ctypes
from typing import Tuple

import numpy as np

from ._c_interface import (FT_PIXEL_BGR, FT_PIXEL_BGRA, FT_PIXEL_RGB, FT_PIXEL_RGBA, FT_ROWS_BOTTOM_UP,
                           FT_ROWS_TOP_DOWN)

_UINT8 = np.dtype(np.uint8)  # numpy's one descriptor of native uint8: compared by identity
_BYTE = ctypes.c_uint8
_addressof = ctypes.addressof
_FORMATS = {(3, False): FT_PIXEL_BGR, (4, False): FT_PIXEL_BGRA, (3, True): FT_PIXEL_RGB, (4, True): FT_PIXEL_RGBA}


def check_image(frame: object) -> np.ndarray:
    """The frame as a uint8 H x W x 3 or H x W x 4 array, or TypeError / ValueError saying what is wrong."""
    if not isinstance(frame, np.ndarray):
        raise TypeError(f"the frame must be a numpy array (H x W x 3 or 4, uint8), not {type(frame).__name__}"
                        + (" (cv2.imread gives None for a file it cannot read)" if frame is None else ""))
    if frame.dtype != np.uint8:
        raise TypeError(f"the frame must be uint8 (8 bits per channel), not {frame.dtype}; "
                        "convert it first, e.g. with frame.astype(numpy.uint8) or cv2.convertScaleAbs")
    if frame.ndim != 3 or frame.shape[2] not in (3, 4):
        raise ValueError(f"the frame must be H x W x 3 (BGR, or RGB with rgb=True) or H x W x 4 (BGRA / RGBA), "
                         f"not shape {frame.shape}; a gray image needs cv2.cvtColor(frame, cv2.COLOR_GRAY2BGR)")
    if frame.shape[0] == 0 or frame.shape[1] == 0:
        raise ValueError(f"the frame is empty ({frame.shape[1]} x {frame.shape[0]} pixels)")
    return frame


def frame_layout(frame: np.ndarray, rgb: bool) -> Tuple[np.ndarray, int, int, int, int, int, int]:
    """(array to keep alive during the call, address of the first row in memory, width, height,
    row stride in bytes, pixel format, row order) for a frame; TypeError / ValueError as
    check_image for what is no such image."""
    # The common case in as few steps as it takes: this runs once per frame, right after the
    # previous frame's network passes have pushed Python's own memory out of the caches.
    if type(frame) is not np.ndarray or frame.dtype is not _UINT8 or frame.ndim != 3:
        check_image(frame)
    height, width, channels = frame.shape
    if height == 0 or width == 0 or (channels != 3 and channels != 4):
        check_image(frame)
    row_step, pixel_step, channel_step = frame.strides
    if channel_step != 1 or pixel_step != channels or abs(row_step) < width * channels:
        frame = np.ascontiguousarray(frame)
        row_step = frame.strides[0]
    try:
        # ctypes reads the address through the buffer protocol in C; numpy's .ctypes.data runs
        # Python code, which costs tens of microseconds when it is not in the caches.
        address = _addressof(_BYTE.from_buffer(frame))  # type: ignore[arg-type]  # numpy arrays are buffers
    except (TypeError, ValueError, BufferError):  # read-only, or rows apart: no plain buffer
        address = frame.ctypes.data
    if row_step > 0:
        return frame, address, width, height, row_step, _FORMATS[channels, rgb], FT_ROWS_TOP_DOWN
    # The picture's top row lies last in memory: hand over the bottom row first.
    return frame, address + row_step * (height - 1), width, height, -row_step, _FORMATS[channels, rgb], FT_ROWS_BOTTOM_UP
