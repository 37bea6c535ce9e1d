"""Writes the seed inputs of the two fuzz targets into a directory.

  make_seeds.py reader OUT_DIR MODEL.flm ...   small models of every operator, plus each real model
                                               whole and cut at a few lengths
  make_seeds.py exports OUT_DIR                frames of the interesting sizes, faces at the edges,
                                               and each refused argument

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


def main():
    what, out_dir = sys.argv[1], sys.argv[2]
    os.makedirs(out_dir, exist_ok=True)
    if what == "reader":
        reader(out_dir, sys.argv[3:])
    elif what == "exports":
        exports(out_dir)
    else:
        sys.exit(f"unknown seed set {what!r}")


if __name__ == "__main__":
    main()
