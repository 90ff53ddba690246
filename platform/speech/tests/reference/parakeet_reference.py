#!/usr/bin/python3
"""A float64 NumPy reference of the Parakeet TDT speech model.

Written from the model's formulas (front end, dw_striding subsampling,
conformer layers with relative-position attention computed as the training
toolkit does, with the full position matrix and its shift, LSTM prediction
network, joint, greedy TDT decoding), independently of the C++ engine.
Usage:

    parakeet_reference.py FOLDER

FOLDER holds hyperparameters.json, samples.npy and one NAME.npy per tensor
of the state dictionary. Prints a JSON object with the features, the
encoder output, the joint's logits at every decision and the emissions as
[token, frame, duration].
"""
import json
import os
import sys

import numpy as np


def load(folder):
    with open(os.path.join(folder, "hyperparameters.json")) as handle:
        h = json.load(handle)
    tensors = {}
    for name in os.listdir(folder):
        if name.endswith(".npy") and name != "samples.npy":
            tensors[name[:-4]] = np.load(os.path.join(folder, name)).astype(np.float64)
    samples = np.load(os.path.join(folder, "samples.npy")).astype(np.float64)
    return h, tensors, samples


def features(h, w, x):
    n_fft, hop = h["fftSize"], h["windowStride"]
    frames = len(x) // hop
    y = np.concatenate([x[:1], x[1:] - h["preemphasis"] * x[:-1]]) if len(x) else x
    padded = np.concatenate([np.zeros(n_fft // 2), y, np.zeros(n_fft // 2)])
    window = np.zeros(n_fft)
    left = (n_fft - h["windowSize"]) // 2
    window[left:left + h["windowSize"]] = w["preprocessor.featurizer.window"]
    fb = w["preprocessor.featurizer.fb"][0]
    out = np.zeros((frames, h["melBins"]))
    for t in range(frames):
        spectrum = np.fft.rfft(padded[t * hop:t * hop + n_fft] * window)
        out[t] = np.log(fb @ (np.abs(spectrum) ** 2) + h["logGuard"])
    if frames == 0:
        return out
    mean = out.mean(axis=0)
    std = np.sqrt(((out - mean) ** 2).sum(axis=0) / (frames - 1)) if frames > 1 else np.zeros(h["melBins"])
    return (out - mean) / (std + 1e-5)


def conv2d(image, weight, bias, groups):
    """image [C_in, H, W], weight [C_out, C_in/groups, 3, 3], stride 2, padding 1."""
    c_in, height, width = image.shape
    c_out = weight.shape[0]
    padded = np.zeros((c_in, height + 2, width + 2))
    padded[:, 1:-1, 1:-1] = image
    out_h, out_w = (height + 1) // 2, (width + 1) // 2
    out = np.zeros((c_out, out_h, out_w)) + bias[:, None, None]
    per_group_in, per_group_out = c_in // groups, c_out // groups
    for o in range(c_out):
        g = o // per_group_out
        for i in range(per_group_in):
            channel = padded[g * per_group_in + i]
            for kh in range(3):
                for kw in range(3):
                    out[o] += weight[o, i, kh, kw] * channel[kh:kh + 2 * out_h:2, kw:kw + 2 * out_w:2]
    return out


def subsample(h, w, x):
    stages = int(np.log2(h["subsamplingFactor"]))
    image = x[None, :, :]
    p = "encoder.pre_encode.conv."
    image = np.maximum(conv2d(image, w[p + "0.weight"], w[p + "0.bias"], 1), 0)
    for s in range(1, stages):
        d, q = 3 * s - 1, 3 * s
        image = conv2d(image, w[p + "%d.weight" % d], w[p + "%d.bias" % d], image.shape[0])
        mixed = np.einsum("oc,chw->ohw", w[p + "%d.weight" % q][:, :, 0, 0], image)
        image = np.maximum(mixed + w[p + "%d.bias" % q][:, None, None], 0)
    channels, frames, freqs = image.shape
    flat = image.transpose(1, 0, 2).reshape(frames, channels * freqs)
    return flat @ w["encoder.pre_encode.out.weight"].T + w["encoder.pre_encode.out.bias"]


def layer_norm(x, w, name):
    mean = x.mean(axis=-1, keepdims=True)
    var = ((x - mean) ** 2).mean(axis=-1, keepdims=True)
    return (x - mean) / np.sqrt(var + 1e-5) * w[name + ".weight"] + w[name + ".bias"]


def silu(x):
    return x / (1 + np.exp(-x))


def positions(frames, dim):
    rows = np.arange(frames - 1, -frames, -1, dtype=np.float32)[:, None]
    frequencies = np.exp(np.arange(0, dim, 2, dtype=np.float32) * np.float32(-np.log(10000.0) / dim))
    pe = np.zeros((2 * frames - 1, dim), dtype=np.float32)
    pe[:, 0::2] = np.sin(rows * frequencies)
    pe[:, 1::2] = np.cos(rows * frequencies)
    return pe.astype(np.float64)


def rel_shift(raw):
    """raw [H, T, 2T−1] → [H, T, T] by padding, reshaping and slicing."""
    heads, t, width = raw.shape
    padded = np.concatenate([np.zeros((heads, t, 1)), raw], axis=-1)
    return padded.reshape(heads, width + 1, t)[:, 1:].reshape(heads, t, width)[:, :, :t]


def attention(h, w, p, x):
    t, dim = x.shape
    heads = h["heads"]
    size = dim // heads
    split = lambda m: m.reshape(t if m.shape[0] == t else m.shape[0], heads, size).transpose(1, 0, 2)
    q = split(x @ w[p + "linear_q.weight"].T)
    k = split(x @ w[p + "linear_k.weight"].T)
    v = split(x @ w[p + "linear_v.weight"].T)
    pos = (positions(t, dim) @ w[p + "linear_pos.weight"].T).reshape(2 * t - 1, heads, size).transpose(1, 0, 2)
    content = (q + w[p + "pos_bias_u"][:, None, :]) @ k.transpose(0, 2, 1)
    position = rel_shift((q + w[p + "pos_bias_v"][:, None, :]) @ pos.transpose(0, 2, 1))
    scores = (content + position) / np.sqrt(size)
    scores = np.exp(scores - scores.max(axis=-1, keepdims=True))
    scores /= scores.sum(axis=-1, keepdims=True)
    out = (scores @ v).transpose(1, 0, 2).reshape(t, dim)
    return out @ w[p + "linear_out.weight"].T


def convolution(h, w, p, x):
    t, dim = x.shape
    y = x @ w[p + "pointwise_conv1.weight"][:, :, 0].T
    y = y[:, :dim] / (1 + np.exp(-y[:, dim:]))
    kernel = w[p + "depthwise_conv.weight"][:, 0, :]
    pad = (kernel.shape[1] - 1) // 2
    padded = np.concatenate([np.zeros((pad, dim)), y, np.zeros((pad, dim))])
    y = sum(kernel[:, k] * padded[k:k + t] for k in range(kernel.shape[1]))
    y = (y - w[p + "batch_norm.running_mean"]) / np.sqrt(w[p + "batch_norm.running_var"] + 1e-5)
    y = y * w[p + "batch_norm.weight"] + w[p + "batch_norm.bias"]
    return silu(y) @ w[p + "pointwise_conv2.weight"][:, :, 0].T


def encode(h, w, x):
    for i in range(h["layers"]):
        p = "encoder.layers.%d." % i
        for step in ("1", None, "conv", "2"):
            if step in ("1", "2"):
                n = layer_norm(x, w, p + "norm_feed_forward" + step)
                f = p + "feed_forward" + step + "."
                x = x + 0.5 * (silu(n @ w[f + "linear1.weight"].T) @ w[f + "linear2.weight"].T)
            elif step is None:
                x = x + attention(h, w, p + "self_attn.", layer_norm(x, w, p + "norm_self_att"))
            else:
                x = x + convolution(h, w, p + "conv.", layer_norm(x, w, p + "norm_conv"))
        x = layer_norm(x, w, p + "norm_out")
    return x


def lstm_step(h, w, token, state):
    hidden, cell = state
    x = w["decoder.prediction.embed.weight"][token]
    new_hidden, new_cell = [], []
    for layer in range(h["predictionLayers"]):
        p = "decoder.prediction.dec_rnn.lstm."
        s = "_l%d" % layer
        gates = (w[p + "weight_ih" + s] @ x + w[p + "bias_ih" + s] + w[p + "weight_hh" + s] @ hidden[layer]
                 + w[p + "bias_hh" + s])
        i, f, g, o = np.split(gates, 4)
        sig = lambda v: 1 / (1 + np.exp(-v))
        c = sig(f) * cell[layer] + sig(i) * np.tanh(g)
        x = sig(o) * np.tanh(c)
        new_hidden.append(x)
        new_cell.append(c)
    return x, (new_hidden, new_cell)


def decode(h, w, encoded):
    blank = h["vocabularySize"]
    durations = h["durations"]
    zeros = [np.zeros(h["predictionHidden"]) for _ in range(h["predictionLayers"])]
    out, state = lstm_step(h, w, blank, (zeros, zeros))
    f = encoded @ w["joint.enc.weight"].T + w["joint.enc.bias"]
    g = w["joint.pred.weight"] @ out + w["joint.pred.bias"]
    logits_trace, emissions = [], []
    t, last_frame, count = 0, -1, 0
    while t < len(encoded):
        z = np.maximum(f[t] + g, 0)
        logits = w["joint.joint_net.2.weight"] @ z + w["joint.joint_net.2.bias"]
        logits_trace.append(logits.tolist())
        token = int(np.argmax(logits[:blank + 1]))
        duration = durations[int(np.argmax(logits[blank + 1:]))]
        if token == blank:
            t += max(duration, 1)
            continue
        emissions.append([token, t, duration])
        count = count + 1 if t == last_frame else 1
        last_frame = t
        out, state = lstm_step(h, w, token, state)
        g = w["joint.pred.weight"] @ out + w["joint.pred.bias"]
        t += duration
        if duration == 0 and count >= h["maxSymbolsPerStep"]:
            t += 1
    return logits_trace, emissions


def main():
    h, w, samples = load(sys.argv[1])
    x = features(h, w, samples)
    encoded = encode(h, w, subsample(h, w, x)) if len(x) else np.zeros((0, h["modelDim"]))
    logits, emissions = decode(h, w, encoded)
    json.dump({"features": x.tolist(), "encoded": encoded.tolist(), "logits": logits, "emissions": emissions},
              sys.stdout)


if __name__ == "__main__":
    main()
