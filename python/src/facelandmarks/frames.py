"""Which numpy images the tracker takes, and the copy for those it cannot read where they lie.

OpenCV gives images as H x W x 3 (BGR) or H x W x 4 (BGRA) uint8 arrays. The C side reads rows at
any distance from each other, in either order, as long as the pixels within a row are packed; the
package's C code (_frame_call.c) hands such an array over as it is. Everything else comes here:
what is no such image raises, any other layout is copied once into a packed array.
"""
from __future__ import annotations

import numpy as np


def check_image(frame: object) -> np.ndarray:
    """The frame as a uint8 H x W x 3 or H x W x 4 array, or TypeError / ValueError saying what is wrong."""
    if not isinstance(frame, np.ndarray):
        raise TypeError(f"the frame must be a numpy array (H x W x 3 or 4, uint8), not {type(frame).__name__}"
                        + (" (cv2.imread gives None for a file it cannot read)" if frame is None else ""))
    if frame.dtype != np.uint8:
        raise TypeError(f"the frame must be uint8 (8 bits per channel), not {frame.dtype}; {_conversion(frame.dtype)}")
    if frame.ndim != 3 or frame.shape[2] not in (3, 4):
        raise ValueError(f"the frame must be H x W x 3 (BGR, or RGB with rgb=True) or H x W x 4 (BGRA / RGBA), "
                         f"not shape {frame.shape}; a gray image needs cv2.cvtColor(frame, cv2.COLOR_GRAY2BGR)")
    if frame.shape[0] == 0 or frame.shape[1] == 0:
        raise ValueError(f"the frame is empty ({frame.shape[1]} x {frame.shape[0]} pixels)")
    return frame


def _conversion(dtype: np.dtype) -> str:
    # What to do depends on what the numbers mean, which the array does not say: a plain astype
    # turns an image of 0..1 values into zeros and ones, an almost black picture without faces.
    if np.issubdtype(dtype, np.floating):
        return ("convert it first: an image of values 0..1 (as float pipelines give) with "
                "(frame * 255).round().clip(0, 255).astype(numpy.uint8), one of values 0..255 with "
                "frame.round().clip(0, 255).astype(numpy.uint8)")
    if dtype == np.uint16:
        return "convert it first: a 16-bit image (values 0..65535) with (frame >> 8).astype(numpy.uint8)"
    return "convert it first, to values 0..255 as 8-bit images hold them, e.g. with cv2.convertScaleAbs"


#: The longest side the tracker takes (its frame sizes are signed 32-bit numbers).
MAX_SIDE = 2**31 - 1


def packed_frame(frame: object) -> np.ndarray:
    """The frame as an array whose pixels lie packed within its rows: the frame itself when they
    do, else a packed copy; TypeError / ValueError as check_image for what is no such image, and
    ValueError, before anything is copied, for a frame wider or taller than the tracker takes."""
    frame = check_image(frame)
    height, width, channels = frame.shape
    if width > MAX_SIDE or height > MAX_SIDE:
        raise ValueError(f"the frame is too large ({width} x {height} pixels): the tracker takes at most "
                         f"{MAX_SIDE} pixels a side")
    row_step, pixel_step, channel_step = frame.strides
    if channel_step != 1 or pixel_step != channels or abs(row_step) < width * channels:
        return np.ascontiguousarray(frame)
    return frame
