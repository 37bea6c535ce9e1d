"""Reader of TFLite model files (FlatBuffers), written against the TFLite schema's field order.

Only what the converter needs is exposed; every accessor reads the field by its slot number, so a
field the file leaves out takes the schema's default. Custom options are FlexBuffers maps.
"""
import struct

import numpy as np
from flatbuffers import flexbuffers
from flatbuffers import number_types as N
from flatbuffers.table import Table

# TensorType
TENSOR_TYPES = {0: "FLOAT32", 1: "FLOAT16", 2: "INT32", 3: "UINT8", 4: "INT64", 5: "STRING", 6: "BOOL",
                7: "INT16", 8: "COMPLEX64", 9: "INT8", 10: "FLOAT64"}
NUMPY_TYPES = {"FLOAT32": "<f4", "FLOAT16": "<f2", "INT32": "<i4", "UINT8": "u1", "INT64": "<i8",
               "INT16": "<i2", "INT8": "i1", "FLOAT64": "<f8", "BOOL": "u1"}

# BuiltinOperator codes of the operators a vision network of this kind may hold; others are named by number.
BUILTIN_NAMES = {
    0: "ADD", 1: "AVERAGE_POOL_2D", 2: "CONCATENATION", 3: "CONV_2D", 4: "DEPTHWISE_CONV_2D",
    5: "DEPTH_TO_SPACE", 6: "DEQUANTIZE", 9: "FULLY_CONNECTED", 14: "LOGISTIC", 17: "MAX_POOL_2D",
    18: "MUL", 19: "RELU", 21: "RELU6", 22: "RESHAPE", 23: "RESIZE_BILINEAR", 25: "SOFTMAX",
    28: "TANH", 32: "CUSTOM", 34: "PAD", 39: "TRANSPOSE", 40: "MEAN", 41: "SUB", 42: "DIV",
    43: "SQUEEZE", 45: "STRIDED_SLICE", 53: "CAST", 54: "PRELU", 65: "SLICE", 73: "PACK",
    83: "MIRROR_PAD", 99: "HARD_SWISH",
}
CUSTOM_CODE = 32

# BuiltinOptions union type tags of the option tables read below.
OPTIONS_TYPES = {
    0: "NONE", 1: "Conv2DOptions", 2: "DepthwiseConv2DOptions", 5: "Pool2DOptions", 9: "SoftmaxOptions",
    10: "ConcatenationOptions", 11: "AddOptions", 17: "ReshapeOptions", 21: "MulOptions", 22: "PadOptions",
    26: "TransposeOptions", 32: "StridedSliceOptions", 38: "DequantizeOptions",
}

PADDING = {0: "SAME", 1: "VALID"}
ACTIVATIONS = {0: "NONE", 1: "RELU", 2: "RELU_N1_TO_1", 3: "RELU6", 4: "TANH", 5: "SIGN_BIT"}

# Field slots (the n-th field of a table in schema order) and their defaults, per options table.
# Each entry: name -> (slot, kind, default); kind "i8"/"i32"/"bool"/"ivec".
OPTION_FIELDS = {
    "Conv2DOptions": {"padding": (0, "i8", 0), "stride_w": (1, "i32", 0), "stride_h": (2, "i32", 0),
                      "fused_activation_function": (3, "i8", 0), "dilation_w_factor": (4, "i32", 1),
                      "dilation_h_factor": (5, "i32", 1), "quantized_bias_type": (6, "i8", 0)},
    "DepthwiseConv2DOptions": {"padding": (0, "i8", 0), "stride_w": (1, "i32", 0), "stride_h": (2, "i32", 0),
                               "depth_multiplier": (3, "i32", 0), "fused_activation_function": (4, "i8", 0),
                               "dilation_w_factor": (5, "i32", 1), "dilation_h_factor": (6, "i32", 1)},
    "Pool2DOptions": {"padding": (0, "i8", 0), "stride_w": (1, "i32", 0), "stride_h": (2, "i32", 0),
                      "filter_width": (3, "i32", 0), "filter_height": (4, "i32", 0),
                      "fused_activation_function": (5, "i8", 0)},
    "AddOptions": {"fused_activation_function": (0, "i8", 0), "pot_scale_int16": (1, "bool", True)},
    "MulOptions": {"fused_activation_function": (0, "i8", 0)},
    "ReshapeOptions": {"new_shape": (0, "ivec", None)},
    "PadOptions": {},
    "DequantizeOptions": {},
    "StridedSliceOptions": {"begin_mask": (0, "i32", 0), "end_mask": (1, "i32", 0), "ellipsis_mask": (2, "i32", 0),
                            "new_axis_mask": (3, "i32", 0), "shrink_axis_mask": (4, "i32", 0),
                            "offset": (5, "bool", False)},
}


