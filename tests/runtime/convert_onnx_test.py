#!/usr/bin/env python3
"""The detector converter on small ONNX graphs made here: what it folds away, and how it refuses.

Usage: convert_onnx_test.py CONVERTER WORKDIR
"""
import os
import subprocess
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

converter, workdir = sys.argv[1], sys.argv[2]
os.makedirs(workdir, exist_ok=True)
failures = []
checks = 0


def model(nodes, initializers, output_shape):
    graph = helper.make_graph(
        nodes, "g", [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, 8, 8])],
        [helper.make_tensor_value_info("out", TensorProto.FLOAT, output_shape)],
        [numpy_helper.from_array(np.asarray(a, dtype=np.float32 if a.dtype.kind == "f" else a.dtype), n)
         for n, a in initializers.items()])
    return helper.make_model(graph, opset_imports=[helper.make_opsetid("", 9)])


def convert(name, m):
    path = os.path.join(workdir, name + ".onnx")
    onnx.save(m, path)
    return subprocess.run([sys.executable, converter, path, os.path.join(workdir, name + ".flm")],
                          capture_output=True, text=True)


def check(condition, what):
    global checks
    checks += 1
    print(("ok      " if condition else "FAILED  ") + what)
    if not condition:
        failures.append(what)


rng = np.random.default_rng(1)
conv_bn_relu = [
    helper.make_node("Conv", ["input", "w", "b"], ["c"], kernel_shape=[3, 3], pads=[1, 1, 1, 1]),
    helper.make_node("BatchNormalization", ["c", "scale", "offset", "mean", "var"], ["n"]),
    helper.make_node("Relu", ["n"], ["r"]),
    helper.make_node("Transpose", ["r"], ["t"], perm=[0, 2, 3, 1]),
    helper.make_node("Shape", ["t"], ["s"]),
    helper.make_node("Constant", [], ["zero"], value=numpy_helper.from_array(np.array(0, np.int64))),
    helper.make_node("Gather", ["s", "zero"], ["batch"], axis=0),
    helper.make_node("Unsqueeze", ["batch"], ["batch1"], axes=[0]),
    helper.make_node("Concat", ["batch1", "rest"], ["shape"], axis=0),
    helper.make_node("Reshape", ["t", "shape"], ["rows"]),
    helper.make_node("Softmax", ["rows"], ["out"], axis=2),
]
weights = {"w": rng.standard_normal((2, 3, 3, 3)), "b": rng.standard_normal(2), "scale": np.ones(2) * 2,
           "offset": np.zeros(2), "mean": np.zeros(2), "var": np.ones(2), "rest": np.array([-1, 2], np.int64)}
result = convert("folded", model(conv_bn_relu, weights, [1, 64, 2]))
check(result.returncode == 0, "conv + batch norm + relu + head plumbing converts: " + result.stderr.strip())
check("1 CONV_2D, 1 RESHAPE, 1 SOFTMAX" in result.stdout,
      "batch norm folded, relu fused, transpose and shape plumbing gone: " + result.stdout.strip())

unsupported = [helper.make_node("Sigmoid", ["input"], ["out"])]
result = convert("unsupported", model(unsupported, {}, [1, 3, 8, 8]))
check(result.returncode != 0 and "Sigmoid" in result.stderr, "an unknown operator stops it, named: " + result.stderr.strip())

lonely_bn = [helper.make_node("BatchNormalization", ["input", "scale", "offset", "mean", "var"], ["out"])]
result = convert("lonely_bn", model(lonely_bn, {k: np.ones(3) for k in ("scale", "offset", "mean", "var")}, [1, 3, 8, 8]))
check(result.returncode != 0 and "BatchNormalization" in result.stderr,
      "a batch norm with no convolution before it is refused: " + result.stderr.strip())

print(f"{checks - len(failures)} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
