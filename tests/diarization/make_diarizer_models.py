#!/usr/bin/python3
"""Writes a small offline-diarizer model set with the input and output contracts of the real one.

Usage: make_diarizer_models.py <models-dir> [--broken WHAT]
       make_diarizer_models.py <models-dir> --streaming

--streaming writes the streaming diarizer's pair instead, in the same repository folder:
- pyannote_segmentation.mlmodelc: audio [1, 1, 160000] -> segments [1, 589, 7] (as Segmentation).
- wespeaker_v2.mlmodelc: waveform [3, 160000] and mask [3, 589] -> embedding [3, 256]; each row is
  the mask-pooled, mean-removed log spectrum of its waveform row through a fixed random projection.

Creates <models-dir>/speaker-diarization-coreml/{Segmentation,FBank,Embedding,PldaRho}.mlmodelc/
model.onnx and <models-dir>/speaker-diarization-coreml/plda-parameters.json.

The models tell two synthetic voices apart by their spectra: voice A has its energy at 200, 400
and 600 Hz, voice B at 1000, 1200 and 1400 Hz (see VOICE_A_HZ and VOICE_B_HZ).
- Segmentation: audio [n, 1, 160000] -> segments [n, 589, 7], log-probabilities of the powerset
  classes; voice A is local speaker 0, voice B local speaker 1, quiet frames class 0.
- FBank: audio [1, 1, 160000] -> fbank_features [1, 589, 24], log power at 100 ... 2400 Hz.
- Embedding: fbank_features [1, 589, 24] and weights [1, 589] -> embedding [1, 256], the
  weight-pooled, mean-removed spectrum through a fixed random projection.
- PldaRho: embeddings [n, 256] -> rho [n, 128], a fixed random projection.
--broken renames one contract name so loading or running must fail cleanly:
  fbank-output, embedding-weights, plda-output, segmentation-output (the last leaves an
  output that is not "segments"/"log_probs" but still a tensor: it must still work).
"""
import base64
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

SAMPLE_RATE = 16000
WINDOW = 160000
FRAMES = 589
FRAME_LEN = 271  # 589 × 271 = 159619 samples per window are analysed
VOICE_A_HZ = [200.0, 400.0, 600.0]
VOICE_B_HZ = [1000.0, 1200.0, 1400.0]
FBANK_HZ = [100.0 * (k + 1) for k in range(24)]
QUIET_POWER = 10.0  # band power below which a frame counts as silence
SHARPNESS = 10.0

rng = np.random.default_rng(20261217)


def const(name, array):
    return numpy_helper.from_array(np.asarray(array), name)


def spectral_nodes(prefix, audio, freqs):
    """Nodes turning audio [n, 1, 160000] into power [n, 589, len(freqs)] (Hann-windowed)."""
    n = np.arange(FRAME_LEN)
    hann = 0.5 - 0.5 * np.cos(2 * np.pi * n / FRAME_LEN)
    basis = np.concatenate(
        [hann[:, None] * np.cos(2 * np.pi * np.outer(n, freqs) / SAMPLE_RATE),
         hann[:, None] * np.sin(2 * np.pi * np.outer(n, freqs) / SAMPLE_RATE)], axis=1).astype(np.float32)
    k = len(freqs)
    pair_sum = np.concatenate([np.eye(k), np.eye(k)], axis=0).astype(np.float32)
    inits = [const(prefix + "starts", np.array([0], np.int64)),
             const(prefix + "ends", np.array([FRAMES * FRAME_LEN], np.int64)),
             const(prefix + "axes", np.array([2], np.int64)),
             const(prefix + "shape", np.array([0, FRAMES, FRAME_LEN], np.int64)),
             const(prefix + "basis", basis), const(prefix + "pairs", pair_sum)]
    nodes = [helper.make_node("Slice", [audio, prefix + "starts", prefix + "ends", prefix + "axes"], [prefix + "cut"]),
             helper.make_node("Reshape", [prefix + "cut", prefix + "shape"], [prefix + "frames"]),
             helper.make_node("MatMul", [prefix + "frames", prefix + "basis"], [prefix + "proj"]),
             helper.make_node("Mul", [prefix + "proj", prefix + "proj"], [prefix + "sq"]),
             helper.make_node("MatMul", [prefix + "sq", prefix + "pairs"], [prefix + "power"])]
    return nodes, inits, prefix + "power"


