"""FaceTracker and landmarks() against the C++ CLI's output, over every pixel layout a host hands in."""
from __future__ import annotations

import json
import threading
import tracemalloc
from pathlib import Path

import cv2
import numpy as np
import pytest

import facelandmarks
from facelandmarks.frames import packed_frame
from conftest import read_json_lines, run_cli, same_bits


def assert_same_face(face: facelandmarks.Face, expected: dict) -> None:
    assert same_bits(face.points, expected["points"])
    assert same_bits(face.score, expected["score"])
    crop = expected["crop"]
    assert same_bits(list(face.crop), [crop["centerX"], crop["centerY"], crop["size"], crop["rotationDegrees"]])
    for name, cli_name in zip(facelandmarks.REGION_NAMES, ["contour", "leftBrow", "rightBrow", "leftEye", "rightEye",
                                                           "leftEyeArea", "rightEyeArea", "nose", "lips"]):
        assert same_bits(face.groups[name], expected["groups"][cli_name]), name
    if expected["pose"] is None:
        assert face.pose is None
    else:
        pose = expected["pose"]
        assert same_bits(face.pose.matrix, np.reshape(pose["matrix"], (4, 4)))
        assert same_bits([face.pose.yaw, face.pose.pitch, face.pose.roll],
                         [pose["yawDegrees"], pose["pitchDegrees"], pose["rollDegrees"]])


@pytest.mark.parametrize("photo_name, max_faces", [("5.jpg", 1), ("1.jpg", 4)])
def test_still_image_equals_the_cli_bit_for_bit(photo_name: str, max_faces: int, tmp_path: Path) -> None:
    path = Path(facelandmarks.__file__).parent  # only to show which package runs, on failure
    from conftest import PHOTOS
    image_path = PHOTOS / photo_name
    run_cli("--engine", "tracker", "--max-faces", str(max_faces), "--no-overlay", "--out", str(tmp_path),
            str(image_path))
    expected = json.loads((tmp_path / f"{image_path.stem}.json").read_text())
    faces = facelandmarks.landmarks(cv2.imread(str(image_path)), max_faces=max_faces)
    assert len(faces) == len(expected["faces"]) >= 1, path
    for face, expected_face in zip(faces, expected["faces"]):
        assert face.points.dtype == np.float32 and face.points.shape == (478, 3)
        assert_same_face(face, expected_face)


def test_video_with_timestamps_equals_the_cli_bit_for_bit(videos, cli_video_lines) -> None:
    # One tracker over all videos, reset between them, as the CLI runs its inputs: smoothing,
    # crops from the previous frame and ids must all come out the same.
    with facelandmarks.FaceTracker() as tracker:
        for video in videos:
            tracker.reset()
            capture = cv2.VideoCapture(str(video))
            expected_lines = cli_video_lines[video]
            for expected in expected_lines:
                ok, image = capture.read()
                assert ok
                faces = tracker.process(image, timestamp_us=expected["timestampUs"])
                assert [face.id for face in faces] == [face["id"] for face in expected["faces"]]
                for face, expected_face in zip(faces, expected["faces"]):
                    assert_same_face(face, expected_face)
            assert not capture.read()[0]
            assert len(expected_lines) == 10


def test_still_sequence_keeps_one_id_and_reset_starts_a_new_one(photo) -> None:
    with facelandmarks.FaceTracker() as tracker:
        ids = [[face.id for face in tracker.process(photo, n / 30)] for n in range(12)]
        assert ids == [ids[0]] * 12 and len(ids[0]) == 1
        tracker.reset()
        (after,) = tracker.process(photo, 0.0)
        assert after.id > ids[0][0]  # never reused


