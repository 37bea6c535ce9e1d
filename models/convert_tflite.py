#!/usr/bin/env python3
"""Converts the face-mesh TFLite network into our model format.

usage: convert_tflite.py <network.tflite> <out.flm>

float16 weights are expanded to float32 and their DEQUANTIZE operators disappear. Every operator,
option, fused activation and version is checked against what the runtime implements; anything else
stops the conversion with a message that names it.
"""
import sys

import numpy as np

sys.path.insert(0, __file__.rsplit("/", 1)[0])
import tflite_reader  # noqa: E402
from flmodel import LAYOUT_NCHW, LAYOUT_NHWC, LAYOUT_PLAIN, ModelWriter  # noqa: E402

INPUT_NAME = "input_1"
OUTPUTS = [  # name -> declared shape, in the order the runner's users read them
    ("conv_faceflag", [1, 1, 1, 1]),
    ("output_mesh_identity", [1, 1, 1, 1404]),
    ("output_lips", [1, 1, 1, 160]),
    ("output_left_eye", [1, 1, 1, 142]),
    ("output_right_eye", [1, 1, 1, 142]),
    ("output_left_iris", [1, 1, 1, 10]),
    ("output_right_iris", [1, 1, 1, 10]),
]

# Operator name -> versions whose float32 behaviour the converter maps.
BUILTIN_VERSIONS = {
    "CONV_2D": {1}, "DEPTHWISE_CONV_2D": {1}, "ADD": {1}, "MUL": {1}, "PRELU": {1}, "MAX_POOL_2D": {1},
    "PAD": {1}, "RESHAPE": {1}, "STRIDED_SLICE": {1}, "DEQUANTIZE": {1, 2},
}
CUSTOM_VERSIONS = {"Landmarks2TransformMatrix": {2}, "TransformTensorBilinear": {2}, "TransformLandmarks": {2}}

FUSED_CLAMPS = {"NONE": None, "RELU": [0.0, float("inf")], "RELU6": [0.0, 6.0], "RELU_N1_TO_1": [-1.0, 1.0]}

MATRIX_KEYS = {  # Landmarks2TransformMatrix option -> (attribute, kind)
    "left_rotation_idx": "int", "right_rotation_idx": "int", "target_rotation_radians": "float",
    "subset_idxs": "ints", "output_width": "int", "output_height": "int", "scale_x": "float", "scale_y": "float",
}


class ConversionError(Exception):
    pass