def save(graph, path):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 7
    onnx.checker.check_model(model)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    onnx.save(model, path)


def segmentation(path, output_name):
    nodes, inits, power = spectral_nodes("s_", "audio", VOICE_A_HZ + VOICE_B_HZ)
    bands = np.zeros((6, 2), np.float32)
    bands[0:3, 0] = 1
    bands[3:6, 1] = 1
    # Scores are scaled so that silence leaves the speaker classes exactly 0 in float32 (a score
    # gap above ~104), as a trained model's log-softmax does for digital silence.
    weights = np.zeros((2, 7), np.float32)
    weights[0, 1] = SHARPNESS  # log power of voice A -> class [0]
    weights[1, 2] = SHARPNESS  # log power of voice B -> class [1]
    bias = np.array([SHARPNESS * np.log(QUIET_POWER), 0, 0, -300, -300, -300, -300], np.float32)
    inits += [const("bands", bands), const("eps", np.array(1e-6, np.float32)), const("w", weights), const("b", bias)]
    nodes += [helper.make_node("MatMul", [power, "bands"], ["band_power"]),
              helper.make_node("Add", ["band_power", "eps"], ["band_power_eps"]),
              helper.make_node("Log", ["band_power_eps"], ["band_log"]),
              helper.make_node("MatMul", ["band_log", "w"], ["logits_w"]),
              helper.make_node("Add", ["logits_w", "b"], ["logits"]),
              helper.make_node("LogSoftmax", ["logits"], [output_name], axis=-1)]
    graph = helper.make_graph(
        nodes, "segmentation",
        [helper.make_tensor_value_info("audio", TensorProto.FLOAT, ["n", 1, WINDOW])],
        [helper.make_tensor_value_info(output_name, TensorProto.FLOAT, ["n", FRAMES, 7])], inits)
    save(graph, path)


def fbank(path, output_name):
    nodes, inits, power = spectral_nodes("f_", "audio", FBANK_HZ)
    inits += [const("eps", np.array(1e-3, np.float32))]
    nodes += [helper.make_node("Add", [power, "eps"], ["power_eps"]),
              helper.make_node("Log", ["power_eps"], [output_name])]
    graph = helper.make_graph(
        nodes, "fbank",
        [helper.make_tensor_value_info("audio", TensorProto.FLOAT, [1, 1, WINDOW])],
        [helper.make_tensor_value_info(output_name, TensorProto.FLOAT, [1, FRAMES, len(FBANK_HZ)])], inits)
    save(graph, path)


def pooled_projection(weights, features, rows, k):
    """Nodes pooling `features` [rows, 589, k] with `weights` [rows, 589] into "embedding"
    [rows, 256]: the weighted mean, mean-removed, through a fixed random projection."""
    projection = rng.standard_normal((k, 256)).astype(np.float32)
    inits = [const("axis1", np.array([1], np.int64)), const("eps", np.array(1e-6, np.float32)),
             const("flat", np.array([rows, k], np.int64)), const("projection", projection)]
    nodes = [helper.make_node("Unsqueeze", [weights, "axis1"], ["w3"]),
             helper.make_node("MatMul", ["w3", features], ["pooled_sum"]),
             helper.make_node("ReduceSum", [weights, "axis1"], ["weight_sum"], keepdims=1),
             helper.make_node("Add", ["weight_sum", "eps"], ["weight_sum_eps"]),
             helper.make_node("Reshape", ["pooled_sum", "flat"], ["pooled_flat"]),
             helper.make_node("Div", ["pooled_flat", "weight_sum_eps"], ["pooled"]),
             helper.make_node("ReduceMean", ["pooled"], ["pooled_mean"], axes=[1], keepdims=1),
             helper.make_node("Sub", ["pooled", "pooled_mean"], ["centred"]),
             helper.make_node("MatMul", ["centred", "projection"], ["embedding"])]
    return nodes, inits


