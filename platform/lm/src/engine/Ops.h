// Elementwise and per-vector operations of the transformer layers, in fp32.
#pragma once

#include <cstdint>
#include <vector>

namespace tovrin::lm::engine {

// y_i = x_i / sqrt(mean(x²) + eps) · w_i (w may be null: no scale). In place
// when out == x.
void rmsNorm(const float* x, const float* weight, float eps, std::int64_t n, float* out);

// out_i += x_i / sqrt(mean(x²) + eps) · w_i, the same values as rmsNorm
// into a buffer and added, in one pass over out (a normalised residual
// branch added back to the stream).
void addRmsNorm(const float* x, const float* weight, float eps, std::int64_t n, float* out);

// values[i] *= factor for i < n.
void scaleValues(float* values, std::int64_t n, float factor);

// rmsNorm applied to each of `count` consecutive vectors of length n. In
// place when out == x.
void rmsNormEach(const float* x, const float* weight, float eps, std::int64_t n, std::int64_t count, float* out);

// tanh for floats, within half a unit in the last place or so. glibc's
// tanhf goes through expm1f and costs three times as much.
float tanhFloat(float x);

// values[i] = cap·tanh(values[i] / cap) for i < n (a soft cap on logits),
// with the kernel table's vector exponential: within a few millionths of
// the cap of cap·tanhFloat(values[i] / cap). A vocabulary of 262,144 logits
// took half a millisecond of every decoding step one value at a time.
void softCap(float* values, std::int64_t n, float cap);

float silu(float x);
float geluTanh(float x);
float sigmoid(float x);

// An activation of a gated MLP, gate[i] = f(gate[i])·up[i] over a block with
// the kernel table's vector exponential (gate[i] = f(gate[i]) when up is
// null). Both activations are x / (1 + e^(−a(x))) (GELU's tanh form is
// 0.5·x·(1 + tanh u) = x / (1 + e^(−2u))), so a block agrees with silu or
// geluTanh one value at a time to a few units in the last place. One
// value at a time, GELU's tanh costs about as much as a row's products.
struct Activation {
  void (*gateBlock)(float* gate, const float* up, std::int64_t n);
};
extern const Activation kSilu;
extern const Activation kGeluTanh;

float softplus(float x);

// The rotary position embedding in the rotate-half layout: feature j pairs
// with feature j + half for j < pairs, rotated by position · θ_j with
// θ_j = base^(−2j / denominator) / factor. Features of pairs ≥ `pairs` are
// left unchanged. This covers full rotation (half = pairs = D/2, denominator
// D), partial rotation of the first R features (half = pairs = R/2,
// denominator R) and proportional rotation (half = D/2, pairs = R/2,
// denominator D).
class RotaryEmbedding {
 public:
  RotaryEmbedding() = default;
  RotaryEmbedding(std::int64_t half, std::int64_t pairs, double denominator, double base, double factor);

  // Floats of one position's angles: a cosine and a sine for each pair.
  std::int64_t anglesWidth() const { return 2 * static_cast<std::int64_t>(frequencies_.size()); }
  // The cosines and then the sines of the angles at `position`, into
  // angles[0..anglesWidth()), from the angles in double. A sine and a cosine
  // cost more than the rotation they serve, so every vector rotated at one
  // position (the queries and keys of all the layers that rotate alike)
  // takes the same ones.
  void angles(std::int64_t position, float* angles) const;
  // Rotates `count` vectors of `stride` floats in place by the angles of
  // one position.
  void apply(float* x, std::int64_t count, std::int64_t stride, const float* angles) const;

  bool operator==(const RotaryEmbedding& other) const = default;

 private:
  std::int64_t half_ = 0;
  std::vector<double> frequencies_;
};

}  // namespace tovrin::lm::engine
