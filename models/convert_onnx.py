#!/usr/bin/env python3
"""Converts the detector's ONNX network into our model format (FORMAT.md).

Usage: convert_onnx.py input.onnx output.flm

Feature maps are stored NHWC at run time. Batch normalisation is folded into the convolution before
it, ReLU becomes the clamp of the operator that feeds it, and the constant shape plumbing
(Shape/Gather/Unsqueeze/Concat feeding Reshape) is evaluated here, so the runtime only sees
convolutions, additions, row reshapes, concatenations and the softmax. Anything else stops the
conversion with a message naming the operator.
"""
import sys

import numpy as np
import onnx
from onnx import numpy_helper

sys.path.insert(0, __file__.rsplit("/", 1)[0])
from flmodel import KIND_INPUT, LAYOUT_NCHW, LAYOUT_NHWC, LAYOUT_PLAIN, ModelWriter  # noqa: E402

INF = float("inf")
# Where each NCHW axis lives in NHWC storage.
NCHW_TO_NHWC_AXIS = {0: 0, 1: 3, 2: 1, 3: 2}


class ConversionError(Exception):
    pass


class Const:
    """A value known at conversion time."""

    def __init__(self, array):
        self.array = np.asarray(array)


class Act:
    """A value computed at run time. `shape` is its ONNX shape; rank-4 maps are stored NHWC."""

    def __init__(self, tensor, shape, nhwc):
        self.tensor = tensor
        self.shape = [int(d) for d in shape]
        self.nhwc = nhwc

    def stored_shape(self):
        if self.nhwc:
            n, c, h, w = self.shape
            return [n, h, w, c]
        return list(self.shape)


class PendingOp:
    def __init__(self, op_type, inputs, outputs, attributes):
        self.op_type = op_type
        self.inputs = inputs
        self.outputs = outputs
        self.attributes = attributes


