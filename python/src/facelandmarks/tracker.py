"""Faces followed through a video: FaceTracker over libfacetracker's C interface."""
from __future__ import annotations

import ctypes
import numbers
import operator
import threading
import time
from typing import Any, Dict, List, NamedTuple, Optional, Tuple

import numpy as np

from . import _c_interface as c
from . import _frame_call
from .errors import FaceLandmarksError
from .frames import packed_frame

_track = _frame_call.track

#: The nine region groups, in the order of the C interface's FtRegion.
REGION_NAMES: Tuple[str, ...] = ("contour", "left_brow", "right_brow", "left_eye", "right_eye", "left_eye_area",
                                 "right_eye_area", "nose", "lips")

_region_indices: Optional[Dict[str, np.ndarray]] = None


def region_indices() -> Dict[str, np.ndarray]:
    """The point numbers of each region group, by name (read-only int32 arrays from ft_region_indices)."""
    global _region_indices
    if _region_indices is None:
        library = c.tracker_library()
        tables = {}
        for number, name in enumerate(REGION_NAMES):
            indices = ctypes.POINTER(ctypes.c_int32)()
            count = ctypes.c_int32()
            status = library.ft_region_indices(number, ctypes.byref(indices), ctypes.byref(count))
            if status != c.FT_OK:
                raise _status_error(library, None, status)
            table = np.ctypeslib.as_array(indices, shape=(count.value,)).copy()
            table.flags.writeable = False
            tables[name] = table
        _region_indices = tables
    return _region_indices


class Crop(NamedTuple):
    """The square the face-mesh network saw, in frame pixels; turned by rotation_degrees from the
    frame's x axis towards its y axis (clockwise on screen)."""

    center_x: float
    center_y: float
    size: float
    rotation_degrees: float


class Pose(NamedTuple):
    """The head's pose: matrix (4 x 4 float32, row-major) takes the canonical face (centimetres)
    into camera space (z negative in front of the camera); the angles are in degrees."""

    matrix: np.ndarray
    yaw: float
    pitch: float
    roll: float


class Face:
    """One face of a frame.

    Attributes: ``id`` (kept while the face is tracked, never reused by the tracker), ``score``
    (face presence, 0..1), ``crop`` (:class:`Crop`), ``points`` (478 x 3 float32: x, y in pixels of
    the frame as handed over, z in the scale of x; 0..467 mesh, 468..472 left iris, 473..477 right
    iris), ``pose`` (:class:`Pose`, or None when the tracker has no pose for this face) and
    ``metric_points`` (468 x 3 float32 in centimetres of the canonical face, or None unless the
    tracker was made with metric_points=True). ``points`` and ``metric_points`` are views of the
    frame's result buffer, which belongs to this frame alone; ``groups`` are copies made on first use.
    """

    __slots__ = ("id", "score", "crop", "points", "pose", "metric_points", "_groups")

    def __init__(self, id: int, score: float, crop: Crop, points: np.ndarray, pose: Optional[Pose],
                 metric_points: Optional[np.ndarray]) -> None:
        self.id = id
        self.score = score
        self.crop = crop
        self.points = points
        self.pose = pose
        self.metric_points = metric_points
        self._groups: Optional[Dict[str, np.ndarray]] = None

    @property
    def groups(self) -> Dict[str, np.ndarray]:
        """The nine region groups by name (see REGION_NAMES), each an N x 3 float32 copy of its points."""
        if self._groups is None:
            self._groups = {name: self.points[table] for name, table in region_indices().items()}
        return self._groups

    def __repr__(self) -> str:
        return f"Face(id={self.id}, score={self.score:.3f}, crop={tuple(round(v, 1) for v in self.crop)})"


def _status_error(library: ctypes.CDLL, handle: Optional[int], status: int) -> FaceLandmarksError:
    text = library.ft_tracker_last_error(handle) or library.ft_status_message(status) or b""
    return FaceLandmarksError(text.decode("utf-8", "replace"), status, c.STATUS_NAMES.get(status))


def _option_refused(message: str) -> FaceLandmarksError:
    return FaceLandmarksError(message, c.FT_ERROR_BAD_OPTIONS, c.STATUS_NAMES[c.FT_ERROR_BAD_OPTIONS])


