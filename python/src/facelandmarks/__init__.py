"""Face landmarks for numpy images.

    import cv2, facelandmarks
    with facelandmarks.FaceTracker(max_faces=2) as tracker:
        for face in tracker.process(cv2.imread("photo.jpg")):
            print(face.id, face.score, face.points.shape, face.groups["lips"].shape)

- :class:`FaceTracker` follows faces through a video (ids, 478 points, nine region groups, the
  crop and the head's pose per face), over the C library libfacetracker.
- :func:`landmarks` gives the faces of one still image.
- :mod:`facelandmarks.exports` wraps the three still-image exports of libfacelandmarks and their
  record, for those who need the record itself.
- ``python -m facelandmarks PHOTO|VIDEO ...`` runs the command-line tool that comes with the
  package (the JSON and overlay files of facelandmarks_cli; ``--help`` lists its options).

The C libraries are inside the package (facelandmarks/_native) and loaded from there.
"""
from __future__ import annotations

from . import exports
from .errors import FaceLandmarksError
from .tracker import REGION_NAMES, Crop, Face, FaceTracker, Pose, landmarks, region_indices

__version__ = "0.1.0"
__all__ = ["FaceTracker", "Face", "Crop", "Pose", "FaceLandmarksError", "REGION_NAMES", "landmarks",
           "region_indices", "exports"]