class Converter:
    def __init__(self, model):
        self.graph = model.graph
        self.values = {}
        self.ops = []
        self.producer = {}  # runtime tensor name -> PendingOp writing it
        self.constants = {}  # runtime constant name -> numpy array (weights stay editable until written)
        self.activations = {}  # runtime tensor name -> (stored shape, layout)
        self.consumers = {}
        for node in self.graph.node:
            for name in node.input:
                self.consumers[name] = self.consumers.get(name, 0) + 1
        for output in self.graph.output:
            self.consumers[output.name] = self.consumers.get(output.name, 0) + 1
        for init in self.graph.initializer:
            self.values[init.name] = Const(numpy_helper.to_array(init))

    # --- helpers -------------------------------------------------------------------------------

    def act(self, name, node):
        value = self.values.get(name)
        if not isinstance(value, Act):
            raise ConversionError(f"{node.op_type} node {node.name or node.output[0]}: input {name} is not a "
                                  "run-time tensor")
        return value

    def const(self, name, node):
        value = self.values.get(name)
        if not isinstance(value, Const):
            raise ConversionError(f"{node.op_type} node {node.name or node.output[0]}: input {name} must be "
                                  "a constant")
        return value.array

    def new_activation(self, name, stored_shape, layout):
        self.activations[name] = (list(stored_shape), layout)

    def emit(self, op_type, inputs, outputs, attributes=None):
        op = PendingOp(op_type, inputs, outputs, attributes or {})
        self.ops.append(op)
        for out in outputs:
            self.producer[out] = op
        return op

    def sole_consumer(self, name):
        return self.consumers.get(name, 0) == 1

    @staticmethod
    def attrs(node):
        return {a.name: onnx.helper.get_attribute_value(a) for a in node.attribute}

    # --- graph ---------------------------------------------------------------------------------

    def run(self):
        initializers = {i.name for i in self.graph.initializer}
        inputs = [i for i in self.graph.input if i.name not in initializers]
        if len(inputs) != 1:
            raise ConversionError(f"expected one graph input, found {len(inputs)}")
        graph_input = inputs[0]
        shape = [d.dim_value for d in graph_input.type.tensor_type.shape.dim]
        if len(shape) != 4 or any(d < 1 for d in shape):
            raise ConversionError(f"graph input {graph_input.name} has shape {shape}; expected fixed NCHW")
        self.values[graph_input.name] = Act(graph_input.name, shape, nhwc=True)
        self.input_name = graph_input.name
        self.input_shape = shape

        for node in self.graph.node:
            handler = getattr(self, "op_" + node.op_type, None)
            if handler is None:
                raise ConversionError(f"operator {node.op_type} (node {node.name or node.output[0]}) is not "
                                      "supported by this converter")
            handler(node)

        self.output_names = []
        for output in self.graph.output:
            value = self.values.get(output.name)
            if not isinstance(value, Act):
                raise ConversionError(f"graph output {output.name} is not computed at run time")
            if value.nhwc:
                raise ConversionError(f"graph output {output.name} is a feature map; only row-major outputs "
                                      "are supported")
            if value.tensor != output.name:
                # The value is an alias of another tensor: give the output its own name.
                self.new_activation(output.name, value.stored_shape(), LAYOUT_PLAIN)
                self.emit("RESHAPE", [value.tensor], [output.name])
            self.output_names.append(output.name)

    # --- constant plumbing ---------------------------------------------------------------------

    def op_Constant(self, node):
        self.values[node.output[0]] = Const(numpy_helper.to_array(self.attrs(node)["value"]))

    def op_Shape(self, node):
        value = self.values.get(node.input[0])
        shape = value.shape if isinstance(value, Act) else list(value.array.shape)
        self.values[node.output[0]] = Const(np.array(shape, dtype=np.int64))

    def op_Gather(self, node):
        data = self.const(node.input[0], node)
        indices = self.const(node.input[1], node)
        axis = self.attrs(node).get("axis", 0)
        self.values[node.output[0]] = Const(np.take(data, indices, axis=axis))

    def op_Unsqueeze(self, node):
        data = self.const(node.input[0], node)
        axes = self.attrs(node).get("axes")
        if axes is None:
            axes = list(self.const(node.input[1], node))
        result = data
        for axis in sorted(int(a) % (result.ndim + len(axes)) for a in axes):
            result = np.expand_dims(result, axis)
        self.values[node.output[0]] = Const(result)

    def op_Concat(self, node):
        axis = self.attrs(node)["axis"]
        values = [self.values.get(name) for name in node.input]
        if all(isinstance(v, Const) for v in values):
            self.values[node.output[0]] = Const(np.concatenate([v.array for v in values], axis=axis))
            return
        parts = [self.act(name, node) for name in node.input]
        rank = len(parts[0].shape)
        axis %= rank
        if any(len(p.shape) != rank for p in parts) or len({p.nhwc for p in parts}) != 1:
            raise ConversionError(f"Concat node {node.output[0]}: inputs of mixed rank or layout")
        shape = list(parts[0].shape)
        shape[axis] = sum(p.shape[axis] for p in parts)
        nhwc = parts[0].nhwc
        stored_axis = NCHW_TO_NHWC_AXIS[axis] if nhwc else axis
        out = Act(node.output[0], shape, nhwc)
        self.new_activation(out.tensor, out.stored_shape(), LAYOUT_NHWC if nhwc else LAYOUT_PLAIN)
        self.emit("CONCAT", [p.tensor for p in parts], [out.tensor], {"axis": [stored_axis]})
        self.values[node.output[0]] = out

    # --- run-time operators --------------------------------------------------------------------

    def op_Conv(self, node):
        x = self.act(node.input[0], node)
        if not x.nhwc:
            raise ConversionError(f"Conv node {node.output[0]}: input is not a feature map")
        weights = self.const(node.input[1], node).astype(np.float32)
        bias = self.const(node.input[2], node).astype(np.float32) if len(node.input) > 2 and node.input[2] else None
        a = self.attrs(node)
        if a.get("auto_pad", b"NOTSET") not in (b"NOTSET", "NOTSET"):
            raise ConversionError(f"Conv node {node.output[0]}: auto_pad {a['auto_pad']} is not supported")
        if weights.ndim != 4:
            raise ConversionError(f"Conv node {node.output[0]}: only 2-D convolutions are supported")
        cout, cin_per_group, kh, kw = weights.shape
        groups = int(a.get("group", 1))
        strides = list(a.get("strides", [1, 1]))
        dilations = list(a.get("dilations", [1, 1]))
        pads = list(a.get("pads", [0, 0, 0, 0]))  # ONNX order: top, left, bottom, right
        kernel_shape = list(a.get("kernel_shape", [kh, kw]))
        n, cin, h, w = x.shape
        if kernel_shape != [kh, kw] or cin != cin_per_group * groups or cout % groups:
            raise ConversionError(f"Conv node {node.output[0]}: inconsistent weights {weights.shape} for input "
                                  f"{x.shape} in {groups} groups")
        ho = (h + pads[0] + pads[2] - dilations[0] * (kh - 1) - 1) // strides[0] + 1
        wo = (w + pads[1] + pads[3] - dilations[1] * (kw - 1) - 1) // strides[1] + 1
        if ho < 1 or wo < 1:
            raise ConversionError(f"Conv node {node.output[0]}: empty output")
        name = node.output[0]
        weight_name, bias_name = name + ".weights", name + ".bias"
        self.constants[weight_name] = np.ascontiguousarray(weights.transpose(0, 2, 3, 1))
        self.constants[bias_name] = bias if bias is not None else np.zeros(cout, np.float32)
        out = Act(name, [n, cout, ho, wo], nhwc=True)
        self.new_activation(name, out.stored_shape(), LAYOUT_NHWC)
        attributes = {"strides": strides, "dilations": dilations, "pads": pads, "groups": [groups]}
        self.emit("CONV_2D", [x.tensor, weight_name, bias_name], [name], attributes)
        self.values[name] = out

    def op_BatchNormalization(self, node):
        x = self.act(node.input[0], node)
        producer = self.producer.get(x.tensor)
        if producer is None or producer.op_type != "CONV_2D" or not self.sole_consumer(node.input[0]) \
                or "clamp" in producer.attributes:
            raise ConversionError(f"BatchNormalization node {node.output[0]}: only a batch normalisation right "
                                  "after a convolution can be folded")
        scale, offset, mean, var = (self.const(n, node).astype(np.float64) for n in node.input[1:5])
        epsilon = self.attrs(node).get("epsilon", 1e-5)
        factor = scale / np.sqrt(var + epsilon)
        weight_name, bias_name = producer.inputs[1], producer.inputs[2]
        weights = self.constants[weight_name].astype(np.float64)
        bias = self.constants[bias_name].astype(np.float64)
        self.constants[weight_name] = (weights * factor[:, None, None, None]).astype(np.float32)
        self.constants[bias_name] = ((bias - mean) * factor + offset).astype(np.float32)
        self.rename(x, node.output[0])

    def rename(self, value, new_name):
        """Lets the producer of `value` write `new_name` directly (the node between them vanished)."""
        producer = self.producer.pop(value.tensor)
        shape, layout = self.activations.pop(value.tensor)
        producer.outputs = [new_name if o == value.tensor else o for o in producer.outputs]
        self.producer[new_name] = producer
        self.activations[new_name] = (shape, layout)
        self.values[new_name] = Act(new_name, value.shape, value.nhwc)

    def op_Relu(self, node):
        x = self.act(node.input[0], node)
        producer = self.producer.get(x.tensor)
        if producer is not None and producer.op_type in ("CONV_2D", "ADD") and self.sole_consumer(node.input[0]) \
                and "clamp" not in producer.attributes:
            producer.attributes["clamp"] = [0.0, INF]
            self.rename(x, node.output[0])
            return
        out = Act(node.output[0], x.shape, x.nhwc)
        self.new_activation(out.tensor, out.stored_shape(), LAYOUT_NHWC if x.nhwc else LAYOUT_PLAIN)
        self.emit("CLAMP", [x.tensor], [out.tensor], {"clamp": [0.0, INF]})
        self.values[out.tensor] = out

    def op_Add(self, node):
        a, b = self.act(node.input[0], node), self.act(node.input[1], node)
        if a.shape != b.shape or a.nhwc != b.nhwc:
            raise ConversionError(f"Add node {node.output[0]}: broadcasting is not supported")
        out = Act(node.output[0], a.shape, a.nhwc)
        self.new_activation(out.tensor, out.stored_shape(), LAYOUT_NHWC if a.nhwc else LAYOUT_PLAIN)
        self.emit("ADD", [a.tensor, b.tensor], [out.tensor])
        self.values[out.tensor] = out

    def op_Transpose(self, node):
        x = self.act(node.input[0], node)
        perm = list(self.attrs(node).get("perm", reversed(range(len(x.shape)))))
        shape = [x.shape[p] for p in perm]
        if x.nhwc and perm == [0, 2, 3, 1]:
            # NCHW -> NHWC is what the storage already holds: the result is the same bytes, row-major.
            self.values[node.output[0]] = Act(x.tensor, shape, nhwc=False)
            return
        if x.nhwc:
            # Express the permutation over the stored NHWC axes.
            stored_of = NCHW_TO_NHWC_AXIS
            perm = [stored_of[p] for p in perm]
        out = Act(node.output[0], shape, nhwc=False)
        self.new_activation(out.tensor, shape, LAYOUT_PLAIN)
        self.emit("TRANSPOSE", [x.tensor], [out.tensor], {"perm": perm})
        self.values[out.tensor] = out

    def op_Reshape(self, node):
        x = self.act(node.input[0], node)
        target = [int(d) for d in self.const(node.input[1], node).reshape(-1)]
        count = int(np.prod(x.shape))
        shape = [x.shape[i] if d == 0 else d for i, d in enumerate(target)]
        if shape.count(-1) > 1:
            raise ConversionError(f"Reshape node {node.output[0]}: more than one -1 in {target}")
        if -1 in shape:
            known = int(np.prod([d for d in shape if d != -1]))
            shape[shape.index(-1)] = count // known
        if int(np.prod(shape)) != count:
            raise ConversionError(f"Reshape node {node.output[0]}: {x.shape} cannot become {shape}")
        source = x.tensor
        if x.nhwc and not (x.shape[2] == 1 and x.shape[3] == 1) and x.shape[1] != 1:
            # The row-major order of the ONNX shape differs from NHWC storage: bring it to NCHW first.
            source = node.output[0] + ".nchw"
            self.new_activation(source, x.shape, LAYOUT_PLAIN)
            self.emit("TRANSPOSE", [x.tensor], [source], {"perm": [0, 3, 1, 2]})
        out = Act(node.output[0], shape, nhwc=False)
        self.new_activation(out.tensor, shape, LAYOUT_PLAIN)
        self.emit("RESHAPE", [source], [out.tensor])
        self.values[out.tensor] = out

    def op_Softmax(self, node):
        x = self.act(node.input[0], node)
        rank = len(x.shape)
        axis = self.attrs(node).get("axis", 1) % rank
        # Before opset 13 the axis splits the shape in two; either way only a last-axis softmax is supported.
        if x.nhwc or int(np.prod(x.shape[axis:])) != x.shape[-1]:
            raise ConversionError(f"Softmax node {node.output[0]}: only a softmax over the last axis is supported")
        out = Act(node.output[0], x.shape, nhwc=False)
        self.new_activation(out.tensor, x.shape, LAYOUT_PLAIN)
        self.emit("SOFTMAX", [x.tensor], [out.tensor])
        self.values[out.tensor] = out

    # --- output --------------------------------------------------------------------------------

    def write(self, path):
        writer = ModelWriter()
        writer.input(self.input_name, self.input_shape, LAYOUT_NCHW)
        declared = {self.input_name}
        for op in self.ops:
            for name in op.inputs:
                if name in declared:
                    continue
                if name in self.constants:
                    writer.constant(name, self.constants[name])
                else:
                    raise ConversionError(f"tensor {name} is read before it is written")
                declared.add(name)
            for name in op.outputs:
                shape, layout = self.activations[name]
                writer.tensor(name, shape, layout=layout)
                declared.add(name)
            writer.op(op.op_type, op.inputs, op.outputs, op.attributes)
        for name in self.output_names:
            writer.mark_output(name)
        writer.write(path)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: convert_onnx.py input.onnx output.flm")
    try:
        converter = Converter(onnx.load(sys.argv[1]))
        converter.run()
        converter.write(sys.argv[2])
    except ConversionError as error:
        sys.exit(f"convert_onnx.py: {error}")
    counts = {}
    for op in converter.ops:
        counts[op.op_type] = counts.get(op.op_type, 0) + 1
    print("detector: " + ", ".join(f"{n} {t}" for t, n in sorted(counts.items())))


if __name__ == "__main__":
    main()
