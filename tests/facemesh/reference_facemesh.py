#!/usr/bin/env python3
"""A plain numpy run of the face-mesh TFLite graph, kept apart from the converter and the runtime.

usage: reference_facemesh.py <network.tflite> <input.f32> <output.f32>

input.f32 holds 1x192x192x3 float32 values (NHWC). output.f32 receives float32 values: the seven
outputs conv_faceflag, output_mesh_identity, output_lips, output_left_eye, output_right_eye,
output_left_iris, output_right_iris, one after another.

The file is walked with its own FlatBuffers offsets (not the converter's reader), every operator is
computed in float64 straight from TFLite's NHWC/OHWI conventions, and the three custom operators
follow their published formulas.
"""
import struct
import sys

import numpy as np
from flatbuffers import flexbuffers

OUTPUT_ORDER = ["conv_faceflag", "output_mesh_identity", "output_lips", "output_left_eye", "output_right_eye",
                "output_left_iris", "output_right_iris"]


class Flat:
    """Raw FlatBuffers access: tables by vtable slot."""

    def __init__(self, data):
        self.d = data

    def u32(self, p):
        return struct.unpack_from("<I", self.d, p)[0]

    def field(self, table, slot):
        vtable = table - struct.unpack_from("<i", self.d, table)[0]
        size = struct.unpack_from("<H", self.d, vtable)[0]
        if 4 + 2 * slot >= size:
            return 0
        off = struct.unpack_from("<H", self.d, vtable + 4 + 2 * slot)[0]
        return table + off if off else 0

    def scalar(self, table, slot, fmt, default=0):
        p = self.field(table, slot)
        return struct.unpack_from("<" + fmt, self.d, p)[0] if p else default

    def ref(self, table, slot):
        p = self.field(table, slot)
        return p + self.u32(p) if p else 0

    def vector(self, table, slot):
        v = self.ref(table, slot)
        return (0, v + 4) if not v else (self.u32(v), v + 4)

    def tables(self, table, slot):
        n, start = self.vector(table, slot)
        return [start + 4 * i + self.u32(start + 4 * i) for i in range(n)] if n else []

    def ints(self, table, slot):
        n, start = self.vector(table, slot)
        return list(struct.unpack_from(f"<{n}i", self.d, start)) if n else []

    def bytes(self, table, slot):
        n, start = self.vector(table, slot)
        return self.d[start:start + n] if n else b""

    def string(self, table, slot):
        return self.bytes(table, slot).decode()


def load(path):
    data = open(path, "rb").read()
    f = Flat(data)
    model = f.u32(0)
    codes = []
    for c in f.tables(model, 1):
        builtin = max(f.scalar(c, 3, "i"), f.scalar(c, 0, "b"))
        codes.append(f.string(c, 1) if builtin == 32 else builtin)
    buffers = [f.bytes(b, 0) for b in f.tables(model, 4)]
    graph = f.tables(model, 2)[0]
    tensors = []
    for t in f.tables(graph, 0):
        raw = buffers[f.scalar(t, 2, "I")]
        tensors.append(dict(shape=f.ints(t, 0), type=f.scalar(t, 1, "b"), name=f.string(t, 3), raw=raw))
    ops = []
    for o in f.tables(graph, 3):
        options = f.ref(o, 4)
        ops.append(dict(code=codes[f.scalar(o, 0, "I")], inputs=f.ints(o, 1), outputs=f.ints(o, 2),
                        options=options, custom=f.bytes(o, 5)))
    return f, tensors, ops, f.ints(graph, 1), f.ints(graph, 2)


def same_pads(size, k, s):
    out = (size + s - 1) // s
    total = max((out - 1) * s + k - size, 0)
    return total // 2, total - total // 2


def pad_input(x, k, s, padding):
    if padding == 1:  # VALID
        return x
    (t, b), (l, r) = same_pads(x.shape[0], k[0], s[0]), same_pads(x.shape[1], k[1], s[1])
    return np.pad(x, ((t, b), (l, r), (0, 0)))


def windows(xp, k, s):
    """Yields (ky, kx, strided view) for every kernel tap of a VALID window over xp."""
    oh = (xp.shape[0] - k[0]) // s[0] + 1
    ow = (xp.shape[1] - k[1]) // s[1] + 1
    for ky in range(k[0]):
        for kx in range(k[1]):
            yield ky, kx, xp[ky:ky + s[0] * (oh - 1) + 1:s[0], kx:kx + s[1] * (ow - 1) + 1:s[1], :]


def matrix_from_landmarks(points, opts):
    p = points[:, :2].astype(np.float64)
    left, right = p[opts["left_rotation_idx"]], p[opts["right_rotation_idx"]]
    rho = opts["target_rotation_radians"] - np.arctan2(right[1] - left[1], right[0] - left[0])
    rot = lambda a: np.array([[np.cos(a), -np.sin(a)], [np.sin(a), np.cos(a)]])
    q = p[list(opts["subset_idxs"])] @ rot(rho).T
    lo, hi = q.min(0), q.max(0)
    centre = rot(-rho) @ ((lo + hi) / 2)
    size = np.array([opts["output_width"], opts["output_height"]], np.float64)
    a = rot(-rho) @ np.diag(np.array([opts["scale_x"], opts["scale_y"]]) * (hi - lo) / size)
    m = np.eye(4)
    m[:2, :2] = a
    m[:2, 3] = centre - a @ (size / 2)
    return m