class FormatError(Exception):
    pass


class _Table:
    def __init__(self, buf, pos):
        self._t = Table(buf, pos)

    def _offset(self, slot):
        return self._t.Offset(4 + 2 * slot)

    def present(self, slot):
        return self._offset(slot) != 0

    def scalar(self, slot, flags, default):
        o = self._offset(slot)
        return self._t.Get(flags, o + self._t.Pos) if o else default

    def string(self, slot):
        o = self._offset(slot)
        return self._t.String(o + self._t.Pos).decode("utf-8") if o else None

    def table(self, slot):
        o = self._offset(slot)
        return self._t.Indirect(o + self._t.Pos) if o else None

    def vector_length(self, slot):
        o = self._offset(slot)
        return self._t.VectorLen(o) if o else 0

    def vector_start(self, slot):
        return self._t.Vector(self._offset(slot))

    def scalar_vector(self, slot, dtype):
        o = self._offset(slot)
        if not o:
            return None
        n = self._t.VectorLen(o)
        start = self._t.Vector(o)
        return np.frombuffer(self._t.Bytes, dtype=dtype, count=n, offset=start)

    def table_vector(self, slot):
        o = self._offset(slot)
        if not o:
            return []
        n = self._t.VectorLen(o)
        start = self._t.Vector(o)
        return [self._t.Indirect(start + 4 * i) for i in range(n)]


class OperatorCode:
    def __init__(self, buf, pos):
        t = _Table(buf, pos)
        deprecated = t.scalar(0, N.Int8Flags, 0)
        self.custom_code = t.string(1)
        self.version = t.scalar(2, N.Int32Flags, 1)
        builtin = t.scalar(3, N.Int32Flags, 0)
        # Older files only fill the deprecated byte; newer ones write both (the larger one wins).
        self.builtin_code = max(builtin, deprecated)

    @property
    def name(self):
        if self.builtin_code == CUSTOM_CODE:
            return self.custom_code
        return BUILTIN_NAMES.get(self.builtin_code, f"builtin operator {self.builtin_code}")


class Tensor:
    def __init__(self, buf, pos):
        t = _Table(buf, pos)
        shape = t.scalar_vector(0, "<i4")
        self.shape = [] if shape is None else [int(d) for d in shape]
        type_code = t.scalar(1, N.Int8Flags, 0)
        self.type = TENSOR_TYPES.get(type_code, f"type {type_code}")
        self.buffer = t.scalar(2, N.Uint32Flags, 0)
        self.name = t.string(3)
        self.has_quantization = False
        q = t.table(4)
        if q is not None:
            qt = _Table(buf, q)
            # scale (slot 1) or zero_point (slot 2) or details (slot 4) make it a quantised tensor.
            self.has_quantization = any(qt.vector_length(s) for s in (1, 2)) or qt.present(4)
        self.is_variable = bool(t.scalar(5, N.BoolFlags, False))
        self.has_sparsity = t.present(6)


