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


def const(name, array):
    return numpy_helper.from_array(np.asarray(array), name)


def asr_set(out):
    """A scripted recogniser model set with the names, shapes and types of the real one.

    The audio carries the script: every 1,280-sample frame holds a constant level k / 1000, and
    the encoder turns each frame into a 1,024-wide vector whose values are the frame's code k.
    The joint looks the code up in a script table (token, duration bin, probability, mode):
    - mode 0: the table's token with its duration bin, or the blank (with the blank's bin) when the
      prediction network's last token already is that token;
    - mode 1: a new token at every call (the table's token after a blank, else last + 1), bin 0.
    The decoder's "decoder" output carries its input token, so the joint sees the last token.
    Codes (k): 0 silence (blank, bin 1); 1-9 words; 10 burst; see SCRIPT.
    """
    blank = 8192
    # code: (token, bin, probability, blank bin, mode)
    script = {
        0: (blank, 1, 0.9, 1, 0),
        1: (101, 1, 0.95, 1, 0),   # "▁hello"
        2: (102, 1, 0.9, 1, 0),    # "▁wor"
        3: (103, 1, 0.85, 1, 0),   # "ld"
        4: (104, 0, 0.8, 1, 0),    # "▁again" with duration 0, then a blank moves on
        5: (105, 2, float("nan"), 1, 0),
        6: (106, 2, float("inf"), 1, 0),
        7: (107, 1, 1.3, 1, 0),
        8: (108, 1, -0.2, 1, 0),
        9: (9000, 1, 0.7, 1, 0),   # an id the vocabulary does not have
        10: (200, 0, 0.6, 1, 1),   # burst: a new token at every call, never advancing
        11: (109, 4, 0.9, 1, 0),   # a token whose duration jumps 4 frames
        12: (110, 5, 0.9, 1, 0),   # a bin outside the default bins
    }
    n = max(script) + 1
    tok = np.full(n, blank, np.int64)
    dur = np.ones(n, np.int64)
    prob = np.full(n, 0.9, np.float32)
    bdur = np.ones(n, np.int64)
    mode = np.zeros(n, np.int64)
    for k, (t, d, p, b, m) in script.items():
        tok[k], dur[k], prob[k], bdur[k], mode[k] = t, d, p, b, m

    # Preprocessor: audio_signal float [1, N], audio_length int32 [1] -> mel [1, 1, T] (frame
    # means, the audio zero-padded to whole frames), mel_length int32 [1] (= audio_length).
    pre = helper.make_graph(
        [
            helper.make_node("Shape", ["audio_signal"], ["shape"]),
            helper.make_node("Gather", ["shape", "one"], ["n"], axis=0),
            helper.make_node("Mod", ["n", "frame"], ["rem"]),
            helper.make_node("Sub", ["frame", "rem"], ["padA"]),
            helper.make_node("Mod", ["padA", "frame"], ["pad"]),
            helper.make_node("Concat", ["zeros3", "pad"], ["pads"], axis=0),
            helper.make_node("Pad", ["audio_signal", "pads"], ["padded"]),
            helper.make_node("Reshape", ["padded", "frames_shape"], ["framed"]),
            helper.make_node("ReduceMean", ["framed"], ["means"], axes=[2], keepdims=0),
            helper.make_node("Unsqueeze", ["means", "one"], ["mel"]),
            helper.make_node("Identity", ["audio_length"], ["mel_length"]),
        ],
        "preprocessor",
        [helper.make_tensor_value_info("audio_signal", TensorProto.FLOAT, [1, "n"]),
         helper.make_tensor_value_info("audio_length", TensorProto.INT32, [1])],
        [helper.make_tensor_value_info("mel", TensorProto.FLOAT, [1, 1, "t"]),
         helper.make_tensor_value_info("mel_length", TensorProto.INT32, [1])],
        [const("one", np.array([1], np.int64)), const("frame", np.array([1280], np.int64)),
         const("zeros3", np.zeros(3, np.int64)), const("frames_shape", np.array([1, -1, 1280], np.int64))])
    save(pre, os.path.join(out, "Preprocessor.mlmodelc", "model.onnx"))

    # Encoder: mel [1, 1, T], mel_length int32 [1] -> encoder [1, 1024, T] (round(level * 1000)),
    # encoder_length int32 [1] (= ceil(mel_length / 1280)).
    enc = helper.make_graph(
        [
            helper.make_node("Mul", ["mel", "thousand"], ["scaled"]),
            helper.make_node("Round", ["scaled"], ["codes"]),
            helper.make_node("Expand", ["codes", "wide"], ["encoder"]),
            helper.make_node("Add", ["mel_length", "frame_minus_one"], ["len_up"]),
            helper.make_node("Div", ["len_up", "frame32"], ["encoder_length"]),
        ],
        "encoder",
        [helper.make_tensor_value_info("mel", TensorProto.FLOAT, [1, 1, "t"]),
         helper.make_tensor_value_info("mel_length", TensorProto.INT32, [1])],
        [helper.make_tensor_value_info("encoder", TensorProto.FLOAT, [1, 1024, "t"]),
         helper.make_tensor_value_info("encoder_length", TensorProto.INT32, [1])],
        [const("thousand", np.array(1000, np.float32)), const("wide", np.array([1, 1024, 1], np.int64)),
         const("frame_minus_one", np.array([1279], np.int32)), const("frame32", np.array([1280], np.int32))])
    save(enc, os.path.join(out, "Encoder.mlmodelc", "model.onnx"))

    # Decoder: targets int32 [1, 1], target_length int32 [1], h_in/c_in float [2, 1, 640] ->
    # decoder [1, 640, 1] (the target token as a float), h_out = h_in + 1, c_out = c_in.
    dec = helper.make_graph(
        [
            helper.make_node("Cast", ["targets"], ["target_f"], to=TensorProto.FLOAT),
            helper.make_node("Reshape", ["target_f", "scalar_shape"], ["target_s"]),
            helper.make_node("Expand", ["target_s", "dec_shape"], ["decoder"]),
            helper.make_node("Add", ["h_in", "onef"], ["h_out"]),
            helper.make_node("Identity", ["c_in"], ["c_out"]),
        ],
        "decoder",
        [helper.make_tensor_value_info("targets", TensorProto.INT32, [1, 1]),
         helper.make_tensor_value_info("target_length", TensorProto.INT32, [1]),
         helper.make_tensor_value_info("h_in", TensorProto.FLOAT, [2, 1, 640]),
         helper.make_tensor_value_info("c_in", TensorProto.FLOAT, [2, 1, 640])],
        [helper.make_tensor_value_info("decoder", TensorProto.FLOAT, [1, 640, 1]),
         helper.make_tensor_value_info("h_out", TensorProto.FLOAT, [2, 1, 640]),
         helper.make_tensor_value_info("c_out", TensorProto.FLOAT, [2, 1, 640])],
        [const("scalar_shape", np.array([1, 1, 1], np.int64)), const("dec_shape", np.array([1, 640, 1], np.int64)),
         const("onef", np.array(1.0, np.float32))])
    save(dec, os.path.join(out, "Decoder.mlmodelc", "model.onnx"))

    # Joint: encoder_step [1, 1024, 1], decoder_step [1, 640, 1] -> token_id int32, token_prob
    # float, duration int32, each [1, 1, 1], by the script table.
    joint = helper.make_graph(
        [
            helper.make_node("Flatten", ["encoder_step"], ["e_flat"], axis=0),
            helper.make_node("Gather", ["e_flat", "zero_idx"], ["e0"], axis=1),
            helper.make_node("Round", ["e0"], ["e0r"]),
            helper.make_node("Clip", ["e0r", "minf", "maxf"], ["e0c"]),
            helper.make_node("Cast", ["e0c"], ["k"], to=TensorProto.INT64),
            helper.make_node("Flatten", ["decoder_step"], ["d_flat"], axis=0),
            helper.make_node("Gather", ["d_flat", "zero_idx"], ["d0"], axis=1),
            helper.make_node("Round", ["d0"], ["d0r"]),
            helper.make_node("Cast", ["d0r"], ["last"], to=TensorProto.INT64),
            helper.make_node("Gather", ["tok", "k"], ["tokK"]),
            helper.make_node("Gather", ["dur", "k"], ["durK"]),
            helper.make_node("Gather", ["prob", "k"], ["probK"]),
            helper.make_node("Gather", ["bdur", "k"], ["bdurK"]),
            helper.make_node("Gather", ["mode", "k"], ["modeK"]),
            helper.make_node("Equal", ["last", "tokK"], ["repeat"]),
            helper.make_node("Where", ["repeat", "blank", "tokK"], ["normalTok"]),
            helper.make_node("Where", ["repeat", "bdurK", "durK"], ["normalDur"]),
            helper.make_node("Equal", ["last", "blank"], ["afterBlank"]),
            helper.make_node("Add", ["last", "onei"], ["next"]),
            helper.make_node("Where", ["afterBlank", "tokK", "next"], ["burstTok"]),
            helper.make_node("Equal", ["modeK", "onei"], ["burst"]),
            helper.make_node("Where", ["burst", "burstTok", "normalTok"], ["token"]),
            helper.make_node("Where", ["burst", "zeroi", "normalDur"], ["dur_any"]),
            helper.make_node("Cast", ["token"], ["token32"], to=TensorProto.INT32),
            helper.make_node("Cast", ["dur_any"], ["dur32"], to=TensorProto.INT32),
            helper.make_node("Reshape", ["token32", "out_shape"], ["token_id"]),
            helper.make_node("Reshape", ["dur32", "out_shape"], ["duration"]),
            helper.make_node("Reshape", ["probK", "out_shape"], ["token_prob"]),
        ],
        "joint",
        [helper.make_tensor_value_info("encoder_step", TensorProto.FLOAT, [1, 1024, 1]),
         helper.make_tensor_value_info("decoder_step", TensorProto.FLOAT, [1, 640, 1])],
        [helper.make_tensor_value_info("token_id", TensorProto.INT32, [1, 1, 1]),
         helper.make_tensor_value_info("token_prob", TensorProto.FLOAT, [1, 1, 1]),
         helper.make_tensor_value_info("duration", TensorProto.INT32, [1, 1, 1])],
        [const("zero_idx", np.array([0], np.int64)), const("minf", np.array(0, np.float32)),
         const("maxf", np.array(n - 1, np.float32)), const("tok", tok), const("dur", dur), const("prob", prob),
         const("bdur", bdur), const("mode", mode), const("blank", np.array([blank], np.int64)),
         const("onei", np.array([1], np.int64)), const("zeroi", np.array([0], np.int64)),
         const("out_shape", np.array([1, 1, 1], np.int64))])
    save(joint, os.path.join(out, "JointDecision.mlmodelc", "model.onnx"))

    vocab = {"101": "\u2581hello", "102": "\u2581wor", "103": "ld", "104": "\u2581again", "105": "\u2581n",
             "106": "\u2581i", "107": "\u2581h", "108": "\u2581l", "109": "\u2581jump", "110": "\u2581bad"}
    for i in range(200, 220):
        vocab[str(i)] = "\u2581b%d" % (i - 200)
    import json
    with open(os.path.join(out, "parakeet_vocab.json"), "w") as f:
        json.dump(vocab, f, ensure_ascii=False)


