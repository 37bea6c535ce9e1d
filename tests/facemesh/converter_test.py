#!/usr/bin/env python3
"""The TFLite converter on small graphs written here: what it maps, and what it refuses by name.

usage: converter_test.py <models directory>
"""
import sys
import unittest

import numpy as np
import flatbuffers
from flatbuffers import flexbuffers

sys.path.insert(0, sys.argv.pop(1) if len(sys.argv) > 1 else "models")
import convert_tflite  # noqa: E402
import flmodel  # noqa: E402
import tflite_reader  # noqa: E402

FLOAT32, FLOAT16, INT32 = 0, 1, 2
CODES = {"ADD": 0, "CONV_2D": 3, "DEPTHWISE_CONV_2D": 4, "DEQUANTIZE": 6, "LOGISTIC": 14, "MAX_POOL_2D": 17,
         "MUL": 18, "RESHAPE": 22, "PAD": 34, "STRIDED_SLICE": 45, "PRELU": 54}
# options type tag and the field slots written for it
OPTIONS = {"CONV_2D": (1, ["padding", "stride_w", "stride_h", "fused_activation_function"]),
           "DEPTHWISE_CONV_2D": (2, ["padding", "stride_w", "stride_h", "depth_multiplier", "fused_activation_function"]),
           "MAX_POOL_2D": (5, ["padding", "stride_w", "stride_h", "filter_width", "filter_height",
                               "fused_activation_function"]),
           "ADD": (11, ["fused_activation_function"]), "MUL": (21, ["fused_activation_function"]),
           "STRIDED_SLICE": (32, ["begin_mask", "end_mask", "ellipsis_mask", "new_axis_mask", "shrink_axis_mask"])}
BYTE_FIELDS = {"padding", "fused_activation_function"}


class Graph:
    """A one-subgraph TFLite model written with the FlatBuffers builder, field by field."""

    def __init__(self):
        self.tensors, self.ops, self.codes, self.buffers = [], [], [], [b""]
        self.inputs, self.outputs = [], []

    def tensor(self, name, shape, type=FLOAT32, data=None):
        buffer = 0
        if data is not None:
            self.buffers.append(np.ascontiguousarray(data, {FLOAT32: "<f4", FLOAT16: "<f2", INT32: "<i4"}[type]).tobytes())
            buffer = len(self.buffers) - 1
        self.tensors.append((name, list(shape), type, buffer))
        return len(self.tensors) - 1

    def weights(self, name, values):
        """A float16 constant and the DEQUANTIZE that expands it, as the face-mesh file stores weights."""
        values = np.asarray(values, np.float32)
        half = self.tensor(name + "_f16", values.shape, FLOAT16, values.astype(np.float16))
        full = self.tensor(name, values.shape)
        self.op("DEQUANTIZE", [half], [full], version=2)
        return full

    def code(self, name, version):
        key = (name, version)
        if key not in self.codes:
            self.codes.append(key)
        return self.codes.index(key)

    def op(self, name, inputs, outputs, options=None, version=1, custom=None):
        self.ops.append(dict(code=self.code(name, version), inputs=inputs, outputs=outputs, name=name,
                             options=options or {}, custom=custom))

    def serialise(self):
        b = flatbuffers.Builder(1024)

        def ints(values):
            return b.CreateNumpyVector(np.asarray(values, np.int32))

        def tables(offsets):
            b.StartVector(4, len(offsets), 4)
            for o in reversed(offsets):
                b.PrependUOffsetTRelative(o)
            return b.EndVector()

        buffers = []
        for data in self.buffers:
            vec = b.CreateByteVector(data) if data else None
            b.StartObject(1)
            if vec is not None:
                b.PrependUOffsetTRelativeSlot(0, vec, 0)
            buffers.append(b.EndObject())
        tensors = []
        for name, shape, type, buffer in self.tensors:
            n, s = b.CreateString(name), ints(shape)
            b.StartObject(4)
            b.PrependUOffsetTRelativeSlot(0, s, 0)
            b.PrependInt8Slot(1, type, 0)
            b.PrependUint32Slot(2, buffer, 0)
            b.PrependUOffsetTRelativeSlot(3, n, 0)
            tensors.append(b.EndObject())
        ops = []
        for op in self.ops:
            ins, outs = ints(op["inputs"]), ints(op["outputs"])
            custom = b.CreateByteVector(flexbuffers.Dumps(op["custom"])) if op["custom"] else None
            options, options_type = None, 0
            if op["name"] in OPTIONS:
                options_type, fields = OPTIONS[op["name"]]
                b.StartObject(len(fields))
                for slot, field in enumerate(fields):
                    value = op["options"].get(field, 0)
                    (b.PrependInt8Slot if field in BYTE_FIELDS else b.PrependInt32Slot)(slot, value, -99)
                options = b.EndObject()
            b.StartObject(7)
            b.PrependUint32Slot(0, op["code"], 0)
            b.PrependUOffsetTRelativeSlot(1, ins, 0)
            b.PrependUOffsetTRelativeSlot(2, outs, 0)
            if options is not None:
                b.PrependUint8Slot(3, options_type, 0)
                b.PrependUOffsetTRelativeSlot(4, options, 0)
            if custom is not None:
                b.PrependUOffsetTRelativeSlot(5, custom, 0)
            ops.append(b.EndObject())
        codes = []
        for name, version in self.codes:
            custom = b.CreateString(name) if name not in CODES else None
            b.StartObject(4)
            builtin = CODES.get(name, 32)
            b.PrependInt8Slot(0, min(builtin, 127), 0)
            if custom is not None:
                b.PrependUOffsetTRelativeSlot(1, custom, 0)
            b.PrependInt32Slot(2, version, 1)
            b.PrependInt32Slot(3, builtin, 0)
            codes.append(b.EndObject())
        t, o, i, out = tables(tensors), tables(ops), ints(self.inputs), ints(self.outputs)
        b.StartObject(5)
        b.PrependUOffsetTRelativeSlot(0, t, 0)
        b.PrependUOffsetTRelativeSlot(1, i, 0)
        b.PrependUOffsetTRelativeSlot(2, out, 0)
        b.PrependUOffsetTRelativeSlot(3, o, 0)
        graph = b.EndObject()
        codes_vec, graphs, buffers_vec = tables(codes), tables([graph]), tables(buffers)
        b.StartObject(5)
        b.PrependUint32Slot(0, 3, 0)
        b.PrependUOffsetTRelativeSlot(1, codes_vec, 0)
        b.PrependUOffsetTRelativeSlot(2, graphs, 0)
        b.PrependUOffsetTRelativeSlot(4, buffers_vec, 0)
        b.Finish(b.EndObject(), file_identifier=b"TFL3")
        return bytes(b.Output())

    def convert(self, outputs):
        model = tflite_reader.Model(self.serialise())
        return convert_tflite.Converter(model).run(outputs)


