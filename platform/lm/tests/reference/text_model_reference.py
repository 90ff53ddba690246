#!/usr/bin/python3
"""A float64 NumPy reference of the Qwen3.5 and Gemma 4 text models.

Written from the layer formulas of the model-format notes, independently of
the C++ engine, for small MLX model folders. Usage:

    text_model_reference.py FOLDER ID [ID ...]

Prints a JSON list with the logits of every position of the token sequence.
"""
import json
import os
import struct
import sys

import numpy as np


def read_safetensors(path):
    with open(path, "rb") as handle:
        data = handle.read()
    length = struct.unpack("<Q", data[:8])[0]
    header = json.loads(data[8:8 + length])
    base = 8 + length
    tensors = {}
    for name, entry in header.items():
        if name == "__metadata__":
            continue
        begin, end = entry["data_offsets"]
        raw = data[base + begin:base + end]
        dtype = entry["dtype"]
        if dtype == "F32":
            array = np.frombuffer(raw, "<f4").astype(np.float64)
        elif dtype == "BF16":
            array = (np.frombuffer(raw, "<u2").astype(np.uint32) << 16).view(np.float32).astype(np.float64)
        elif dtype == "F16":
            array = np.frombuffer(raw, "<f2").astype(np.float64)
        elif dtype == "U32":
            array = np.frombuffer(raw, "<u4")
        else:
            raise ValueError("unexpected dtype " + dtype)
        tensors[name] = array.reshape(entry["shape"])
    return tensors


class Weights:
    def __init__(self, folder, config):
        self.tensors = read_safetensors(os.path.join(folder, "model.safetensors"))
        self.quantization = config.get("quantization") or {}

    def linear(self, module):
        """The [out, in] matrix of a linear module, dequantized when stored quantized."""
        override = self.quantization.get(module)
        if override is False or (override is None and module + ".scales" not in self.tensors):
            return self.tensors[module + ".weight"]
        params = override if isinstance(override, dict) else self.quantization
        bits, group = params.get("bits", self.quantization["bits"]), params.get("group_size", self.quantization["group_size"])
        words = self.tensors[module + ".weight"]
        rows = words.shape[0]
        stream = np.unpackbits(words.astype("<u4").view(np.uint8).reshape(rows, -1), axis=1, bitorder="little")
        cols = stream.shape[1] // bits
        codes = (stream[:, :cols * bits].reshape(rows, cols, bits) * (1 << np.arange(bits))).sum(axis=2)
        scales = np.repeat(self.tensors[module + ".scales"], group, axis=1)
        biases = np.repeat(self.tensors[module + ".biases"], group, axis=1)
        return scales * codes + biases

    def __getitem__(self, name):
        return self.tensors[name]


def rms_norm(x, weight, eps):
    y = x / np.sqrt(np.mean(x * x, axis=-1, keepdims=True) + eps)
    return y if weight is None else y * weight


def silu(x):
    return x / (1.0 + np.exp(-x))


def gelu_tanh(x):
    return 0.5 * x * (1.0 + np.tanh(np.sqrt(2.0 / np.pi) * (x + 0.044715 * x ** 3)))


def sigmoid(x):
    return 1.0 / (1.0 + np.exp(-x))


def rotate(x, positions, half, frequencies):
    """Rotate-half rotary embedding: feature j pairs with j + half, for j < len(frequencies). x is [T, heads, D]."""
    out = x.copy()
    for j, theta in enumerate(frequencies):
        angle = positions * theta
        c, s = np.cos(angle)[:, None], np.sin(angle)[:, None]
        a, b = x[:, :, j], x[:, :, j + half]
        out[:, :, j] = a * c - b * s
        out[:, :, j + half] = a * s + b * c
    return out


