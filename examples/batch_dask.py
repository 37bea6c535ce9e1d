#!/usr/bin/python3
"""Many videos on a Dask cluster: one face tracker per video, one JSON lines file per video.

    batch_dask.py --out DIR [--workers N | --scheduler ADDRESS] [--max-faces N] VIDEO...

Without --scheduler it starts a LocalCluster of N worker processes (default 2) with one thread
each. With --scheduler it uses a running cluster whose workers have the facelandmarks package
installed and see the same file system. Every video becomes one task, which tracks its frames
with a tracker of its own (making one costs little next to a video's frames) and writes
DIR/<video>.jsonl: one JSON object per frame with the CLI's keys (source, frame, timestampUs,
width, height, faces with id, score, crop, points, pose), the numbers being exactly the tracker's
32-bit floats. So every video starts without history and its face ids count from 1, whichever
worker takes it and whatever that worker did before: a video's output does not depend on the
scheduling. At the end one line per video and a total go to standard output.

This is how a user who outgrows one process, or one machine, scales out: a tracker stays on the
thread that made it, and the task is the unit of work.
"""
from __future__ import annotations

import argparse
import json
import math
import os
import sys
from pathlib import Path
from typing import Any, Dict, List, Optional, Set

import cv2
import facelandmarks


def _frame_rate(capture: cv2.VideoCapture) -> float:
    # As the CLI: a container's implausible rate counts as 30 frames per second.
    reported = capture.get(cv2.CAP_PROP_FPS)
    return reported if math.isfinite(reported) and 0.1 < reported <= 1000 else 30.0


def _face_json(face: facelandmarks.Face) -> Dict[str, Any]:
    crop = face.crop
    pose = None
    if face.pose is not None:
        pose = {"matrix": face.pose.matrix.ravel().tolist(), "yawDegrees": face.pose.yaw,
                "pitchDegrees": face.pose.pitch, "rollDegrees": face.pose.roll}
    return {"id": face.id, "score": face.score,
            "crop": {"centerX": crop.center_x, "centerY": crop.center_y, "size": crop.size,
                     "rotationDegrees": crop.rotation_degrees},
            "points": face.points.tolist(), "pose": pose}


def track_video(video: str, out_dir: str, max_faces: int = 1) -> Dict[str, Any]:
    """Tracks every frame of `video` with a tracker of its own and writes OUT_DIR/<stem>.jsonl;
    returns a summary of the video."""
    capture = cv2.VideoCapture(video)
    if not capture.isOpened():
        raise OSError(f"cannot read the video {video}")
    fps = _frame_rate(capture)
    output = Path(out_dir) / (Path(video).stem + ".jsonl")
    frames = with_face = 0
    ids: Set[int] = set()
    with facelandmarks.FaceTracker(max_faces=max_faces) as tracker, open(output, "w") as lines:
        while True:
            ok, image = capture.read()
            if not ok:
                break
            # From the frame number, as the CLI does, so that timestamps never go back.
            timestamp_us = math.floor(frames * 1e6 / fps + 0.5)
            faces = tracker.process(image, timestamp_us=timestamp_us)
            frame = {"source": video, "frame": frames, "timestampUs": timestamp_us, "width": image.shape[1],
                     "height": image.shape[0], "faces": [_face_json(face) for face in faces]}
            lines.write(json.dumps(frame, separators=(",", ":")) + "\n")
            frames += 1
            with_face += bool(faces)
            ids.update(face.id for face in faces)
    capture.release()
    return {"video": video, "output": str(output), "frames": frames, "framesWithFace": with_face,
            "ids": len(ids), "worker": os.getpid()}


def run(videos: List[str], out_dir: str, client: Any, max_faces: int = 1) -> List[Dict[str, Any]]:
    """One task per video on the cluster behind `client`; the summaries in the order of `videos`."""
    os.makedirs(out_dir, exist_ok=True)
    # pure=False: the same video named twice is still tracked (and written) each time.
    futures = [client.submit(track_video, video, out_dir, max_faces, pure=False) for video in videos]
    return client.gather(futures)


def main(arguments: Optional[List[str]] = None) -> int:
    """The command line above."""
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("videos", nargs="+", metavar="VIDEO")
    parser.add_argument("--out", required=True, help="directory for the JSON lines files")
    parser.add_argument("--workers", type=int, default=2, help="worker processes of the local cluster")
    parser.add_argument("--scheduler", help="address of a running scheduler instead of a local cluster")
    parser.add_argument("--max-faces", type=int, default=1)
    options = parser.parse_args(arguments)

    from distributed import Client, LocalCluster

    if options.scheduler:
        client = Client(options.scheduler)
        cluster = None
    else:
        cluster = LocalCluster(n_workers=options.workers, threads_per_worker=1, processes=True,
                               dashboard_address=None)
        client = Client(cluster)
    try:
        summaries = run(options.videos, options.out, client, options.max_faces)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    for summary in summaries:
        print(f"{summary['video']}: {summary['frames']} frame(s), {summary['framesWithFace']} with a face, "
              f"{summary['ids']} id(s) -> {summary['output']}")
    print(f"total: {len(summaries)} video(s), {sum(s['frames'] for s in summaries)} frame(s), "
          f"{len({s['worker'] for s in summaries})} worker process(es)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
