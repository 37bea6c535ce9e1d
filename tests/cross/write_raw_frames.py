#!/usr/bin/env python3
"""Decodes the shared photos once, so that a build without an image library (Windows under Wine) is
handed exactly the pixels the Linux build is handed.

    write_raw_frames.py --photos DIR --out DIR [--sequence-photo NAME] [--sequence-frames N]

Writes OUT/photos/<name>.bgra for every JPEG in DIR and OUT/sequence/<NN>.bgra, a short sequence: the
sequence photo moved by whole pixels a little further every frame (no resampling, so that nothing of
the image library's interpolation gets into the frames). A file holds width and height (int32,
little-endian) and then the BGRA pixels, rows top-down (tests/cross/interface_transcript.c reads it).
"""
import argparse
import glob
import os
import struct

import cv2
import numpy as np


def write_frame(path, bgr):
    bgra = cv2.cvtColor(bgr, cv2.COLOR_BGR2BGRA)
    with open(path, "wb") as f:
        f.write(struct.pack("<ii", bgra.shape[1], bgra.shape[0]))
        f.write(np.ascontiguousarray(bgra).tobytes())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--photos", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--sequence-photo", default="1.jpg")
    parser.add_argument("--sequence-frames", type=int, default=6)
    args = parser.parse_args()
    os.makedirs(os.path.join(args.out, "photos"), exist_ok=True)
    os.makedirs(os.path.join(args.out, "sequence"), exist_ok=True)
    paths = sorted(glob.glob(os.path.join(args.photos, "*.jpg")))
    if not paths:
        raise SystemExit("no photos in %s" % args.photos)
    for path in paths:
        image = cv2.imread(path, cv2.IMREAD_COLOR)
        if image is None:
            raise SystemExit("cannot read %s" % path)
        write_frame(os.path.join(args.out, "photos", os.path.splitext(os.path.basename(path))[0] + ".bgra"), image)
    image = cv2.imread(os.path.join(args.photos, args.sequence_photo), cv2.IMREAD_COLOR)
    if image is None:
        raise SystemExit("cannot read the sequence photo %s" % args.sequence_photo)
    for frame in range(args.sequence_frames):
        # 3 pixels right and 2 down per frame, the uncovered edge filled with the nearest pixels.
        dx, dy = 3 * frame, 2 * frame
        moved = np.pad(image, ((dy, 0), (dx, 0), (0, 0)), mode="edge")[: image.shape[0], : image.shape[1]]
        write_frame(os.path.join(args.out, "sequence", "%02d.bgra" % frame), moved)


if __name__ == "__main__":
    main()