def test_a_change_of_shot_gives_a_new_id_unless_cut_threshold_is_1(photo) -> None:
    # The same face, the picture suddenly much darker: a cut by the default threshold, none at 1.
    darker = (photo // 3).astype(np.uint8)
    for threshold, new_id in [(None, True), (1.0, False)]:
        with facelandmarks.FaceTracker(cut_threshold=threshold) as tracker:
            (before,) = [tracker.process(photo, n / 30) for n in range(3)][-1]
            after = tracker.process(darker, 3 / 30)
            assert len(after) == 1
            assert (after[0].id != before.id) == new_id, threshold


@pytest.fixture(scope="module")
def upright(photo) -> np.ndarray:
    (face,) = facelandmarks.landmarks(photo)
    return face.points.copy()


PIXEL_LAYOUTS = {
    "BGR, read-only": (lambda p: p, False),
    "BGRA": (lambda p: cv2.cvtColor(p, cv2.COLOR_BGR2BGRA), False),
    "RGB with the flag": (lambda p: cv2.cvtColor(p, cv2.COLOR_BGR2RGB), True),
    "RGBA with the flag": (lambda p: cv2.cvtColor(p, cv2.COLOR_BGR2RGBA), True),
    "RGB as a reversed-channel view": (lambda p: p[..., ::-1], True),
    "BGR of a BGRA image's first three channels": (lambda p: cv2.cvtColor(p, cv2.COLOR_BGR2BGRA)[..., :3], False),
}


@pytest.mark.parametrize("layout", PIXEL_LAYOUTS)
def test_every_pixel_layout_gives_the_same_points(layout: str, photo, upright) -> None:
    make, rgb = PIXEL_LAYOUTS[layout]
    (face,) = facelandmarks.landmarks(make(photo), rgb=rgb)
    assert same_bits(face.points, upright)


VIEWS = {
    "a crop": lambda p: p[40:700, 100:900],
    "every other row": lambda p: p[::2],
    "rows upside down": lambda p: p[::-1],
    "a crop of rows upside down": lambda p: p[700:40:-1, 100:900],
}


@pytest.fixture
def copies(monkeypatch) -> list:
    """The frames the package handed to its Python fallback (checks and copy) instead of reading them in place."""
    handed: list = []

    def recording(frame: object) -> np.ndarray:
        handed.append(frame)
        return packed_frame(frame)

    monkeypatch.setattr(facelandmarks.tracker, "packed_frame", recording)
    return handed


@pytest.mark.parametrize("view", VIEWS)
def test_views_with_packed_rows_are_read_in_place(view: str, photo, copies) -> None:
    frame = VIEWS[view](photo)
    assert not frame.flags.c_contiguous
    (in_place,) = facelandmarks.landmarks(frame)
    assert copies == []
    (copied,) = facelandmarks.landmarks(np.ascontiguousarray(frame))
    assert same_bits(in_place.points, copied.points)


def test_an_array_without_packed_pixels_is_copied_once(photo, upright, copies) -> None:
    frame = np.asfortranarray(photo)  # channel planes: what a column-major producer hands over
    (face,) = facelandmarks.landmarks(frame)
    assert same_bits(face.points, upright)
    assert len(copies) == 1 and copies[0] is frame
    copy = packed_frame(frame)
    assert copy is not frame and copy.flags.c_contiguous


BAD_FRAMES = {
    # The hint must fit what the numbers mean: astype alone turns an image of 0..1 into zeros.
    "float pixels": (np.zeros((48, 64, 3), np.float32), TypeError, r"uint8.* 0\.\.1 .*frame \* 255\).*0\.\.255"),
    "16-bit pixels": (np.zeros((48, 64, 3), np.uint16), TypeError, r"uint8.*0\.\.65535.*>> 8"),
    "gray": (np.zeros((48, 64), np.uint8), ValueError, "H x W x 3"),
    "two channels": (np.zeros((48, 64, 2), np.uint8), ValueError, "H x W x 3"),
    "None (what cv2.imread gives for a missing file)": (None, TypeError, "cv2.imread"),
    "a list": ([[[0, 0, 0]]], TypeError, "numpy array"),
    "empty": (np.zeros((0, 0, 3), np.uint8), ValueError, "empty"),
    "no columns": (np.zeros((10, 0, 4), np.uint8), ValueError, "empty"),
}


@pytest.mark.parametrize("case", BAD_FRAMES)
def test_frames_that_are_no_image_raise_a_clear_exception(case: str) -> None:
    frame, exception, words = BAD_FRAMES[case]
    with facelandmarks.FaceTracker() as tracker:
        with pytest.raises(exception, match=words):
            tracker.process(frame, 0.0)
        assert tracker.process(np.zeros((48, 64, 3), np.uint8), 0.0) == []  # still usable


def test_library_errors_carry_the_library_message(photo) -> None:
    with facelandmarks.FaceTracker() as tracker:
        tracker.process(photo, timestamp_us=1000)
        with pytest.raises(facelandmarks.FaceLandmarksError) as raised:
            tracker.process(photo, timestamp_us=999)
        assert raised.value.status_name == "FT_ERROR_TIMESTAMP" and "timestamp" in str(raised.value).lower()
        assert len(tracker.process(photo, timestamp_us=2000)) == 1  # the failed call changed nothing
        tracker.process(photo, 0.5)  # seconds
        with pytest.raises(facelandmarks.FaceLandmarksError, match="(?i)timestamp"):
            tracker.process(photo, 0.4999)


REFUSED_OPTIONS = [
    ({"max_faces": 0}, "max_faces: value 0 not in range 1 to 16"),
    ({"max_faces": 17}, "max_faces: value 17 not in range 1 to 16"),
    ({"max_faces": 2**40}, "max_faces: value 1099511627776 not in range 1 to 16"),  # beyond the C field
    ({"detection_interval": 0}, "detection_interval: value 0 not in range 1 to 2147483647"),
    ({"detection_interval": -2**31 - 1}, "detection_interval: value -2147483649 not in range 1 to 2147483647"),
    ({"presence_threshold": 1.5}, "presence_threshold: value 1.5 not in range 0 to 1"),
    ({"same_face_iou": -0.5}, "same_face_iou: value -0.5 not in range 0 to 1"),
    ({"smoothing": 2}, "smoothing: value 2 not in range 0 to 1"),
    ({"still_images": -1}, "still_images: value -1 not in range 0 to 1"),
    ({"rotated_detection": 2**33}, "rotated_detection: value 8589934592 not in range 0 to 1"),
    ({"pose": 5}, "pose: value 5 not in range 0 to 1"),
    ({"smoothing_min_cutoff": 0.0}, "smoothing_min_cutoff: value 0 is not a finite number above 0"),
    ({"smoothing_beta": -1}, "smoothing_beta: value -1 is not a finite number of at least 0"),
    ({"smoothing_derivative_cutoff": float("inf")}, "smoothing_derivative_cutoff: value inf is not a finite number above 0"),
    ({"vertical_fov_degrees": 180.0}, "vertical_fov_degrees: value 180 not in range 0 to 180 (both excluded)"),
    ({"metric_points": True, "pose": False}, "metric_points: value 1 needs pose 1"),
    ({"cut_threshold": 1.5}, "cut_threshold: value 1.5 not in range 0 to 1"),
]


@pytest.mark.parametrize("options, message", REFUSED_OPTIONS)
def test_an_option_out_of_range_is_named_with_its_value_and_range(options: dict, message: str) -> None:
    with pytest.raises(facelandmarks.FaceLandmarksError) as raised:
        facelandmarks.FaceTracker(**options)
    assert str(raised.value) == message
    assert raised.value.status_name == "FT_ERROR_BAD_OPTIONS"


@pytest.mark.parametrize("options", [{"max_faces": "2"}, {"detection_interval": 2.5}, {"pose": "yes"},
                                     {"presence_threshold": "high"}, {"smoothing_beta": True}])
def test_an_option_of_the_wrong_kind_is_named(options: dict) -> None:
    (name,) = options
    with pytest.raises(TypeError, match=f"^{name}: value "):
        facelandmarks.FaceTracker(**options)


def test_a_closed_tracker_raises(photo) -> None:
    tracker = facelandmarks.FaceTracker()
    with tracker:
        assert not tracker.closed
    assert tracker.closed
    for call in (lambda: tracker.process(photo, 0.0), tracker.reset):
        with pytest.raises(facelandmarks.FaceLandmarksError, match="closed"):
            call()
    tracker.close()  # twice is fine


def test_closing_from_another_thread_while_frames_run_raises_instead_of_crashing(photo) -> None:
    made, outcome = threading.Event(), []
    holder = []

    def frames() -> None:
        tracker = facelandmarks.FaceTracker()
        holder.append(tracker)
        made.set()
        try:
            # Frames until the close stops them: a fixed count could end before the close on a
            # loaded machine, with nothing left to raise.
            for n in range(10**7):
                tracker.process(photo, n / 30)
        except facelandmarks.FaceLandmarksError as error:
            outcome.append(str(error))

    thread = threading.Thread(target=frames)
    thread.start()
    made.wait()
    threading.Event().wait(0.05)  # the owner thread is at work: close in the middle of it
    holder[0].close()
    thread.join()
    assert outcome == ["the tracker is closed"]


def test_a_tracker_is_used_from_the_thread_that_made_it(photo) -> None:
    with facelandmarks.FaceTracker() as tracker:
        raised = []

        def other_thread() -> None:
            try:
                tracker.process(photo, 0.0)
            except facelandmarks.FaceLandmarksError as error:
                raised.append(error)

        thread = threading.Thread(target=other_thread)
        thread.start()
        thread.join()
        assert len(raised) == 1 and "thread" in str(raised[0])
        assert len(tracker.process(photo, 0.0)) == 1


def test_trackers_on_two_threads_run_at_once_and_alike(photo) -> None:
    # The C call lets go of the interpreter, so two threads track at the same time; each tracker
    # must keep to its own state.
    results = {}

    def track(name: str) -> None:
        with facelandmarks.FaceTracker(smoothing=False) as tracker:
            results[name] = [tracker.process(photo, n / 30)[0].points.copy() for n in range(4)]

    threads = [threading.Thread(target=track, args=(name,)) for name in ("a", "b")]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert all(same_bits(a, b) for a, b in zip(results["a"], results["b"])) and len(results["b"]) == 4
    with facelandmarks.FaceTracker(smoothing=False) as tracker:  # and as on one thread alone
        assert all(same_bits(tracker.process(photo, n / 30)[0].points, results["a"][n]) for n in range(4))


def test_faces_of_a_frame_stay_as_they_were_after_the_next_frame(photo, upright) -> None:
    with facelandmarks.FaceTracker(smoothing=False) as tracker:
        (first,) = tracker.process(photo, 0.0)
        kept = first.points.copy()
        # The arrays alone keep the frame's results: nothing else of it is held.
        (second,) = tracker.process(photo, 0.1)
        points, matrix = second.points, second.pose.matrix if second.pose else None
        points_kept, matrix_kept = points.copy(), None if matrix is None else matrix.copy()
        del second
        for n in range(3):
            tracker.process(cv2.flip(photo, 1), 0.2 + n / 10)
        assert same_bits(first.points, kept)
        assert same_bits(points, points_kept)
        assert matrix is None or same_bits(matrix, matrix_kept)


def test_a_frame_too_large_is_refused_before_anything_is_copied() -> None:
    # A few bytes that numpy shows as 1 x 2^31 pixels (a step of 0): a copy would be 6 GiB.
    frame = np.broadcast_to(np.zeros((1, 1, 3), np.uint8), (1, 2**31, 3))
    with facelandmarks.FaceTracker() as tracker:
        tracemalloc.start()
        try:
            with pytest.raises(ValueError, match=r"too large \(2147483648 x 1 pixels\).*2147483647 pixels a side"):
                tracker.process(frame, 0.0)
            peak = tracemalloc.get_traced_memory()[1]
        finally:
            tracemalloc.stop()
        assert peak < 2**20
        assert tracker.process(np.zeros((48, 64, 3), np.uint8), 0.0) == []  # still usable


def test_a_timestamp_beyond_64_bits_raises_and_the_tracker_goes_on(photo) -> None:
    with facelandmarks.FaceTracker() as tracker:
        with pytest.raises(ValueError, match="out of range"):
            tracker.process(photo, timestamp_us=2**63)
        assert len(tracker.process(photo, timestamp_us=0)) == 1


def test_region_tables_match_the_exports_record_groups() -> None:
    # Two libraries, two tables of the same groups: the counts must agree, in the same order.
    tables = facelandmarks.region_indices()
    assert list(tables) == list(facelandmarks.REGION_NAMES) == list(facelandmarks.exports.RECORD_GROUPS)
    for name, (_, count) in facelandmarks.exports.RECORD_GROUPS.items():
        assert tables[name].shape == (count,) and tables[name].min() >= 0 and tables[name].max() < 478


def test_metric_points_when_asked_for(photo) -> None:
    with facelandmarks.FaceTracker(metric_points=True) as tracker:
        (face,) = tracker.process(photo, 0.0)
    if face.pose is None:
        pytest.skip("this build of the tracker gives no pose yet")
    assert face.metric_points.shape == (468, 3) and face.metric_points.dtype == np.float32