def _whole_option(name: str, value: Any, low: int, high: int) -> int:
    """An integer option (a flag: 0..1) as the C field takes it. The range is the library's to check,
    except for a number the 32-bit field cannot hold: ctypes would keep its low bits, which may look
    like a valid value."""
    if isinstance(value, (bool, np.bool_)):
        return int(value)
    try:
        number = operator.index(value)
    except TypeError:
        raise TypeError(f"{name}: value {value!r} is not an integer") from None
    if not -2**31 <= number < 2**31:
        raise _option_refused(f"{name}: value {number} not in range {low} to {high}")
    return number


def _real_option(name: str, value: Any) -> float:
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (numbers.Real, np.floating)):
        raise TypeError(f"{name}: value {value!r} is not a number")
    return float(value)


#: The integer options and the range of each (the library's own).
_WHOLE_OPTIONS = {"max_faces": (1, c.FT_MAX_FACES), "detection_interval": (1, 2**31 - 1), "smoothing": (0, 1),
                  "still_images": (0, 1), "pose": (0, 1), "metric_points": (0, 1), "rotated_detection": (0, 1)}
_REAL_OPTIONS = ("presence_threshold", "same_face_iou", "smoothing_min_cutoff", "smoothing_beta",
                 "smoothing_derivative_cutoff", "vertical_fov_degrees", "cut_threshold")


