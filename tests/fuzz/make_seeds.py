"""Writes the seed inputs of the two fuzz targets into a directory.

  make_seeds.py reader OUT_DIR MODEL.flm ...   small models of every operator, plus each real model
                                               whole and cut at a few lengths
  make_seeds.py exports OUT_DIR                frames of the interesting sizes, faces at the edges,
                                               and each refused argument
  make_seeds.py tracker OUT_DIR                short videos: faces moving, resets, timestamps at the
                                               ends of int64, frames one side 2^21..2^22 long, every
                                               layout, and each refused call

The real models are build products and so are these seeds: they stay in the build directory.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "models"))

import numpy as np  # noqa: E402

from flmodel import LAYOUT_NCHW, LAYOUT_NHWC, ModelWriter  # noqa: E402


def write(out_dir, name, data):
    with open(os.path.join(out_dir, name), "wb") as f:
        f.write(data)


def small_models():
    """One tiny network per operator: fast to load, so the fuzzer spends its time on the reader."""
    rng = np.random.default_rng(7)
    models = {}

    def model(name, build):
        w = ModelWriter()
        build(w)
        models[name] = w.serialise()

    def conv(w):
        w.input("x", [1, 3, 8, 8], LAYOUT_NCHW)
        w.constant("k", rng.standard_normal((4, 3, 3, 3)))
        w.constant("b", rng.standard_normal(4))
        w.tensor("y", [1, 4, 4, 4], layout=LAYOUT_NHWC)
        w.op("CONV_2D", ["x", "k", "b"], ["y"], {"strides": [2, 2], "pads": [1, 1, 0, 0], "clamp": [0.0, 6.0]})
        w.mark_output("y")

    def depthwise(w):
        w.input("x", [1, 6, 6, 4], LAYOUT_NHWC)
        w.constant("k", rng.standard_normal((4, 3, 3, 1)))
        w.tensor("y", [1, 6, 6, 4], layout=LAYOUT_NHWC)
        w.op("CONV_2D", ["x", "k", None], ["y"], {"pads": [1, 1, 1, 1], "groups": [4]})
        w.mark_output("y")

    def elementwise(w):
        w.input("a", [1, 4, 4, 2], LAYOUT_NHWC)
        w.constant("b", rng.standard_normal((1, 4, 4, 2)))
        w.constant("s", [0.5])
        w.constant("alpha", rng.standard_normal(2))
        for t in ("sum", "product", "clamped", "prelu"):
            w.tensor(t, [1, 4, 4, 2], layout=LAYOUT_NHWC)
        w.op("ADD", ["a", "b"], ["sum"], {"clamp": [-1.0, 1.0]})
        w.op("MUL", ["sum", "s"], ["product"])
        w.op("CLAMP", ["product"], ["clamped"], {"clamp": [0.0, 0.25]})
        w.op("PRELU", ["clamped", "alpha"], ["prelu"])
        w.mark_output("prelu")

    def shapes(w):
        w.input("x", [1, 4, 4, 2], LAYOUT_NHWC)
        w.tensor("flat", [1, 32])
        w.tensor("soft", [1, 32])
        w.tensor("back", [1, 4, 4, 2], layout=LAYOUT_NHWC)
        w.tensor("joined", [1, 4, 4, 4], layout=LAYOUT_NHWC)
        w.tensor("turned", [1, 4, 4, 4], layout=LAYOUT_NHWC)
        w.tensor("cut", [1, 2, 2, 4], layout=LAYOUT_NHWC)
        w.tensor("padded", [1, 4, 4, 4], layout=LAYOUT_NHWC)
        w.tensor("pooled", [1, 2, 2, 4], layout=LAYOUT_NHWC)
        w.op("RESHAPE", ["x"], ["flat"])
        w.op("SOFTMAX", ["flat"], ["soft"])
        w.op("RESHAPE", ["soft"], ["back"])
        w.op("CONCAT", ["x", "back"], ["joined"], {"axis": [3]})
        w.op("TRANSPOSE", ["joined"], ["turned"], {"perm": [0, 2, 1, 3]})
        w.op("SLICE", ["turned"], ["cut"], {"begin": [0, 0, 0, 0], "end": [1, 4, 4, 4], "strides": [1, 2, 2, 1]})
        w.op("PAD", ["cut"], ["padded"], {"pads": [0, 0, 1, 1, 1, 1, 0, 0]})
        w.op("MAX_POOL_2D", ["padded"], ["pooled"], {"kernel": [2, 2], "strides": [2, 2]})
        w.mark_output("pooled")
        w.mark_output("soft")

    model("conv", conv)
    model("depthwise", depthwise)
    model("elementwise", elementwise)
    model("shapes", shapes)
    return models


def reader(out_dir, model_paths):
    for name, data in small_models().items():
        write(out_dir, f"small-{name}.flm", data)
    for path in model_paths:
        with open(path, "rb") as f:
            data = f.read()
        base = os.path.splitext(os.path.basename(path))[0]
        write(out_dir, f"{base}-whole.flm", data)
        for length in (0, 1, 63, 64, 65, 256, 4096, len(data) // 2, len(data) - 1):
            if 0 <= length < len(data):
                write(out_dir, f"{base}-cut-{length}.flm", data[:length])
        # Cut inside the weight blob with the header saying so: the tables are read whole and
        # the constants that no longer fit must be refused one by one.
        blob_offset = struct.unpack_from("<Q", data, 48)[0]
        for share in (0.1, 0.5, 0.99):
            length = blob_offset + int((len(data) - blob_offset) * share)
            patched = bytearray(data[:length])
            struct.pack_into("<Q", patched, 56, length - blob_offset)
            write(out_dir, f"{base}-blob-{int(share * 100)}.flm", bytes(patched))


def export_seed(kind=0, calls=0, size_class=0, width=32, height=32, seed=1, fill=0, face=(0, 0, 0),
                flat=0, tail=b"\x10\x80\xf0\x40"):
    return (struct.pack("<BBB", kind, calls, size_class)
            + struct.pack("<HHI", width - 1, height - 1, seed)
            + struct.pack("<BBBBBBB", fill, *face, flat, 0, 0) + tail)


def exports(out_dir):
    seeds = {
        "noise-pixel": export_seed(calls=0),
        "noise-both": export_seed(calls=2, width=64, height=48),
        "flat-normalised": export_seed(calls=1, fill=1, flat=200),
        "one-pixel": export_seed(calls=2, width=1, height=1),
        "one-row": export_seed(calls=3, width=96, height=1),
        "one-column": export_seed(calls=3, width=1, height=96),
        "wide": export_seed(calls=2, size_class=255, width=4096, height=2),
        "face-centre": export_seed(calls=2, size_class=200, width=640, height=480, fill=2, face=(30, 128, 128)),
        "face-left-edge": export_seed(calls=3, size_class=200, width=640, height=480, fill=2, face=(30, 40, 128)),
        "face-top-left": export_seed(calls=2, size_class=200, width=640, height=480, fill=2, face=(30, 55, 55)),
        "face-bottom-right": export_seed(calls=3, size_class=200, width=320, height=240, fill=3, face=(40, 200, 200)),
        "face-larger-than-frame": export_seed(calls=2, size_class=0, width=90, height=70, fill=2, face=(200, 128, 128)),
        "face-tiny-frame": export_seed(calls=2, size_class=0, width=48, height=48, fill=2, face=(60, 128, 128)),
    }
    for i in range(17):
        seeds[f"refused-{i:02d}"] = bytes([15, 0, i])
    seeds["refused-random"] = bytes([15, 0, 250]) + struct.pack("<iI", -5, 99)
    for name, data in seeds.items():
        write(out_dir, name, data)


# The tracker target's options in range: close to the defaults (one face, detector every 10th
# frame, turned detection, smoothing and pose on).
TRACKER_DEFAULTS = dict(max_faces=0, interval=9, presence=128, iou=128, flags=0b01110, min_cutoff=1, beta=60,
                        derivative=16, fov=89)
STILL, TURNED, SMOOTH, POSE, METRIC = 1, 2, 4, 8, 16

DIMENSION_BASE = (1 << 21) - 4096


def dimension_size(long_side, short_side):
    """The (width, height) fields that give a frame one side `long_side` long, the other
    `short_side`, in the dimension class."""
    q, r = divmod(long_side - DIMENSION_BASE, 33)
    k = next(k for k in range(3) if (r + k) % 3 == short_side - 1)
    return q, 4 * r + k


def tracker_frame(what=0, capacity=4, size_class=0, width=64, height=48, fmt=2, bottom_up=False, wide=False,
                  padding=0, fill=0, face=(0, 0, 0), flat=0, step_ms=33):
    layout = fmt | (4 if bottom_up else 0) | (8 if wide else 0)
    if size_class >= 250:
        w, h = width, height  # already the fields from dimension_size
    else:
        w, h = width - 1, height - 1
    return (struct.pack("<BBB", what, capacity, size_class) + struct.pack("<HH", w, h)
            + struct.pack("<BBBBBBB", layout, padding, fill, *face, flat) + struct.pack("<H", step_ms))


def tracker_seed(frames, options=None, first_timestamp=0, raw_options=None, tail=b"\x10\x80\xf0\x40\x22"):
    if raw_options is not None:
        head = raw_options
    else:
        o = dict(TRACKER_DEFAULTS, **(options or {}))
        head = struct.pack("<B9B", 0, o["max_faces"], o["interval"], o["presence"], o["iou"], o["flags"],
                           o["min_cutoff"], o["beta"], o["derivative"], o["fov"])
    body = struct.pack("<BB", len(frames) - 1, first_timestamp) + b"".join(frames)
    return head + body + tail


def tracker(out_dir):
    face = dict(size_class=200, width=480, height=360, fill=2)
    moving = [tracker_frame(face=(60, 90 + 3 * i, 120), **face) for i in range(3)]
    seeds = {
        "noise-small": tracker_seed([tracker_frame()]),
        "flat-one-pixel": tracker_seed([tracker_frame(width=1, height=1, fill=1, flat=90)]),
        "face-moving": tracker_seed(moving),
        "face-moving-rgba-bottom-up": tracker_seed(
            [tracker_frame(fmt=1, bottom_up=True, padding=130, face=(60, 90 + 3 * i, 120), **face)
             for i in range(3)]),
        "face-still-images-metric": tracker_seed(
            moving[:2], options=dict(flags=STILL | POSE | METRIC, max_faces=3)),
        "face-no-pose-no-smoothing": tracker_seed(moving, options=dict(flags=0, interval=0)),
        "face-reset-between": tracker_seed(
            [moving[0], tracker_frame(what=12, face=(60, 100, 120), **face), moving[2]]),
        "face-at-edge-capacity-0": tracker_seed(
            [tracker_frame(capacity=0, face=(80, 250, 30), **face),
             tracker_frame(capacity=1, face=(80, 255, 40), **face)]),
        "face-timestamps-int64-min-then-max": tracker_seed(
            [moving[0], tracker_frame(face=(60, 90, 120), step_ms=0xFFFF, **face)], first_timestamp=1),
        "face-same-timestamp": tracker_seed(
            [moving[0], tracker_frame(face=(60, 95, 120), step_ms=0, **face)], first_timestamp=3),
        "face-near-int64-max": tracker_seed(moving, first_timestamp=2),
        "raw-options": tracker_seed([tracker_frame()], raw_options=bytes([240]) + bytes(range(1, 65))),
        "raw-options-any-size": tracker_seed([tracker_frame()], raw_options=bytes([255]) + bytes(64)),
    }
    # Frames one side 2^21..2^22 long, in each layout and row order, both ways round.
    for long_side in (DIMENSION_BASE, (1 << 21) + 1, 2200000, 1 << 22):
        for fmt, name in ((0, "bgra"), (2, "bgr")):
            for wide in (False, True):
                w, h = dimension_size(long_side, 2)
                shape = f"{long_side}x2" if wide else f"2x{long_side}"
                seeds[f"dimension-{shape}-{name}"] = tracker_seed(
                    [tracker_frame(size_class=250, width=w, height=h, fmt=fmt, wide=wide,
                                   bottom_up=long_side % 2 == 1)])
    w, h = dimension_size(1 << 22, 3)
    seeds["dimension-3-rows-rgb-padded-then-small"] = tracker_seed(
        [tracker_frame(size_class=251, width=w, height=h, fmt=3, wide=True, padding=9), tracker_frame()])
    # Each refused call, after a tracked frame so that the earlier timestamp has one to be earlier than.
    for case in range(13):
        seeds[f"refused-{case:02d}"] = tracker_seed(
            [tracker_frame(), tracker_frame(what=13, capacity=case), tracker_frame()])
    for name, data in seeds.items():
        write(out_dir, name, data)


def main():
    what, out_dir = sys.argv[1], sys.argv[2]
    os.makedirs(out_dir, exist_ok=True)
    if what == "reader":
        reader(out_dir, sys.argv[3:])
    elif what == "exports":
        exports(out_dir)
    elif what == "tracker":
        tracker(out_dir)
    else:
        sys.exit(f"unknown seed set {what!r}")


if __name__ == "__main__":
    main()