def embedding(path, weights_name):
    k = len(FBANK_HZ)
    nodes, inits = pooled_projection(weights_name, "fbank_features", 1, k)
    graph = helper.make_graph(
        nodes, "embedding",
        [helper.make_tensor_value_info("fbank_features", TensorProto.FLOAT, [1, FRAMES, k]),
         helper.make_tensor_value_info(weights_name, TensorProto.FLOAT, [1, FRAMES])],
        [helper.make_tensor_value_info("embedding", TensorProto.FLOAT, [1, 256])], inits)
    save(graph, path)


def plda(path, output_name):
    projection = (rng.standard_normal((256, 128)) / 16.0).astype(np.float32)
    graph = helper.make_graph(
        [helper.make_node("MatMul", ["embeddings", "projection"], [output_name])], "plda",
        [helper.make_tensor_value_info("embeddings", TensorProto.FLOAT, ["n", 256])],
        [helper.make_tensor_value_info(output_name, TensorProto.FLOAT, ["n", 128])],
        [const("projection", projection)])
    save(graph, path)


def streaming_embedding(path):
    spectral, spectral_inits, power = spectral_nodes("w_", "audio3", FBANK_HZ)
    pooling, pooling_inits = pooled_projection("mask", "log_power", 3, len(FBANK_HZ))
    nodes = ([helper.make_node("Unsqueeze", ["waveform", "axis1"], ["audio3"])] + spectral +
             [helper.make_node("Add", [power, "log_eps"], ["power_eps"]),
              helper.make_node("Log", ["power_eps"], ["log_power"])] + pooling)
    inits = spectral_inits + pooling_inits + [const("log_eps", np.array(1e-3, np.float32))]
    graph = helper.make_graph(
        nodes, "wespeaker",
        [helper.make_tensor_value_info("waveform", TensorProto.FLOAT, [3, WINDOW]),
         helper.make_tensor_value_info("mask", TensorProto.FLOAT, [3, FRAMES])],
        [helper.make_tensor_value_info("embedding", TensorProto.FLOAT, [3, 256])], inits)
    save(graph, path)


def main():
    root = sys.argv[1]
    if len(sys.argv) > 2 and sys.argv[2] == "--streaming":
        repo = os.path.join(root, "speaker-diarization-coreml")
        segmentation(os.path.join(repo, "pyannote_segmentation.mlmodelc", "model.onnx"), "segments")
        streaming_embedding(os.path.join(repo, "wespeaker_v2.mlmodelc", "model.onnx"))
        return
    broken = sys.argv[3] if len(sys.argv) > 3 and sys.argv[2] == "--broken" else ""
    repo = os.path.join(root, "speaker-diarization-coreml")
    segmentation(os.path.join(repo, "Segmentation.mlmodelc", "model.onnx"),
                 "scores" if broken == "segmentation-output" else "segments")
    fbank(os.path.join(repo, "FBank.mlmodelc", "model.onnx"),
          "features" if broken == "fbank-output" else "fbank_features")
    embedding(os.path.join(repo, "Embedding.mlmodelc", "model.onnx"),
              "mask" if broken == "embedding-weights" else "weights")
    plda(os.path.join(repo, "PldaRho.mlmodelc", "model.onnx"), "projected" if broken == "plda-output" else "rho")
    psi = np.linspace(0.5, 3.0, 128).astype("<f4")
    with open(os.path.join(repo, "plda-parameters.json"), "w") as f:
        json.dump({"tensors": {"psi": {"data_base64": base64.b64encode(psi.tobytes()).decode("ascii")}}}, f)


main()