class Operator:
    def __init__(self, buf, pos):
        t = _Table(buf, pos)
        self.opcode_index = t.scalar(0, N.Uint32Flags, 0)
        ins = t.scalar_vector(1, "<i4")
        outs = t.scalar_vector(2, "<i4")
        self.inputs = [] if ins is None else [int(i) for i in ins]
        self.outputs = [] if outs is None else [int(i) for i in outs]
        type_code = t.scalar(3, N.Uint8Flags, 0)
        self.options_type = OPTIONS_TYPES.get(type_code, f"options type {type_code}")
        self._options_pos = t.table(4)
        self._buf = buf
        custom = t.scalar_vector(5, "u1")
        self.custom_options = None if custom is None else bytes(custom)
        self.custom_options_format = t.scalar(6, N.Int8Flags, 0)
        self.has_mutating_inputs = t.vector_length(7) > 0
        self.has_intermediates = t.vector_length(8) > 0

    def options(self):
        """The builtin options as a dict of field name -> value (defaults filled in)."""
        if self.options_type == "NONE":
            return {}
        if self.options_type not in OPTION_FIELDS:
            raise FormatError(f"unsupported {self.options_type}")
        fields = OPTION_FIELDS[self.options_type]
        if self._options_pos is None:
            return {name: default for name, (_, _, default) in fields.items()}
        t = _Table(self._buf, self._options_pos)
        flags = {"i8": N.Int8Flags, "i32": N.Int32Flags, "bool": N.BoolFlags}
        result = {}
        for name, (slot, kind, default) in fields.items():
            if kind == "ivec":
                v = t.scalar_vector(slot, "<i4")
                result[name] = default if v is None else [int(x) for x in v]
            else:
                result[name] = t.scalar(slot, flags[kind], default)
                if kind == "bool":
                    result[name] = bool(result[name])
        # A field past the ones listed means a newer schema than this reader knows.
        vtable = t._t.Pos - t._t.Get(N.SOffsetTFlags, t._t.Pos)
        slots = (t._t.Get(N.VOffsetTFlags, vtable) - 4) // 2
        for slot in range(len(fields), slots):
            if t.present(slot):
                raise FormatError(f"{self.options_type} has field {slot}, unknown to this reader")
        return result

    def custom_options_map(self):
        """The FlexBuffers map of a custom operator as a dict; {} when there are no options."""
        if not self.custom_options:
            return {}
        if self.custom_options_format != 0:
            raise FormatError(f"custom options format {self.custom_options_format} is not FlexBuffers")
        value = flexbuffers.Loads(self.custom_options)
        if not isinstance(value, dict):
            raise FormatError("custom options are not a FlexBuffers map")
        return value


class SubGraph:
    def __init__(self, buf, pos):
        t = _Table(buf, pos)
        self.tensors = [Tensor(buf, p) for p in t.table_vector(0)]
        ins = t.scalar_vector(1, "<i4")
        outs = t.scalar_vector(2, "<i4")
        self.inputs = [] if ins is None else [int(i) for i in ins]
        self.outputs = [] if outs is None else [int(i) for i in outs]
        self.operators = [Operator(buf, p) for p in t.table_vector(3)]
        self.name = t.string(4)


class Model:
    def __init__(self, data):
        if len(data) < 8:
            raise FormatError("file too short for a TFLite model")
        if data[4:8] != b"TFL3":
            raise FormatError(f"file identifier is {data[4:8]!r}, not TFL3")
        self._data = data
        root = struct.unpack_from("<I", data, 0)[0]
        t = _Table(data, root)
        self.version = t.scalar(0, N.Uint32Flags, 0)
        self.operator_codes = [OperatorCode(data, p) for p in t.table_vector(1)]
        self.subgraphs = [SubGraph(data, p) for p in t.table_vector(2)]
        self.description = t.string(3)
        self._buffers = []
        for p in t.table_vector(4):
            b = _Table(data, p)
            raw = b.scalar_vector(0, "u1")
            offset = b.scalar(1, N.Uint64Flags, 0)
            size = b.scalar(2, N.Uint64Flags, 0)
            if raw is not None and len(raw):
                self._buffers.append(bytes(raw))
            elif offset > 1:
                # Large files keep buffers after the FlatBuffer, addressed from the file's start.
                if offset + size > len(data):
                    raise FormatError(f"buffer at {offset} of {size} bytes lies outside the file")
                self._buffers.append(bytes(data[offset:offset + size]))
            else:
                self._buffers.append(b"")

    def buffer(self, index):
        if index >= len(self._buffers):
            raise FormatError(f"buffer index {index} out of range")
        return self._buffers[index]

    def tensor_data(self, tensor):
        """The tensor's constant data as a numpy array of its shape, or None for a tensor without data."""
        raw = self.buffer(tensor.buffer)
        if not raw:
            return None
        if tensor.type not in NUMPY_TYPES:
            raise FormatError(f"tensor {tensor.name!r}: constant of type {tensor.type}")
        array = np.frombuffer(raw, dtype=NUMPY_TYPES[tensor.type])
        count = int(np.prod(tensor.shape)) if tensor.shape else 1
        if array.size != count:
            raise FormatError(f"tensor {tensor.name!r}: {array.size} values for shape {tensor.shape}")
        return array.reshape(tensor.shape if tensor.shape else [])


def load(path):
    with open(path, "rb") as f:
        return Model(f.read())