def image_graph(size=8, channels=3):
    g = Graph()
    x = g.tensor("input_1", [1, size, size, channels])
    g.inputs = [x]
    return g, x


def conv_graph(size, stride, padding=0, activation=0, version=1):
    g, x = image_graph(size)
    w = g.weights("w", np.arange(4 * 3 * 3 * 3).reshape(4, 3, 3, 3) / 100.0)
    bias = g.weights("b", [1, 2, 3, 4])
    out_size = -(-size // stride) if padding == 0 else (size - 3) // stride + 1
    y = g.tensor("y", [1, out_size, out_size, 4])
    g.op("CONV_2D", [x, w, bias], [y], dict(padding=padding, stride_w=stride, stride_h=stride,
                                            fused_activation_function=activation), version=version)
    g.outputs = [y]
    return g, [("y", [1, out_size, out_size, 4])]


def op_of(writer, code_name):
    return [op for op in writer.ops if op["code"] == flmodel.OPS[code_name]]


def constant(writer, index):
    t = writer.tensors[index]
    return np.frombuffer(t["data"], "<f4").reshape(t["dims"])


class Mapping(unittest.TestCase):
    def test_same_padding_puts_the_odd_pixel_after(self):
        # (input size, stride) -> pads [top, left, bottom, right]
        for size, stride, pads in [(8, 2, [0, 0, 1, 1]), (7, 2, [1, 1, 1, 1]), (8, 1, [1, 1, 1, 1]),
                                   (9, 3, [0, 0, 0, 0]), (10, 3, [1, 1, 1, 1])]:
            g, outputs = conv_graph(size, stride)
            (conv,) = op_of(g.convert(outputs), "CONV_2D")
            self.assertEqual(conv["attributes"]["pads"], pads, f"size {size} stride {stride}")
            self.assertEqual(conv["attributes"]["strides"], [stride, stride])

    def test_float16_weights_become_float32_constants_without_dequantize(self):
        g, outputs = conv_graph(8, 1)
        writer = g.convert(outputs)
        self.assertEqual([op["code"] for op in writer.ops], [flmodel.OPS["CONV_2D"]])
        conv = writer.ops[0]
        expected = (np.arange(108).reshape(4, 3, 3, 3) / 100.0).astype(np.float16).astype(np.float32)
        np.testing.assert_array_equal(constant(writer, conv["inputs"][1]), expected)
        np.testing.assert_array_equal(constant(writer, conv["inputs"][2]), [1, 2, 3, 4])
        self.assertEqual(writer.tensors[writer.inputs[0]]["dims"], [1, 3, 8, 8])
        self.assertEqual(writer.tensors[writer.inputs[0]]["layout"], flmodel.LAYOUT_NCHW)

    def test_depthwise_becomes_a_grouped_convolution_with_per_channel_weights(self):
        g, x = image_graph(6, 5)
        taps = np.arange(45, dtype=np.float32).reshape(1, 3, 3, 5)  # [1, kh, kw, C]
        w = g.weights("dw", taps)
        y = g.tensor("y", [1, 3, 3, 5])
        g.op("DEPTHWISE_CONV_2D", [x, w, g.weights("b", np.zeros(5))], [y],
             dict(padding=0, stride_w=2, stride_h=2, depth_multiplier=1))
        g.outputs = [y]
        writer = g.convert([("y", [1, 3, 3, 5])])
        (conv,) = op_of(writer, "CONV_2D")
        self.assertEqual(conv["attributes"]["groups"], [5])
        self.assertEqual(conv["attributes"]["pads"], [0, 0, 1, 1])
        weights = constant(writer, conv["inputs"][1])
        self.assertEqual(list(weights.shape), [5, 3, 3, 1])
        for c in range(5):
            np.testing.assert_array_equal(weights[c, :, :, 0], taps[0, :, :, c])

    def test_fused_relu_becomes_a_clamp(self):
        for activation, clamp in [(0, None), (1, [0.0, float("inf")]), (3, [0.0, 6.0]), (2, [-1.0, 1.0])]:
            g, outputs = conv_graph(8, 1, activation=activation)
            (conv,) = op_of(g.convert(outputs), "CONV_2D")
            self.assertEqual(conv["attributes"].get("clamp"), clamp)

    def test_custom_options_become_attributes(self):
        g = Graph()
        points = g.tensor("input_1", [1, 5, 3])
        g.inputs = [points]
        m = g.tensor("m", [1, 4, 4])
        options = dict(left_rotation_idx=1, right_rotation_idx=3, target_rotation_radians=0.0,
                       subset_idxs=[0, 2, 4], output_width=16, output_height=8, scale_x=1.5, scale_y=2)
        g.op("Landmarks2TransformMatrix", [points], [m], version=2, custom=options)
        g.outputs = [m]
        model = tflite_reader.Model(g.serialise())
        converter = convert_tflite.Converter(model)
        # The graph input here is not an image: feed the converter's input check a stand-in.
        converter.writer.input("input_1", [1, 5, 3], flmodel.LAYOUT_PLAIN)
        converter.emitted[(points, "")] = "input_1"
        converter.custom_Landmarks2TransformMatrix(model.subgraphs[0].operators[0], "op")
        (op,) = op_of(converter.writer, "LANDMARKS_TO_TRANSFORM_MATRIX")
        self.assertEqual(op["version"], 2)
        self.assertEqual(op["attributes"], dict(left_rotation_idx=[1], right_rotation_idx=[3],
                                                target_rotation_radians=[0.0], subset_idxs=[0, 2, 4],
                                                output_width=[16], output_height=[8], scale_x=[1.5], scale_y=[2.0]))
        self.assertIsInstance(op["attributes"]["scale_y"][0], float)  # written as a float list


class Refusals(unittest.TestCase):
    def assertRefused(self, graph, outputs, *words):
        with self.assertRaises(convert_tflite.ConversionError) as caught:
            graph.convert(outputs)
        for word in words:
            self.assertIn(word, str(caught.exception))

    def test_unknown_builtin_operator(self):
        g, x = image_graph()
        y = g.tensor("y", [1, 8, 8, 3])
        g.op("LOGISTIC", [x], [y])
        g.outputs = [y]
        self.assertRefused(g, [("y", [1, 8, 8, 3])], "LOGISTIC", "not supported")

    def test_unsupported_fused_activation(self):
        g, outputs = conv_graph(8, 1, activation=4)
        self.assertRefused(g, outputs, "fused activation TANH")

    def test_unsupported_builtin_version(self):
        g, outputs = conv_graph(8, 1, version=7)
        self.assertRefused(g, outputs, "version 7 of CONV_2D")

    def test_unknown_padding(self):
        g, outputs = conv_graph(8, 1, padding=5)
        self.assertRefused(g, outputs, "padding 5")

    def test_float16_weights_read_without_dequantize(self):
        g, x = image_graph()
        w = g.tensor("w", [4, 3, 3, 3], FLOAT16, np.ones((4, 3, 3, 3)))
        y = g.tensor("y", [1, 8, 8, 4])
        g.op("CONV_2D", [x, w], [y], dict(padding=0, stride_w=1, stride_h=1))
        g.outputs = [y]
        self.assertRefused(g, [("y", [1, 8, 8, 4])], "'w'", "FLOAT16")

    def test_depth_multiplier_other_than_one(self):
        g, x = image_graph(6, 2)
        y = g.tensor("y", [1, 6, 6, 4])
        g.op("DEPTHWISE_CONV_2D", [x, g.weights("dw", np.ones((1, 3, 3, 4))), g.weights("b", np.zeros(4))], [y],
             dict(padding=0, stride_w=1, stride_h=1, depth_multiplier=2))
        g.outputs = [y]
        self.assertRefused(g, [("y", [1, 6, 6, 4])], "depth multiplier 2")

    def test_broadcasting_add(self):
        g, x = image_graph(4, 3)
        y = g.tensor("y", [1, 4, 4, 3])
        g.op("ADD", [x, g.weights("c", np.ones((1, 1, 1, 3)))], [y])
        g.outputs = [y]
        self.assertRefused(g, [("y", [1, 4, 4, 3])], "broadcasting")

    def test_slice_masks(self):
        g = Graph()
        x = g.tensor("input_1", [1, 1, 1, 6])
        g.inputs = [x]
        bounds = [g.tensor(n, [4], INT32, v) for n, v in
                  [("begin", [0, 0, 0, 0]), ("end", [1, 1, 1, 6]), ("strides", [1, 1, 1, 1])]]
        y = g.tensor("y", [1, 1, 6])
        g.op("STRIDED_SLICE", [x] + bounds, [y], dict(shrink_axis_mask=2))
        g.outputs = [y]
        self.assertRefused(g, [("y", [1, 1, 6])], "shrink_axis_mask")

    def custom_graph(self, version, options):
        g, x = image_graph(8, 4)
        m = g.tensor("m", [1, 4, 4], FLOAT32, np.eye(4, dtype=np.float32).reshape(1, 4, 4))
        y = g.tensor("y", [1, 2, 2, 4])
        g.op("TransformTensorBilinear", [x, m], [y], version=version, custom=options)
        g.outputs = [y]
        return g, [("y", [1, 2, 2, 4])]

    def test_custom_operator_versions(self):
        good = dict(output_height=2, output_width=2)
        g, outputs = self.custom_graph(2, good)
        self.assertEqual(op_of(g.convert(outputs), "TRANSFORM_TENSOR_BILINEAR")[0]["attributes"],
                         dict(output_height=[2], output_width=[2]))
        for version in (1, 3):
            g, outputs = self.custom_graph(version, good)
            self.assertRefused(g, outputs, f"version {version} of TransformTensorBilinear")

    def test_custom_options_unknown_missing_or_of_the_wrong_kind(self):
        for options, word in [(dict(output_height=2, output_width=2, border="zero"), "border"),
                              (dict(output_height=2), "output_width"),
                              (dict(output_height=2, output_width=2.5), "output_width")]:
            g, outputs = self.custom_graph(2, options)
            self.assertRefused(g, outputs, word)

    def test_unknown_custom_operator(self):
        g, x = image_graph()
        y = g.tensor("y", [1, 8, 8, 3])
        g.op("TransformTensor", [x], [y], version=1, custom={})
        g.outputs = [y]
        self.assertRefused(g, [("y", [1, 8, 8, 3])], "TransformTensor")

    def test_outputs_other_than_expected(self):
        g, outputs = conv_graph(8, 1)
        self.assertRefused(g, [("z", outputs[0][1])], "outputs")


if __name__ == "__main__":
    unittest.main()
