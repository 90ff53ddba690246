// The audio front end: pre-emphasis, a short-time Fourier transform with the
// model's window, the power of each bin, the model's mel filter bank, a
// guarded logarithm and per-bin normalisation over the whole input.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "parakeet/Checkpoint.h"

namespace tovrin {
class ThreadPool;
}  // namespace tovrin

namespace tovrin::speech::parakeet {

// ⌊samples / windowStride⌋: the frames whose window is centred inside the
// input (the transform's last, padding-only frame is not one of them).
std::int64_t melFrames(const Hyperparameters& hyperparameters, std::int64_t samples);

class MelFrontEnd {
 public:
  // `window` [windowSize] and `filterBank` [melBins, fftSize / 2 + 1] stay
  // owned by the caller.
  MelFrontEnd(const Hyperparameters& hyperparameters, const float* window, const float* filterBank);

  // Normalised log-mel features of `samples` taken as a signal of its own
  // (zero before and after), [melFrames][melBins].
  std::vector<float> compute(std::span<const float> samples, ThreadPool& pool) const;

 private:
  // One frame's log-mel values, before normalisation.
  void logMel(std::span<const float> samples, std::int64_t frame, std::vector<double>& fft, double* out) const;

  Hyperparameters h_;
  const float* filterBank_;
  std::vector<double> window_;  // zero-padded to fftSize, centred
  std::vector<double> cosines_, sines_;  // e^(−2πik/n) for k < n/2
  // Each mel filter's first bin and the bin past its last nonzero weight: a
  // filter covers a few of the fftSize / 2 + 1 bins.
  std::vector<std::pair<std::int64_t, std::int64_t>> spans_;
};

}  // namespace tovrin::speech::parakeet