def same_padding(size, kernel, stride, dilation=1):
    """TFLite SAME: the odd pixel of the total padding goes after (bottom/right)."""
    out = -(-size // stride)
    effective = (kernel - 1) * dilation + 1
    total = max((out - 1) * stride + effective - size, 0)
    return total // 2, total - total // 2


def output_size(size, kernel, stride, before, after, dilation=1):
    return (size + before + after - ((kernel - 1) * dilation + 1)) // stride + 1


class Converter:
    def __init__(self, model):
        if len(model.subgraphs) != 1:
            raise ConversionError(f"the model has {len(model.subgraphs)} subgraphs; only one is supported")
        self.model = model
        self.graph = model.subgraphs[0]
        self.writer = ModelWriter()
        self.constants = {}      # tensor index -> numpy array (float32 or int32)
        self.emitted = {}        # (tensor index, variant) -> name in our model
        for index, tensor in enumerate(self.graph.tensors):
            if tensor.has_quantization or tensor.has_sparsity or tensor.is_variable:
                raise ConversionError(f"tensor {tensor.name!r}: quantised, sparse or variable tensors are not supported")
            data = model.tensor_data(tensor)
            if data is not None:
                if tensor.type not in ("FLOAT32", "FLOAT16", "INT32"):
                    raise ConversionError(f"tensor {tensor.name!r}: constant of type {tensor.type}")
                self.constants[index] = data

    # --- tensors -------------------------------------------------------------------------------

    def tensor(self, index):
        return self.graph.tensors[index]

    def name(self, index):
        return self.tensor(index).name

    def shape(self, index):
        return list(self.tensor(index).shape)

    def float_constant(self, index, what):
        if index not in self.constants:
            raise ConversionError(f"{what} {self.name(index)!r} is not a constant")
        # float16 data is only read through DEQUANTIZE, whose output is a float32 tensor.
        if self.tensor(index).type != "FLOAT32":
            raise ConversionError(f"{what} {self.name(index)!r} has type {self.tensor(index).type}")
        return self.constants[index].astype(np.float32)

    def int_constant(self, index, what):
        data = self.constants.get(index)
        if data is None or self.tensor(index).type != "INT32":
            raise ConversionError(f"{what} {self.name(index)!r} must be an int32 constant")
        return [int(v) for v in data.reshape(-1)]

    def constant(self, index, array, variant=""):
        """Emits a constant (once per layout variant) and returns its name."""
        key = (index, variant)
        if key not in self.emitted:
            name = self.name(index) + (f"#{variant}" if variant else "")
            self.writer.constant(name, array)
            self.emitted[key] = name
        return self.emitted[key]

    def activation(self, index):
        """Declares an operator's output (rank 4 is NHWC, the rest plain) and returns its name."""
        key = (index, "")
        if key in self.emitted:
            raise ConversionError(f"tensor {self.name(index)!r} is written twice")
        tensor = self.tensor(index)
        if tensor.type != "FLOAT32":
            raise ConversionError(f"activation {tensor.name!r} has type {tensor.type}")
        shape = self.shape(index)
        self.writer.tensor(tensor.name, shape, layout=LAYOUT_NHWC if len(shape) == 4 else LAYOUT_PLAIN)
        self.emitted[key] = tensor.name
        return tensor.name

    def value(self, index):
        """Name of a tensor read by an operator: an activation written earlier, or a constant."""
        if (index, "") in self.emitted:
            return self.emitted[(index, "")]
        if index in self.constants:
            return self.constant(index, self.float_constant(index, "operand"))
        raise ConversionError(f"tensor {self.name(index)!r} is read before it is written")

    # --- operators -----------------------------------------------------------------------------

    def run(self, outputs=OUTPUTS):
        """The model in our format; `outputs` lists the graph outputs (name, shape) in their order."""
        g = self.graph
        if len(g.inputs) != 1 or self.name(g.inputs[0]) != INPUT_NAME:
            raise ConversionError(f"expected the single input {INPUT_NAME!r}, found {[self.name(i) for i in g.inputs]}")
        input_shape = self.shape(g.inputs[0])
        if len(input_shape) != 4 or input_shape[0] != 1 or self.tensor(g.inputs[0]).type != "FLOAT32":
            raise ConversionError(f"input {INPUT_NAME!r} has shape {input_shape}; a float32 [1,H,W,C] is expected")
        n, h, w, c = input_shape
        # Declared as the network's users see it; the runtime holds it NHWC.
        self.writer.input(INPUT_NAME, [n, c, h, w], LAYOUT_NCHW)
        self.emitted[(g.inputs[0], "")] = INPUT_NAME

        for position, op in enumerate(g.operators):
            code = self.model.operator_codes[op.opcode_index]
            name = code.name
            where = f"operator {position} ({name})"
            if op.has_mutating_inputs or op.has_intermediates:
                raise ConversionError(f"{where}: mutating inputs or intermediates are not supported")
            if code.builtin_code == tflite_reader.CUSTOM_CODE:
                if name not in CUSTOM_VERSIONS:
                    raise ConversionError(f"{where}: custom operator {name!r} is not supported")
                if code.version not in CUSTOM_VERSIONS[name]:
                    raise ConversionError(f"{where}: version {code.version} of {name} is not supported (only 2)")
                getattr(self, "custom_" + name)(op, where)
            else:
                if name not in BUILTIN_VERSIONS:
                    raise ConversionError(f"{where}: operator {name} is not supported")
                if code.version not in BUILTIN_VERSIONS[name]:
                    raise ConversionError(f"{where}: version {code.version} of {name} is not supported")
                if op.custom_options:
                    raise ConversionError(f"{where}: a builtin operator with custom options")
                try:
                    options = op.options()
                except tflite_reader.FormatError as e:
                    raise ConversionError(f"{where}: {e}") from None
                getattr(self, "op_" + name)(op, options, where)

        present = {self.name(i): i for i in g.outputs}
        wanted = [name for name, _ in outputs]
        if sorted(present) != sorted(wanted):
            raise ConversionError(f"the network's outputs are {sorted(present)}, expected {sorted(wanted)}")
        for name, shape in outputs:
            if self.shape(present[name]) != shape:
                raise ConversionError(f"output {name!r} has shape {self.shape(present[name])}, expected {shape}")
            if (present[name], "") not in self.emitted:
                raise ConversionError(f"output {name!r} is not written by any operator")
            self.writer.mark_output(name)
        return self.writer

    def check_arity(self, op, where, inputs, outputs=1):
        if len(op.inputs) not in (inputs if isinstance(inputs, tuple) else (inputs,)) or len(op.outputs) != outputs:
            raise ConversionError(f"{where}: {len(op.inputs)} inputs and {len(op.outputs)} outputs")
        if any(i < 0 for i in op.inputs):
            raise ConversionError(f"{where}: absent optional inputs are not supported")

    def check_options(self, options, where, expected):
        for key, value in options.items():
            if key in expected and value not in expected[key]:
                raise ConversionError(f"{where}: option {key} = {value} is not supported")

    def clamp(self, options, where):
        activation = tflite_reader.ACTIVATIONS.get(options["fused_activation_function"],
                                                   str(options["fused_activation_function"]))
        if activation not in FUSED_CLAMPS:
            raise ConversionError(f"{where}: fused activation {activation} is not supported")
        clamp = FUSED_CLAMPS[activation]
        return {} if clamp is None else {"clamp": clamp}

    def expect_shape(self, index, shape, where):
        if self.shape(index) != list(shape):
            raise ConversionError(f"{where}: output {self.name(index)!r} has shape {self.shape(index)}, "
                                  f"the operator gives {list(shape)}")

    def spatial(self, options, input_shape, kernel, where, dilation=(1, 1)):
        """Strides, pads [top, left, bottom, right] and output size of a convolution or pooling."""
        padding = tflite_reader.PADDING.get(options["padding"])
        stride = (options["stride_h"], options["stride_w"])
        if padding is None:
            raise ConversionError(f"{where}: padding {options['padding']} is not supported")
        if min(stride) < 1 or min(dilation) < 1:
            raise ConversionError(f"{where}: strides {stride} and dilations {dilation} must be positive")
        pads = [0, 0, 0, 0]
        if padding == "SAME":
            pads[0], pads[2] = same_padding(input_shape[1], kernel[0], stride[0], dilation[0])
            pads[1], pads[3] = same_padding(input_shape[2], kernel[1], stride[1], dilation[1])
        out = [output_size(input_shape[1], kernel[0], stride[0], pads[0], pads[2], dilation[0]),
               output_size(input_shape[2], kernel[1], stride[1], pads[1], pads[3], dilation[1])]
        return list(stride), pads, out

    def op_DEQUANTIZE(self, op, options, where):
        self.check_arity(op, where, 1)
        source = op.inputs[0]
        if source not in self.constants or self.tensor(source).type != "FLOAT16":
            raise ConversionError(f"{where}: only float16 constants can be dequantised")
        if self.tensor(op.outputs[0]).type != "FLOAT32":
            raise ConversionError(f"{where}: dequantises to {self.tensor(op.outputs[0]).type}")
        # Folded: the output becomes a float32 constant.
        self.constants[op.outputs[0]] = self.constants[source].astype(np.float32).reshape(self.shape(op.outputs[0]))

    def conv_common(self, op, options, where, weights, groups):
        x, out = op.inputs[0], op.outputs[0]
        xs = self.shape(x)
        if len(xs) != 4 or xs[0] != 1:
            raise ConversionError(f"{where}: input shape {xs}")
        dilation = (options["dilation_h_factor"], options["dilation_w_factor"])
        stride, pads, size = self.spatial(options, xs, weights.shape[1:3], where, dilation)
        bias = None
        if len(op.inputs) == 3:
            bias_values = self.float_constant(op.inputs[2], "bias")
            if bias_values.shape != (weights.shape[0],):
                raise ConversionError(f"{where}: bias shape {list(bias_values.shape)}")
            bias = self.constant(op.inputs[2], bias_values)
        self.expect_shape(out, [1, size[0], size[1], weights.shape[0]], where)
        return dict(x=self.value(x), bias=bias, attributes=dict(strides=stride, dilations=list(dilation), pads=pads,
                                                               groups=[groups], **self.clamp(options, where)))

    def op_CONV_2D(self, op, options, where):
        self.check_arity(op, where, (2, 3))
        self.check_options(options, where, {"quantized_bias_type": {0}})
        weights = self.float_constant(op.inputs[1], "weights")
        cin = self.shape(op.inputs[0])[3]
        if weights.ndim != 4 or weights.shape[3] != cin:
            raise ConversionError(f"{where}: weights of shape {list(weights.shape)} for {cin} input channels")
        parts = self.conv_common(op, options, where, weights, 1)
        # TFLite's OHWI is already our [Cout, kh, kw, Cin].
        w = self.constant(op.inputs[1], weights)
        self.writer.op("CONV_2D", [parts["x"], w, parts["bias"]], [self.activation(op.outputs[0])], parts["attributes"])

    def op_DEPTHWISE_CONV_2D(self, op, options, where):
        self.check_arity(op, where, (2, 3))
        weights = self.float_constant(op.inputs[1], "weights")
        channels = self.shape(op.inputs[0])[3]
        if options["depth_multiplier"] != 1 or weights.ndim != 4 or weights.shape[0] != 1 or weights.shape[3] != channels:
            raise ConversionError(f"{where}: depth multiplier {options['depth_multiplier']} with weights "
                                  f"{list(weights.shape)} on {channels} channels (only 1 and [1,kh,kw,C] are supported)")
        per_channel = np.ascontiguousarray(weights.transpose(3, 1, 2, 0))  # [C, kh, kw, 1]
        parts = self.conv_common(op, options, where, per_channel, channels)
        w = self.constant(op.inputs[1], per_channel, "per-channel")
        self.writer.op("CONV_2D", [parts["x"], w, parts["bias"]], [self.activation(op.outputs[0])], parts["attributes"])

    def op_MAX_POOL_2D(self, op, options, where):
        self.check_arity(op, where, 1)
        xs = self.shape(op.inputs[0])
        kernel = (options["filter_height"], options["filter_width"])
        if min(kernel) < 1:
            raise ConversionError(f"{where}: filter {kernel}")
        stride, pads, size = self.spatial(options, xs, kernel, where)
        self.expect_shape(op.outputs[0], [1, size[0], size[1], xs[3]], where)
        attributes = dict(kernel=list(kernel), strides=stride, pads=pads)
        if self.clamp(options, where):
            raise ConversionError(f"{where}: a fused activation on max-pool is not supported")
        self.writer.op("MAX_POOL_2D", [self.value(op.inputs[0])], [self.activation(op.outputs[0])], attributes)

    def op_ADD(self, op, options, where):
        self.check_arity(op, where, 2)
        a, b = op.inputs
        if self.shape(a) != self.shape(b) or self.shape(op.outputs[0]) != self.shape(a):
            raise ConversionError(f"{where}: broadcasting {self.shape(a)} + {self.shape(b)} is not supported")
        self.writer.op("ADD", [self.value(a), self.value(b)], [self.activation(op.outputs[0])], self.clamp(options, where))

    def op_MUL(self, op, options, where):
        self.check_arity(op, where, 2)
        a, b = op.inputs
        if a in self.constants and b not in self.constants:
            a, b = b, a
        sa, sb = self.shape(a), self.shape(b)
        if not (sa == sb or int(np.prod(sb)) == 1) or self.shape(op.outputs[0]) != sa:
            raise ConversionError(f"{where}: broadcasting {sa} * {sb} is not supported")
        self.writer.op("MUL", [self.value(a), self.value(b)], [self.activation(op.outputs[0])], self.clamp(options, where))

    def op_PRELU(self, op, options, where):
        self.check_arity(op, where, 2)
        xs = self.shape(op.inputs[0])
        alpha = self.float_constant(op.inputs[1], "alpha")
        if len(xs) != 4 or alpha.size != xs[3] or any(d != 1 for d in alpha.shape[:-1]):
            raise ConversionError(f"{where}: alpha of shape {list(alpha.shape)} on {xs}; only per-channel alpha is supported")
        a = self.constant(op.inputs[1], alpha.reshape(-1), "per-channel")
        self.expect_shape(op.outputs[0], xs, where)
        self.writer.op("PRELU", [self.value(op.inputs[0]), a], [self.activation(op.outputs[0])])

    def op_PAD(self, op, options, where):
        self.check_arity(op, where, 2)
        xs = self.shape(op.inputs[0])
        pads = self.int_constant(op.inputs[1], "paddings")
        if len(pads) != 2 * len(xs) or min(pads) < 0:
            raise ConversionError(f"{where}: paddings {pads} for a tensor of shape {xs}")
        self.expect_shape(op.outputs[0], [d + pads[2 * i] + pads[2 * i + 1] for i, d in enumerate(xs)], where)
        self.writer.op("PAD", [self.value(op.inputs[0])], [self.activation(op.outputs[0])], {"pads": pads})

    def op_RESHAPE(self, op, options, where):
        self.check_arity(op, where, (1, 2))
        out = self.shape(op.outputs[0])
        if len(op.inputs) == 2 and self.int_constant(op.inputs[1], "shape") != out:
            raise ConversionError(f"{where}: shape tensor disagrees with the output shape {out}")
        if options.get("new_shape") is not None and options["new_shape"] != out:
            raise ConversionError(f"{where}: new_shape {options['new_shape']} disagrees with the output shape {out}")
        if int(np.prod(out)) != int(np.prod(self.shape(op.inputs[0]))):
            raise ConversionError(f"{where}: {self.shape(op.inputs[0])} cannot become {out}")
        # Rank-4 tensors are NHWC inside the runtime, as in TFLite, so a row-major reshape stays one.
        self.writer.op("RESHAPE", [self.value(op.inputs[0])], [self.activation(op.outputs[0])])

    def op_STRIDED_SLICE(self, op, options, where):
        self.check_arity(op, where, 4)
        self.check_options(options, where, {key: {0} for key in ("begin_mask", "end_mask", "ellipsis_mask",
                                                                  "new_axis_mask", "shrink_axis_mask")})
        self.check_options(options, where, {"offset": {False}})
        xs = self.shape(op.inputs[0])
        begin, end, strides = (self.int_constant(i, "slice bound") for i in op.inputs[1:])
        if not len(begin) == len(end) == len(strides) == len(xs):
            raise ConversionError(f"{where}: bounds of the wrong length for shape {xs}")
        out = []
        for b, e, s, d in zip(begin, end, strides, xs):
            if s < 1 or not 0 <= b < e <= d:
                raise ConversionError(f"{where}: begin {begin}, end {end}, strides {strides} on {xs} are not supported")
            out.append((e - b + s - 1) // s)
        self.expect_shape(op.outputs[0], out, where)
        self.writer.op("SLICE", [self.value(op.inputs[0])], [self.activation(op.outputs[0])],
                       dict(begin=begin, end=end, strides=strides))

    # --- custom operators ----------------------------------------------------------------------

    def custom_options(self, op, where, keys):
        try:
            options = op.custom_options_map()
        except tflite_reader.FormatError as e:
            raise ConversionError(f"{where}: {e}") from None
        unknown = sorted(set(options) - set(keys))
        missing = sorted(set(keys) - set(options))
        if unknown or missing:
            raise ConversionError(f"{where}: options {unknown} are not supported, {missing} are missing")
        result = {}
        for key, kind in keys.items():
            value = options[key]
            try:
                if kind == "int":
                    if isinstance(value, (bool, float)) or int(value) != value:
                        raise ValueError
                    result[key] = [int(value)]
                elif kind == "float":
                    result[key] = [float(value)]
                else:
                    if not isinstance(value, (list, tuple)) or not all(isinstance(v, int) for v in value):
                        raise ValueError
                    result[key] = [int(v) for v in value]
            except (TypeError, ValueError):
                raise ConversionError(f"{where}: option {key} = {value!r} is not {kind}") from None
        return result

    def custom_Landmarks2TransformMatrix(self, op, where):
        self.check_arity(op, where, 1)
        attributes = self.custom_options(op, where, MATRIX_KEYS)
        xs = self.shape(op.inputs[0])
        if len(xs) != 3 or xs[0] != 1 or xs[2] != 3:
            raise ConversionError(f"{where}: landmarks of shape {xs}; [1,N,3] is expected")
        indices = attributes["subset_idxs"] + attributes["left_rotation_idx"] + attributes["right_rotation_idx"]
        if not attributes["subset_idxs"] or min(indices) < 0 or max(indices) >= xs[1]:
            raise ConversionError(f"{where}: landmark indices outside 0..{xs[1] - 1} or an empty subset")
        if attributes["output_width"][0] < 1 or attributes["output_height"][0] < 1:
            raise ConversionError(f"{where}: output size must be positive")
        self.expect_shape(op.outputs[0], [1, 4, 4], where)
        self.writer.op("LANDMARKS_TO_TRANSFORM_MATRIX", [self.value(op.inputs[0])],
                       [self.activation(op.outputs[0])], attributes)

    def custom_TransformTensorBilinear(self, op, where):
        self.check_arity(op, where, 2)
        attributes = self.custom_options(op, where, {"output_height": "int", "output_width": "int"})
        xs, ms = self.shape(op.inputs[0]), self.shape(op.inputs[1])
        if len(xs) != 4 or xs[0] != 1 or ms != [1, 4, 4]:
            raise ConversionError(f"{where}: data {xs} and matrix {ms}; [1,H,W,C] and [1,4,4] are expected")
        self.expect_shape(op.outputs[0], [1, attributes["output_height"][0], attributes["output_width"][0], xs[3]], where)
        self.writer.op("TRANSFORM_TENSOR_BILINEAR", [self.value(op.inputs[0]), self.value(op.inputs[1])],
                       [self.activation(op.outputs[0])], attributes)

    def custom_TransformLandmarks(self, op, where):
        self.check_arity(op, where, 2)
        self.custom_options(op, where, {})
        xs, ms = self.shape(op.inputs[0]), self.shape(op.inputs[1])
        if len(xs) != 3 or xs[0] != 1 or xs[2] not in (2, 3) or ms != [1, 4, 4]:
            raise ConversionError(f"{where}: landmarks {xs} and matrix {ms}; [1,N,2|3] and [1,4,4] are expected")
        self.expect_shape(op.outputs[0], xs, where)
        self.writer.op("TRANSFORM_LANDMARKS", [self.value(op.inputs[0]), self.value(op.inputs[1])],
                       [self.activation(op.outputs[0])])


def convert(path):
    return Converter(tflite_reader.load(path)).run()


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    try:
        writer = convert(argv[1])
    except (ConversionError, tflite_reader.FormatError) as e:
        print(f"convert_tflite.py: {argv[1]}: {e}", file=sys.stderr)
        return 1
    writer.write(argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
