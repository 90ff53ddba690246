// Elementwise and per-vector operations of the transformer layers, in fp32.
#pragma once

#include <cstdint>
#include <vector>

namespace tovrin::lm::engine {

// y_i = x_i / sqrt(mean(x²) + eps) · w_i (w may be null: no scale). In place
// when out == x.
void rmsNorm(const float* x, const float* weight, float eps, std::int64_t n, float* out);

// rmsNorm applied to each of `count` consecutive vectors of length n. In
// place when out == x.
void rmsNormEach(const float* x, const float* weight, float eps, std::int64_t n, std::int64_t count, float* out);

// tanh for floats, within half a unit in the last place or so. glibc's
// tanhf goes through expm1f and costs three times as much; decoding takes
// hundreds of thousands per step (GELU and soft-capped logits).
float tanhFloat(float x);

float silu(float x);
float geluTanh(float x);
float sigmoid(float x);

// An activation of a gated MLP in its two forms: one value at a time, for a
// single token's rows, and gate[i] = f(gate[i])·up[i] over a prompt's block
// with the kernel table's vector exponential (gate[i] = f(gate[i]) when up is
// null). Both activations are x / (1 + e^(−a(x))) (GELU's tanh form is
// 0.5·x·(1 + tanh u) = x / (1 + e^(−2u))), so the block form agrees with the
// single one to a few units in the last place.
struct Activation {
  float (*one)(float x);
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

  // Rotates `count` vectors of `stride` floats in place, all at `position`.
  void apply(float* x, std::int64_t count, std::int64_t stride, std::int64_t position) const;

 private:
  std::int64_t half_ = 0;
  std::vector<double> frequencies_;
};

}  // namespace tovrin::lm::engine