def sample_bilinear(data, m, oh, ow):
    h, w, c = data.shape
    v, u = np.mgrid[0:oh, 0:ow].astype(np.float64)
    sx = m[0, 0] * (u + 0.5) + m[0, 1] * (v + 0.5) + m[0, 3] - 0.5
    sy = m[1, 0] * (u + 0.5) + m[1, 1] * (v + 0.5) + m[1, 3] - 0.5
    inside = (sx >= 0) & (sx <= w - 1) & (sy >= 0) & (sy <= h - 1)
    padded = np.zeros((h + 1, w + 1, c))
    padded[:h, :w] = data
    x0 = np.where(inside, np.floor(sx), 0).astype(int)
    y0 = np.where(inside, np.floor(sy), 0).astype(int)
    fx, fy = (sx - x0)[..., None], (sy - y0)[..., None]
    out = ((1 - fy) * ((1 - fx) * padded[y0, x0] + fx * padded[y0, x0 + 1]) +
           fy * ((1 - fx) * padded[y0 + 1, x0] + fx * padded[y0 + 1, x0 + 1]))
    return np.where(inside[..., None], out, 0.0)[None]


def run(path, image):
    f, tensors, ops, inputs, outputs = load(path)
    values = {}
    for i, t in enumerate(tensors):
        if t["raw"]:
            dtype = {0: "<f4", 1: "<f2", 2: "<i4"}[t["type"]]
            values[i] = np.frombuffer(t["raw"], dtype).reshape(t["shape"])
    values[inputs[0]] = image.astype(np.float64).reshape(tensors[inputs[0]]["shape"])

    def opt(op, slot, fmt, default=0):
        return f.scalar(op["options"], slot, fmt, default) if op["options"] else default

    for op in ops:
        code, ins, out = op["code"], [values.get(i) for i in op["inputs"]], op["outputs"][0]
        if code == 6:  # DEQUANTIZE
            r = ins[0].astype(np.float64)
        elif code in (3, 4):  # CONV_2D, DEPTHWISE_CONV_2D
            s = (opt(op, 2, "i"), opt(op, 1, "i"))
            act = opt(op, 3 if code == 3 else 4, "b")
            assert act == 0
            w, b = ins[1].astype(np.float64), ins[2].astype(np.float64)
            xp = pad_input(ins[0][0], w.shape[1:3], s, opt(op, 0, "b"))
            acc = 0.0
            for ky, kx, view in windows(xp, w.shape[1:3], s):
                acc = acc + (view @ w[:, ky, kx, :].T if code == 3 else view * w[0, ky, kx, :])
            r = (acc + b)[None]
        elif code == 17:  # MAX_POOL_2D
            s, k = (opt(op, 2, "i"), opt(op, 1, "i")), (opt(op, 4, "i"), opt(op, 3, "i"))
            assert opt(op, 0, "b") == 1 and opt(op, 5, "b") == 0
            r = np.max([v for _, _, v in windows(ins[0][0], k, s)], axis=0)[None]
        elif code == 54:  # PRELU
            r = np.where(ins[0] >= 0, ins[0], ins[0] * ins[1].astype(np.float64))
        elif code == 0:  # ADD
            assert opt(op, 0, "b") == 0
            r = ins[0] + ins[1]
        elif code == 18:  # MUL
            assert opt(op, 0, "b") == 0
            r = ins[0] * ins[1].astype(np.float64)
        elif code == 34:  # PAD
            r = np.pad(ins[0], ins[1].reshape(-1, 2))
        elif code == 22:  # RESHAPE
            r = ins[0].reshape(tensors[out]["shape"])
        elif code == 45:  # STRIDED_SLICE
            assert all(opt(op, slot, "i") == 0 for slot in range(5))
            r = ins[0][tuple(slice(b, e, s) for b, e, s in zip(ins[1], ins[2], ins[3]))]
        elif code == "Landmarks2TransformMatrix":
            r = matrix_from_landmarks(ins[0][0], flexbuffers.Loads(op["custom"]))[None]
        elif code == "TransformTensorBilinear":
            shape = tensors[out]["shape"]
            r = sample_bilinear(ins[0][0], ins[1][0], shape[1], shape[2])
        elif code == "TransformLandmarks":
            m, p = ins[1][0], ins[0][0]
            r = (p[:, :2] @ m[:2, :2].T + m[:2, 3])[None]
        else:
            raise SystemExit(f"reference: operator {code} is not handled")
        assert list(r.shape) == tensors[out]["shape"], (code, r.shape, tensors[out]["shape"])
        values[out] = r

    by_name = {tensors[i]["name"]: values[i] for i in outputs}
    return [by_name[name].reshape(-1) for name in OUTPUT_ORDER]


def main(argv):
    image = np.fromfile(argv[2], dtype="<f4")
    result = np.concatenate(run(argv[1], image)).astype("<f4")
    result.tofile(argv[3])


if __name__ == "__main__":
    main(sys.argv)