def attention(q, k, v, scale, window):
    """q [T, H, D], k and v [T, Hkv, D]; causal, optionally a sliding window."""
    tokens, heads, _ = q.shape
    group = heads // k.shape[1]
    out = np.zeros_like(q)
    positions = np.arange(tokens)
    for h in range(heads):
        scores = q[:, h, :] @ k[:, h // group, :].T * scale
        visible = positions[None, :] <= positions[:, None]
        if window:
            visible &= positions[:, None] - positions[None, :] < window
        scores = np.where(visible, scores, -np.inf)
        scores = np.exp(scores - scores.max(axis=1, keepdims=True))
        scores /= scores.sum(axis=1, keepdims=True)
        out[:, h, :] = scores @ v[:, h // group, :]
    return out


def qwen35(weights, config, ids):
    text = config.get("text_config", config)
    d, eps = text["hidden_size"], text["rms_norm_eps"]
    heads, kv_heads, head_dim = text["num_attention_heads"], text["num_key_value_heads"], text["head_dim"]
    key_heads, value_heads = text["linear_num_key_heads"], text["linear_num_value_heads"]
    key_dim, value_dim, kernel = text["linear_key_head_dim"], text["linear_value_head_dim"], text["linear_conv_kernel_dim"]
    rope = text["rope_parameters"]
    rotated = int(head_dim * rope["partial_rotary_factor"])
    frequencies = [rope["rope_theta"] ** (-2.0 * j / rotated) for j in range(rotated // 2)]
    m = "language_model.model."
    tokens = len(ids)
    positions = np.arange(tokens, dtype=np.float64)
    h = weights.linear(m + "embed_tokens")[ids]
    for i, kind in enumerate(text["layer_types"]):
        p = m + "layers.%d." % i
        x = rms_norm(h, weights[p + "input_layernorm.weight"], eps)
        if kind == "full_attention":
            qg = (x @ weights.linear(p + "self_attn.q_proj").T).reshape(tokens, heads, 2 * head_dim)
            q, gate = qg[:, :, :head_dim], qg[:, :, head_dim:]
            k = (x @ weights.linear(p + "self_attn.k_proj").T).reshape(tokens, kv_heads, head_dim)
            v = (x @ weights.linear(p + "self_attn.v_proj").T).reshape(tokens, kv_heads, head_dim)
            q = rotate(rms_norm(q, weights[p + "self_attn.q_norm.weight"], eps), positions, rotated // 2, frequencies)
            k = rotate(rms_norm(k, weights[p + "self_attn.k_norm.weight"], eps), positions, rotated // 2, frequencies)
            o = attention(q, k, v, head_dim ** -0.5, 0) * sigmoid(gate)
            r = o.reshape(tokens, -1) @ weights.linear(p + "self_attn.o_proj").T
        else:
            a = p + "linear_attn."
            qkv = x @ weights.linear(a + "in_proj_qkv").T
            z = (x @ weights.linear(a + "in_proj_z").T).reshape(tokens, value_heads, value_dim)
            beta = sigmoid(x @ weights.linear(a + "in_proj_b").T)
            decay_in = x @ weights.linear(a + "in_proj_a").T
            conv = weights[a + "conv1d.weight"][:, :, 0]
            padded = np.concatenate([np.zeros((kernel - 1, qkv.shape[1])), qkv])
            mixed = silu(np.stack([(padded[t:t + kernel].T * conv).sum(axis=1) for t in range(tokens)]))
            kw = key_heads * key_dim
            q = mixed[:, :kw].reshape(tokens, key_heads, key_dim)
            k = mixed[:, kw:2 * kw].reshape(tokens, key_heads, key_dim)
            v = mixed[:, 2 * kw:].reshape(tokens, value_heads, value_dim)
            q = rms_norm(q, None, 1e-6) / key_dim
            k = rms_norm(k, None, 1e-6) / np.sqrt(key_dim)
            gamma = -np.exp(weights[a + "A_log"]) * np.log1p(np.exp(decay_in + weights[a + "dt_bias"]))
            g = np.exp(gamma)
            state = np.zeros((value_heads, value_dim, key_dim))
            y = np.zeros((tokens, value_heads, value_dim))
            ratio = value_heads // key_heads
            for t in range(tokens):
                for vh in range(value_heads):
                    kh = vh // ratio
                    state[vh] *= g[t, vh]
                    predicted = state[vh] @ k[t, kh]
                    delta = beta[t, vh] * (v[t, vh] - predicted)
                    state[vh] += np.outer(delta, k[t, kh])
                    y[t, vh] = state[vh] @ q[t, kh]
            o = rms_norm(y, weights[a + "norm.weight"], eps) * silu(z)
            r = o.reshape(tokens, -1) @ weights.linear(a + "out_proj").T
        h = h + r
        u = rms_norm(h, weights[p + "post_attention_layernorm.weight"], eps)
        gate = u @ weights.linear(p + "mlp.gate_proj").T
        up = u @ weights.linear(p + "mlp.up_proj").T
        h = h + (silu(gate) * up) @ weights.linear(p + "mlp.down_proj").T
    out = rms_norm(h, weights[m + "norm.weight"], eps)
    head = weights.linear(m + "embed_tokens") if text.get("tie_word_embeddings", False) else weights.linear("language_model.lm_head")
    return out @ head.T


def bf16_round(value):
    bits = np.array([value], dtype=np.float32).view(np.uint32)[0]
    bits = (int(bits) + 0x7FFF + ((int(bits) >> 16) & 1)) & 0xFFFF0000
    return float(np.array([bits], dtype=np.uint32).view(np.float32)[0])


def gemma4(weights, config, ids):
    text = config.get("text_config", config)
    d, eps, layers = text["hidden_size"], text["rms_norm_eps"], text["num_hidden_layers"]
    heads, kv_heads = text["num_attention_heads"], text["num_key_value_heads"]
    per_layer, window = text["hidden_size_per_layer_input"], text["sliding_window"]
    first_shared = layers - text["num_kv_shared_layers"]
    types = text["layer_types"]
    m = "language_model.model."
    tokens = len(ids)
    positions = np.arange(tokens, dtype=np.float64)
    embedding = weights.linear(m + "embed_tokens")
    h = embedding[ids] * bf16_round(np.sqrt(d))

    token_part = weights.linear(m + "embed_tokens_per_layer")[ids].reshape(tokens, layers, per_layer) * np.sqrt(per_layer)
    context = (h @ weights.linear(m + "per_layer_model_projection").T) * d ** -0.5
    context = rms_norm(context.reshape(tokens, layers, per_layer), weights[m + "per_layer_projection_norm.weight"], eps)
    per_layer_inputs = (context + token_part) * 2 ** -0.5

    caches = {}
    for i in range(layers):
        p = m + "layers.%d." % i
        full = types[i] == "full_attention"
        rope = text["rope_parameters"]["full_attention" if full else "sliding_attention"]
        head_dim = text["global_head_dim"] if full else text["head_dim"]
        rotated = int(head_dim * rope.get("partial_rotary_factor", 1.0))
        if rope["rope_type"] == "proportional":
            frequencies = [rope["rope_theta"] ** (-2.0 * j / head_dim) / rope.get("factor", 1.0) for j in range(rotated // 2)]
        else:
            frequencies = [rope["rope_theta"] ** (-2.0 * j / head_dim) for j in range(head_dim // 2)]
        a = rms_norm(h, weights[p + "input_layernorm.weight"], eps)
        q = (a @ weights.linear(p + "self_attn.q_proj").T).reshape(tokens, heads, head_dim)
        q = rotate(rms_norm(q, weights[p + "self_attn.q_norm.weight"], eps), positions, head_dim // 2, frequencies)
        if i < first_shared:
            k = (a @ weights.linear(p + "self_attn.k_proj").T).reshape(tokens, kv_heads, head_dim)
            v = (a @ weights.linear(p + "self_attn.v_proj").T).reshape(tokens, kv_heads, head_dim)
            k = rotate(rms_norm(k, weights[p + "self_attn.k_norm.weight"], eps), positions, head_dim // 2, frequencies)
            v = rms_norm(v, None, eps)
            caches[i] = (k, v)
        else:
            source = max(j for j in range(first_shared) if types[j] == types[i])
            k, v = caches[source]
        o = attention(q, k, v, 1.0, 0 if full else window).reshape(tokens, -1) @ weights.linear(p + "self_attn.o_proj").T
        h = h + rms_norm(o, weights[p + "post_attention_layernorm.weight"], eps)
        u = rms_norm(h, weights[p + "pre_feedforward_layernorm.weight"], eps)
        u = (gelu_tanh(u @ weights.linear(p + "mlp.gate_proj").T) * (u @ weights.linear(p + "mlp.up_proj").T)) @ weights.linear(p + "mlp.down_proj").T
        h = h + rms_norm(u, weights[p + "post_feedforward_layernorm.weight"], eps)
        g = gelu_tanh(h @ weights.linear(p + "per_layer_input_gate").T) * per_layer_inputs[:, i, :]
        g = g @ weights.linear(p + "per_layer_projection").T
        h = h + rms_norm(g, weights[p + "post_per_layer_input_norm.weight"], eps)
        h = h * weights[p + "layer_scalar"][0]
    logits = rms_norm(h, weights[m + "norm.weight"], eps) @ embedding.T
    cap = text.get("final_logit_softcapping")
    return cap * np.tanh(logits / cap) if cap else logits


def main():
    folder, ids = sys.argv[1], [int(token) for token in sys.argv[2:]]
    with open(os.path.join(folder, "config.json")) as handle:
        config = json.load(handle)
    weights = Weights(folder, config)
    model = {"qwen3_5": qwen35, "gemma4": gemma4}[config["model_type"]]
    json.dump(model(weights, config, ids).tolist(), sys.stdout)


if __name__ == "__main__":
    main()