def aligner_set(out):
    """Stand-ins for the forced aligner's network: audio float [1, n] and frames float [1] ->
    logits float [1, frames, C]. Class 0 scores the frame's own index / 1000 (so each frame tells
    which window predicted it), the other classes score 0. "good" has the 28 classes of the real
    network, "bad" only 27."""
    for name, classes in (("good", 28), ("bad", 27)):
        graph = helper.make_graph(
            [
                helper.make_node("Reshape", ["frames", "scalar"], ["count"]),
                helper.make_node("Range", ["zero", "count", "one"], ["index"]),
                helper.make_node("Mul", ["index", "milli"], ["scaled"]),
                helper.make_node("Unsqueeze", ["scaled", "axis1"], ["column"]),
                helper.make_node("Cast", ["frames"], ["frames_i"], to=TensorProto.INT64),
                helper.make_node("Concat", ["frames_i", "rest"], ["rest_shape"], axis=0),
                helper.make_node("ConstantOfShape", ["rest_shape"], ["others"],
                                 value=numpy_helper.from_array(np.array([0.0], np.float32))),
                helper.make_node("Concat", ["column", "others"], ["scores"], axis=1),
                helper.make_node("Unsqueeze", ["scores", "axis0"], ["logits"]),
                helper.make_node("ReduceSum", ["audio"], ["unused"], keepdims=1),
            ],
            "aligner",
            [helper.make_tensor_value_info("audio", TensorProto.FLOAT, [1, "n"]),
             helper.make_tensor_value_info("frames", TensorProto.FLOAT, [1])],
            [helper.make_tensor_value_info("logits", TensorProto.FLOAT, [1, "t", classes]),
             helper.make_tensor_value_info("unused", TensorProto.FLOAT, [1, 1])],
            [const("scalar", np.array([], np.int64)), const("zero", np.array(0.0, np.float32)),
             const("one", np.array(1.0, np.float32)), const("milli", np.array(0.001, np.float32)),
             const("axis1", np.array([1], np.int64)), const("axis0", np.array([0], np.int64)),
             const("rest", np.array([classes - 1], np.int64))])
        save(graph, os.path.join(out, name, "MMSFA-pal8.mlmodelc", "model.onnx"))


SETS = {"ml": ml_set, "asr": asr_set, "aligner": aligner_set}

if __name__ == "__main__":
    SETS[sys.argv[1]](sys.argv[2])