class FaceTracker:
    """Follows up to max_faces faces from one frame to the next (libfacetracker).

    A tracker is usable from the thread that created it, and only from there: calls from another
    thread raise FaceLandmarksError. Trackers on different threads or processes run independently.
    Close it with close() or a ``with`` block; a closed tracker raises FaceLandmarksError.

    Options left at None keep the library's defaults: ``detection_interval`` (10: the detector runs
    on at most every n-th frame while fewer than max_faces faces are tracked), ``presence_threshold``
    (0.5), ``same_face_iou`` (0.5), ``rotated_detection`` (True: also look at the frame turned by
    quarter turns), the One Euro filter's ``smoothing_min_cutoff``, ``smoothing_beta`` and
    ``smoothing_derivative_cutoff``, ``vertical_fov_degrees`` (63, the camera of the pose), and
    ``cut_threshold`` (0.15: a frame whose small thumbnail differs from the previous frame's by more
    than this, 0..1, starts a new shot, where every face gets a new id; 1 never).
    ``still_images=True`` handles every frame without history (photos). A value out of its range
    raises FaceLandmarksError (status_name "FT_ERROR_BAD_OPTIONS") whose message names the option,
    the value and the range, e.g. "max_faces: value 0 not in range 1 to 16"; a value of the wrong
    kind (a string, a float for an integer option) raises TypeError naming the option.
    """

    def __init__(self, max_faces: int = 1, smoothing: bool = True, *, still_images: bool = False, pose: bool = True,
                 metric_points: bool = False, detection_interval: Optional[int] = None,
                 presence_threshold: Optional[float] = None, same_face_iou: Optional[float] = None,
                 rotated_detection: Optional[bool] = None, smoothing_min_cutoff: Optional[float] = None,
                 smoothing_beta: Optional[float] = None, smoothing_derivative_cutoff: Optional[float] = None,
                 vertical_fov_degrees: Optional[float] = None, cut_threshold: Optional[float] = None) -> None:
        self._handle: Optional[int] = None
        self._busy = threading.Lock()
        library = c.tracker_library()
        options = c.FtOptions()
        library.ft_options_init(ctypes.byref(options), ctypes.sizeof(options))
        given: Dict[str, Any] = dict(
            max_faces=max_faces, smoothing=smoothing, still_images=still_images, pose=pose,
            metric_points=metric_points, detection_interval=detection_interval, rotated_detection=rotated_detection,
            presence_threshold=presence_threshold, same_face_iou=same_face_iou,
            smoothing_min_cutoff=smoothing_min_cutoff, smoothing_beta=smoothing_beta,
            smoothing_derivative_cutoff=smoothing_derivative_cutoff, vertical_fov_degrees=vertical_fov_degrees,
            cut_threshold=cut_threshold)
        for name, (low, high) in _WHOLE_OPTIONS.items():
            if given[name] is not None:
                setattr(options, name, _whole_option(name, given[name], low, high))
        for name in _REAL_OPTIONS:
            if given[name] is not None:
                setattr(options, name, _real_option(name, given[name]))
        handle = ctypes.c_void_p()
        status = library.ft_tracker_create(ctypes.byref(options), ctypes.byref(handle))
        if status != c.FT_OK:
            raise _status_error(library, None, status)
        self._library = library
        # Called from the package's C code, which makes the faces of a frame (see _frame_call.c).
        self._process_address = ctypes.cast(library.ft_tracker_process, ctypes.c_void_p).value
        self._handle = handle.value
        self._thread = threading.get_ident()
        self._capacity = options.max_faces
        self.max_faces: int = options.max_faces
        """The most faces one frame reports."""

    def _usable(self) -> int:
        if self._handle is None:
            raise FaceLandmarksError("the tracker is closed")
        if threading.get_ident() != self._thread:
            raise FaceLandmarksError("a tracker is used only by the thread that created it; make one per thread")
        return self._handle

    def process(self, frame: np.ndarray, timestamp: Optional[float] = None, *, rgb: bool = False,
                timestamp_us: Optional[int] = None) -> List[Face]:
        """Tracks one frame and returns its faces, the face tracked longest first.

        frame: uint8 H x W x 3 (BGR, as OpenCV gives it) or H x W x 4 (BGRA); rgb=True for RGB or
        RGBA. Any strides: a view whose pixels lie packed within its rows (a crop, every n-th row,
        rows reversed) is read where it lies; any other layout is copied once. The frame is only
        read, so a read-only array is fine.
        timestamp: the frame's time in seconds (timestamp_us: in microseconds instead), never
        earlier than the previous frame's; None takes the monotonic clock's time now.
        Raises TypeError / ValueError for a frame that is no such image and FaceLandmarksError with
        the library's message for what the library refuses (a timestamp going backwards, ...).
        """
        if timestamp_us is None:
            timestamp_us = round((time.monotonic() if timestamp is None else timestamp) * 1e6)
        try:
            with self._busy:  # close() from another thread waits for the call instead of freeing under it
                faces = _track(self._process_address, self._handle, self._thread, self._capacity, frame, rgb,
                               timestamp_us)
                if faces is None:  # closed, another thread's, or a frame to check or copy first
                    self._usable()
                    faces = _track(self._process_address, self._handle, self._thread, self._capacity,
                                   packed_frame(frame), rgb, timestamp_us)
                    if faces is None:
                        raise ValueError(f"the frame is too large ({frame.shape[1]} x {frame.shape[0]} pixels)")
        except OverflowError:
            raise ValueError(f"the timestamp {timestamp_us} microseconds is out of range") from None
        if faces.__class__ is not list:
            raise _status_error(self._library, self._handle, faces)
        return faces

    def reset(self) -> None:
        """Forgets every tracked face and the timestamps (a cut in the video); ids go on counting."""
        self._usable()
        with self._busy:
            handle = self._usable()
            status = self._library.ft_tracker_reset(handle)
        if status != c.FT_OK:
            raise _status_error(self._library, handle, status)

    def close(self) -> None:
        """Releases the tracker and its networks; later calls raise FaceLandmarksError. Closing twice
        is fine, and so is closing from another thread (it waits for a frame in progress)."""
        with self._busy:
            handle, self._handle = self._handle, None
            if handle is not None:
                self._library.ft_tracker_destroy(handle)

    @property
    def closed(self) -> bool:
        """Whether close() was called."""
        return self._handle is None

    def __enter__(self) -> "FaceTracker":
        return self

    def __exit__(self, *exception: object) -> None:
        self.close()

    def __del__(self) -> None:
        if getattr(self, "_busy", None) is not None:
            self.close()


_frame_call.set_types(Face, Crop, Pose)

_still_trackers = threading.local()


def landmarks(frame: np.ndarray, *, rgb: bool = False, max_faces: int = 1) -> List[Face]:
    """The faces of one still image, the most prominent first (up to max_faces, at most 16).

    A tracker made with still_images=True, kept per thread and per max_faces, handles the image
    without any history, so the same image always gives the same faces. The frame is taken as
    FaceTracker.process takes it (BGR or BGRA, rgb=True for RGB / RGBA, any strides).
    """
    trackers: Dict[int, FaceTracker] = _still_trackers.__dict__.setdefault("by_max_faces", {})
    tracker = trackers.get(max_faces)
    if tracker is None:
        tracker = trackers[max_faces] = FaceTracker(max_faces, smoothing=False, still_images=True)
    return tracker.process(frame, rgb=rgb, timestamp_us=0)
