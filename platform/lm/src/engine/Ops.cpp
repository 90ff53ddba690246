/*
 * Float math for the transformer layers: RMS normalisation, activations, a soft cap and rotary
 * position rotation. The vector forms go through the shared kernel table, while the scalar ones
 * compute a single value with the standard library. Block activations and the soft cap share one
 * helper that gathers exponents, exponentiates them together and then combines each with its
 * original value. Rotation takes two calls: the angles of a position are computed first and then
 * applied to any number of vectors at that position.
 */
#include "engine/Ops.h"

#include <algorithm>
#include <cmath>

#include "engine/Kernels.h"

namespace tovrin::lm::engine {
namespace {

constexpr float kRoot2OverPi = 0.7978845608028654f;

// 1 / √(mean(x²) + eps) over x[0..n), with the sum in double.
float inverseRms(const KernelTable& k, const float* x, float eps, std::int64_t n) {
  return static_cast<float>(1.0 / std::sqrt(k.sumSquares(x, n) / static_cast<double>(n) + eps));
}

}  // namespace

void rmsNorm(const float* x, const float* weight, float eps, std::int64_t n, float* out) {
  const KernelTable& k = kernels();
  // The factor is fully computed from x before anything is written, which is what lets out be x
  // itself.
  k.scale(x, inverseRms(k, x, eps, n), weight, n, out, false);
}

void addRmsNorm(const float* x, const float* weight, float eps, std::int64_t n, float* out) {
  const KernelTable& k = kernels();
  k.scale(x, inverseRms(k, x, eps, n), weight, n, out, true);
}

void scaleValues(float* values, std::int64_t n, float factor) {
  kernels().scale(values, factor, nullptr, n, values, false);
}

void rmsNormEach(const float* x, const float* weight, float eps, std::int64_t n, std::int64_t count, float* out) {
  for (std::int64_t i = 0; i < count; ++i) rmsNorm(x + i * n, weight, eps, n, out + i * n);
}

// For a very negative x the exponential overflows to infinity and the quotient becomes -0, which
// is the right limit; x = -100 is such a case.
float silu(float x) { return x / (1.0f + std::exp(-x)); }

float tanhFloat(float x) {
  // Below 1e-4 tanh(x) rounds to x in float; above it the cancellation in
  // 1 − e^{−2|x|} costs no float precision when done in double.
  if (std::fabs(x) < 1e-4f) return x;
  const double e = std::exp(-2.0 * std::fabs(static_cast<double>(x)));
  // The ratio is computed for |x|, so e stays in (0, 1] and cannot overflow; for large |x| it
  // reaches 0 and the result is exactly 1. The sign is put back last.
  return std::copysign(static_cast<float>((1.0 - e) / (1.0 + e)), x);
}

float geluTanh(float x) {
  return 0.5f * x * (1.0f + tanhFloat(kRoot2OverPi * (x + 0.044715f * x * x * x)));
}

float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

namespace {

// values[i] = apply(values[i], e^exponent(values[i]), i) for i < n, the
// exponentials a stretch at a time through the kernel table's vector form.
template <typename Exponent, typename Apply>
void withExponentials(float* values, std::int64_t n, Exponent exponent, Apply apply) {
  constexpr std::int64_t kStretch = 256;
  const foundation::FloatKernels& floats = *kernels().floats;
  // The exponents go to a separate stack buffer, so the original values are still there when apply
  // needs them. With n = 600 the stretches hold 256, 256 and 88 values.
  float e[kStretch];
  for (std::int64_t begin = 0; begin < n; begin += kStretch) {
    const std::int64_t count = std::min(kStretch, n - begin);
    float* stretch = values + begin;
    for (std::int64_t i = 0; i < count; ++i) e[i] = exponent(stretch[i]);
    floats.expShifted(e, count, 0.0f);
    // The index passed on counts from the start of the whole block, not of the stretch, so that it
    // also addresses a parallel array such as up.
    for (std::int64_t i = 0; i < count; ++i) stretch[i] = apply(stretch[i], e[i], begin + i);
  }
}

// gate[i] = gate[i] / (1 + e^exponent(gate[i]))·up[i] (without up when it is
// null).
template <float (*exponent)(float)>
void gateBlock(float* gate, const float* up, std::int64_t n) {
  withExponentials(gate, n, exponent, [up](float x, float e, std::int64_t i) {
    const float gated = x / (1.0f + e);
    return up != nullptr ? gated * up[i] : gated;
  });
}

float siluExponent(float x) { return -x; }
float geluExponent(float x) { return -2.0f * kRoot2OverPi * (x + 0.044715f * x * x * x); }

}  // namespace

// These have external linkage only because the header declares them extern; a namespace-scope
// const is otherwise local to its file.
const Activation kSilu{gateBlock<siluExponent>};
const Activation kGeluTanh{gateBlock<geluExponent>};

void softCap(float* values, std::int64_t n, float cap) {
  // tanh|y| = (1 − e^(−2|y|)) / (1 + e^(−2|y|)).
  withExponentials(
      values, n, [cap](float x) { return -2.0f * std::fabs(x / cap); },
      [cap](float x, float e, std::int64_t) { return std::copysign(cap * ((1.0f - e) / (1.0f + e)), x); });
}

float softplus(float x) {
  // log(1 + e^x) without overflow for large x.
  return x > 20.0f ? x : std::log1p(std::exp(x));
}

RotaryEmbedding::RotaryEmbedding(std::int64_t half, std::int64_t pairs, double denominator, double base,
                                 double factor)
    : half_(half) {
  frequencies_.reserve(static_cast<std::size_t>(pairs));
  for (std::int64_t j = 0; j < pairs; ++j) {
    // With base 10000, denominator 4, two pairs and factor 1 the frequencies are 1 and 0.01.
    frequencies_.push_back(std::pow(base, -2.0 * static_cast<double>(j) / denominator) / factor);
  }
}

void RotaryEmbedding::angles(std::int64_t position, float* angles) const {
  const std::size_t pairs = frequencies_.size();
  for (std::size_t j = 0; j < pairs; ++j) {
    // The product is kept in double because a large position times a frequency would lose the
    // fraction of a turn in float.
    const double angle = static_cast<double>(position) * frequencies_[j];
    angles[j] = static_cast<float>(std::cos(angle));
    angles[pairs + j] = static_cast<float>(std::sin(angle));
  }
}

void RotaryEmbedding::apply(float* x, std::int64_t count, std::int64_t stride, const float* angles) const {
  const auto pairs = static_cast<std::int64_t>(frequencies_.size());
  const float* cosines = angles;
  const float* sines = angles + pairs;
  for (std::int64_t v = 0; v < count; ++v) {
    float* first = x + v * stride;
    float* second = first + half_;
    for (std::int64_t j = 0; j < pairs; ++j) {
      // Both old values are read before either is written, since each result needs both. With
      // cosine 0 and sine 1 the pair (1, 0) becomes (0, 1).
      const float a = first[j];
      const float b = second[j];
      first[j] = a * cosines[j] - b * sines[j];
      second[j] = a * sines[j] + b * cosines[j];
    }
  }
}

}  // namespace tovrin::lm::engine
