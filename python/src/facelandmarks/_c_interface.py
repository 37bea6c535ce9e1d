"""The C libraries inside the package, loaded with ctypes, and the tracker's structures.

The structures mirror api/facetracker.h field for field; ctypes lays them out by the platform's C
rules, so the offsets are the compiler's. The libraries are loaded from this package's _native
directory and from nowhere else.
"""
from __future__ import annotations

import ctypes
from pathlib import Path
from typing import Optional

NATIVE_DIR = Path(__file__).resolve().parent / "_native"
TRACKER_LIBRARY_PATH = NATIVE_DIR / "libfacetracker.so.0"
EXPORTS_LIBRARY_PATH = NATIVE_DIR / "libfacelandmarks.so.0"
CLI_PATH = NATIVE_DIR / "facelandmarks_cli"

FT_POINT_COUNT = 478
FT_METRIC_POINT_COUNT = 468
FT_MAX_FACES = 16
FT_OK = 0
FT_ERROR_BAD_OPTIONS = 2
FT_PIXEL_BGRA, FT_PIXEL_RGBA, FT_PIXEL_BGR, FT_PIXEL_RGB = 0, 1, 2, 3
FT_ROWS_TOP_DOWN, FT_ROWS_BOTTOM_UP = 0, 1
FT_REGION_COUNT = 9

STATUS_NAMES = {
    0: "FT_OK", 1: "FT_ERROR_NULL_ARGUMENT", 2: "FT_ERROR_BAD_OPTIONS", 3: "FT_ERROR_BAD_FRAME_SIZE",
    4: "FT_ERROR_BAD_STRIDE", 5: "FT_ERROR_BAD_PIXEL_FORMAT", 6: "FT_ERROR_TIMESTAMP",
    7: "FT_ERROR_NETWORK", 8: "FT_ERROR_INTERNAL", 9: "FT_ERROR_CAPACITY",
}


class FtFrame(ctypes.Structure):
    _fields_ = [
        ("pixels", ctypes.c_void_p),
        ("width", ctypes.c_int32),
        ("height", ctypes.c_int32),
        ("stride_bytes", ctypes.c_int64),
        ("pixel_format", ctypes.c_int32),
        ("row_order", ctypes.c_int32),
        ("timestamp_us", ctypes.c_int64),
    ]


class FtOptions(ctypes.Structure):
    _fields_ = [
        ("struct_size", ctypes.c_uint32),
        ("max_faces", ctypes.c_int32),
        ("detection_interval", ctypes.c_int32),
        ("presence_threshold", ctypes.c_float),
        ("same_face_iou", ctypes.c_float),
        ("still_images", ctypes.c_int32),
        ("rotated_detection", ctypes.c_int32),
        ("smoothing", ctypes.c_int32),
        ("smoothing_min_cutoff", ctypes.c_float),
        ("smoothing_beta", ctypes.c_float),
        ("smoothing_derivative_cutoff", ctypes.c_float),
        ("pose", ctypes.c_int32),
        ("metric_points", ctypes.c_int32),
        ("vertical_fov_degrees", ctypes.c_float),
        ("cut_threshold", ctypes.c_float),
    ]


class FtCrop(ctypes.Structure):
    _fields_ = [
        ("center_x", ctypes.c_float),
        ("center_y", ctypes.c_float),
        ("size", ctypes.c_float),
        ("rotation_degrees", ctypes.c_float),
    ]


class FtPose(ctypes.Structure):
    _fields_ = [
        ("valid", ctypes.c_int32),
        ("matrix", ctypes.c_float * 16),
        ("yaw_degrees", ctypes.c_float),
        ("pitch_degrees", ctypes.c_float),
        ("roll_degrees", ctypes.c_float),
    ]


class FtFace(ctypes.Structure):
    _fields_ = [
        ("id", ctypes.c_uint64),
        ("score", ctypes.c_float),
        ("crop", FtCrop),
        ("points", (ctypes.c_float * 3) * FT_POINT_COUNT),
        ("pose", FtPose),
        ("has_metric_points", ctypes.c_int32),
        ("metric_points", (ctypes.c_float * 3) * FT_METRIC_POINT_COUNT),
    ]


_tracker_library: Optional[ctypes.CDLL] = None


def tracker_library() -> ctypes.CDLL:
    """libfacetracker.so.0 from the package, with the prototypes of its functions (loaded once)."""
    global _tracker_library
    if _tracker_library is None:
        library = ctypes.CDLL(str(TRACKER_LIBRARY_PATH))
        status = ctypes.c_int
        # ft_options_init with the size of the struct declared here: ft_options_default by name is the
        # first version's, for programs built against that header.
        library.ft_options_init.argtypes = [ctypes.POINTER(FtOptions), ctypes.c_uint32]
        library.ft_options_init.restype = status
        library.ft_tracker_create.argtypes = [ctypes.POINTER(FtOptions), ctypes.POINTER(ctypes.c_void_p)]
        library.ft_tracker_create.restype = status
        # Plain addresses: the per-frame call then costs no pointer conversions.
        library.ft_tracker_process.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int32,
                                               ctypes.c_void_p]
        library.ft_tracker_process.restype = status
        library.ft_tracker_reset.argtypes = [ctypes.c_void_p]
        library.ft_tracker_reset.restype = status
        library.ft_tracker_destroy.argtypes = [ctypes.c_void_p]
        library.ft_tracker_destroy.restype = None
        library.ft_tracker_last_error.argtypes = [ctypes.c_void_p]
        library.ft_tracker_last_error.restype = ctypes.c_char_p
        library.ft_status_message.argtypes = [ctypes.c_int]
        library.ft_status_message.restype = ctypes.c_char_p
        library.ft_region_indices.argtypes = [ctypes.c_int, ctypes.POINTER(ctypes.POINTER(ctypes.c_int32)),
                                              ctypes.POINTER(ctypes.c_int32)]
        library.ft_region_indices.restype = status
        _tracker_library = library
    return _tracker_library


_exports_library: Optional[ctypes.CDLL] = None


def exports_library() -> ctypes.CDLL:
    """libfacelandmarks.so.0 from the package, with the prototypes of its three exports (loaded once)."""
    global _exports_library
    if _exports_library is None:
        library = ctypes.CDLL(str(EXPORTS_LIBRARY_PATH))
        library.Init.argtypes = [ctypes.c_char_p]
        library.Init.restype = None
        frame_arguments = [ctypes.c_void_p, ctypes.c_int32, ctypes.c_int32, ctypes.c_void_p]
        library.getAllPoints3d.argtypes = frame_arguments
        library.getAllPoints3d.restype = ctypes.c_int32
        library.getNomalizedPoints3d.argtypes = frame_arguments
        library.getNomalizedPoints3d.restype = ctypes.c_float
        _exports_library = library
    return _exports_library
