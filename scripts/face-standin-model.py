#!/usr/bin/python3
"""Writes a tiny ONNX network (one Identity node) to the path given.

OpenCV loads it as the face detector and the face recognizer, but it finds
and recognises nothing: the tests and the face demonstration use it where
the real models are not shipped. Needs python3-onnx (test only).
"""
import sys

import onnx
from onnx import TensorProto, helper


def main() -> int:
    if len(sys.argv) != 2:
        print("usage: face-standin-model.py OUT.onnx", file=sys.stderr)
        return 2
    shape = [1, 3, "height", "width"]
    graph = helper.make_graph(
        [helper.make_node("Identity", ["input"], ["output"])],
        "standin",
        [helper.make_tensor_value_info("input", TensorProto.FLOAT, shape)],
        [helper.make_tensor_value_info("output", TensorProto.FLOAT, shape)],
    )
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    onnx.save(model, sys.argv[1])
    return 0


if __name__ == "__main__":
    sys.exit(main())
