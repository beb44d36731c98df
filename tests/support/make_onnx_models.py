#!/usr/bin/python3
"""Writes the small ONNX models that the tests load: `make_onnx_models.py <set> <output folder>`.

Run with Debian's /usr/bin/python3 (python3-onnx). Each set writes its models under the folder.
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = [helper.make_opsetid("", 17)]


def save(graph, path):
    model = helper.make_model(graph, opset_imports=OPSET, producer_name="orvanta-tests")
    model.ir_version = 8
    onnx.checker.check_model(model)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    onnx.save(model, path)


def ml_set(out):
    # scale.onnx: y = x * 2 + offset (x float [1, N], offset int64 [1] cast to float), and the
    # element count of x as "count" (int64 [1]).
    nodes = [
        helper.make_node("Cast", ["offset"], ["offset_f"], to=TensorProto.FLOAT),
        helper.make_node("Mul", ["x", "two"], ["x2"]),
        helper.make_node("Add", ["x2", "offset_f"], ["y"]),
        helper.make_node("Size", ["x"], ["count0"]),
        helper.make_node("Reshape", ["count0", "one_shape"], ["count"]),
    ]
    graph = helper.make_graph(
        nodes, "scale",
        [helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, "n"]),
         helper.make_tensor_value_info("offset", TensorProto.INT64, [1])],
        [helper.make_tensor_value_info("y", TensorProto.FLOAT, [1, "n"]),
         helper.make_tensor_value_info("count", TensorProto.INT64, [1])],
        [numpy_helper.from_array(np.array(2.0, dtype=np.float32), "two"),
         numpy_helper.from_array(np.array([1], dtype=np.int64), "one_shape")])
    save(graph, os.path.join(out, "scale.onnx"))


SETS = {"ml": ml_set}

if __name__ == "__main__":
    SETS[sys.argv[1]](sys.argv[2])
