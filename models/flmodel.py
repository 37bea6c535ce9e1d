"""Writer of the model format described in FORMAT.md, shared by both converters."""
import struct

import numpy as np

MAGIC = b"FLMD"
VERSION = 1
ABSENT = 0xFFFFFFFF

DTYPE_FLOAT32, DTYPE_INT32 = 1, 2
LAYOUT_PLAIN, LAYOUT_NHWC, LAYOUT_NCHW = 0, 1, 2
KIND_ACTIVATION, KIND_CONSTANT, KIND_INPUT = 0, 1, 2

OPS = {
    "CONV_2D": 1,
    "ADD": 2,
    "CONCAT": 3,
    "SOFTMAX": 4,
    "RESHAPE": 5,
    "TRANSPOSE": 6,
    "CLAMP": 7,
    "PRELU": 8,
    "MAX_POOL_2D": 9,
    "PAD": 10,
    "MUL": 11,
    "SLICE": 12,
    "LANDMARKS_TO_TRANSFORM_MATRIX": 13,
    "TRANSFORM_TENSOR_BILINEAR": 14,
    "TRANSFORM_LANDMARKS": 15,
}
CUSTOM_OPS = {"LANDMARKS_TO_TRANSFORM_MATRIX", "TRANSFORM_TENSOR_BILINEAR", "TRANSFORM_LANDMARKS"}


class ModelWriter:
    """Collects tensors and operators, then serialises them in one go."""

    def __init__(self):
        self.tensors = []  # dicts: name, dtype, layout, kind, dims, data
        self.index = {}
        self.ops = []
        self.inputs = []
        self.outputs = []

    def tensor(self, name, dims, kind=KIND_ACTIVATION, layout=LAYOUT_PLAIN, data=None, dtype=DTYPE_FLOAT32):
        if name in self.index:
            raise ValueError(f"tensor {name!r} defined twice")
        dims = [int(d) for d in dims]
        if not 1 <= len(dims) <= 6 or any(d < 1 for d in dims):
            raise ValueError(f"tensor {name!r}: unsupported shape {dims}")
        if kind == KIND_CONSTANT:
            array = np.ascontiguousarray(data, dtype=np.float32 if dtype == DTYPE_FLOAT32 else np.int32)
            if array.size != int(np.prod(dims)):
                raise ValueError(f"constant {name!r}: {array.size} values for shape {dims}")
            data = array.astype("<f4" if dtype == DTYPE_FLOAT32 else "<i4").tobytes()
        self.index[name] = len(self.tensors)
        self.tensors.append(dict(name=name, dtype=dtype, layout=layout, kind=kind, dims=dims, data=data))
        return self.index[name]

    def constant(self, name, array, layout=LAYOUT_PLAIN):
        array = np.asarray(array, dtype=np.float32)
        return self.tensor(name, array.shape if array.ndim else [1], KIND_CONSTANT, layout, array)

    def input(self, name, dims, layout):
        index = self.tensor(name, dims, KIND_INPUT, layout)
        self.inputs.append(index)
        return index

    def mark_output(self, name):
        self.outputs.append(self.index[name])

    def op(self, op_type, inputs, outputs, attributes=None, version=None):
        if op_type not in OPS:
            raise ValueError(f"operator {op_type} has no code in the model format")
        if version is None:
            version = 2 if op_type in CUSTOM_OPS else 1
        resolve = lambda n: ABSENT if n is None else self.index[n]
        self.ops.append(dict(code=OPS[op_type], version=version,
                             inputs=[resolve(n) for n in inputs], outputs=[resolve(n) for n in outputs],
                             attributes=attributes or {}))

    def serialise(self):
        blob = bytearray()
        offsets = []
        for t in self.tensors:
            if t["kind"] == KIND_CONSTANT:
                blob += b"\0" * (-len(blob) % 16)
                offsets.append(len(blob))
                blob += t["data"]
            else:
                offsets.append(None)

        tensor_table = bytearray()
        for t, offset in zip(self.tensors, offsets):
            name = t["name"].encode()
            tensor_table += struct.pack("<H", len(name)) + name
            tensor_table += struct.pack("<BBBB", t["dtype"], t["layout"], t["kind"], len(t["dims"]))
            tensor_table += struct.pack(f"<{len(t['dims'])}i", *t["dims"])
            if offset is not None:
                tensor_table += struct.pack("<QQ", offset, len(t["data"]))

        op_table = bytearray()
        for op in self.ops:
            op_table += struct.pack("<HHBBH", op["code"], op["version"], len(op["inputs"]),
                                    len(op["outputs"]), len(op["attributes"]))
            op_table += struct.pack(f"<{len(op['inputs'])}I", *op["inputs"])
            op_table += struct.pack(f"<{len(op['outputs'])}I", *op["outputs"])
            for key, value in op["attributes"].items():
                values = list(value) if isinstance(value, (list, tuple, np.ndarray)) else [value]
                is_float = any(isinstance(v, (float, np.floating)) for v in values)
                key_bytes = key.encode()
                op_table += struct.pack("<B", len(key_bytes)) + key_bytes
                op_table += struct.pack("<BI", 1 if is_float else 0, len(values))
                op_table += struct.pack(f"<{len(values)}{'f' if is_float else 'i'}", *values)

        io_table = struct.pack(f"<{len(self.inputs)}I", *self.inputs)
        io_table += struct.pack(f"<{len(self.outputs)}I", *self.outputs)

        header_size = 64
        tensor_offset = header_size
        op_offset = tensor_offset + len(tensor_table)
        io_offset = op_offset + len(op_table)
        blob_offset = io_offset + len(io_table)
        blob_offset += -blob_offset % 64
        header = MAGIC + struct.pack("<IIIIIQQQQQ", VERSION, len(self.tensors), len(self.ops),
                                     len(self.inputs), len(self.outputs), tensor_offset, op_offset,
                                     io_offset, blob_offset, len(blob))
        assert len(header) == header_size
        out = bytearray(header) + tensor_table + op_table + io_table
        out += b"\0" * (blob_offset - len(out))
        out += blob
        return bytes(out)

    def write(self, path):
        with open(path, "wb") as f:
            f.write(self.serialise())
