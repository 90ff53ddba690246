/*
 * Computes log-mel features in two parallel passes. The first gives each frame to logMel, which
 * windows the pre-emphasised samples, transforms them and sums bin powers through the filter bank.
 * The second normalises each mel bin over all frames, so it can start only once the first has
 * filled every row. The constructor prepares the padded window, the transform's factors and the
 * filters' spans; after that the object is only read, which lets the threads share it.
 */
#include "parakeet/MelFrontEnd.h"

#include <cmath>
#include <numbers>
#include <utility>

#include "foundation/ThreadPool.h"

namespace tovrin::speech::parakeet {
namespace {

// A bin with the same value in every frame has a deviation of 0, and this keeps the division
// finite.
constexpr double kStdGuard = 1e-5;  // added to each bin's standard deviation

// In-place radix-2 transform of n complex values (interleaved re, im).
void fft(double* data, std::int64_t n, const std::vector<double>& cosines, const std::vector<double>& sines) {
  // Puts the values in bit-reversed order, for n a power of two: j counts along with i but carries
  // from the top bit downwards. For n = 8, i = 1, 2, 3 give j = 4, 2, 6.
  for (std::int64_t i = 1, j = 0; i < n; ++i) {
    std::int64_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    // Each pair comes up twice, once from either side; swapping both times would undo the
    // exchange.
    if (i < j) {
      std::swap(data[2 * i], data[2 * j]);
      std::swap(data[2 * i + 1], data[2 * j + 1]);
    }
  }
  // Merges transforms of half the length into whole ones, doubling each round. The factors for a
  // shorter length are every stride-th entry of the table for n: with n = 512 and length = 8 the
  // stride is 64.
  for (std::int64_t length = 2; length <= n; length <<= 1) {
    const std::int64_t stride = n / length;
    for (std::int64_t start = 0; start < n; start += length) {
      for (std::int64_t k = 0; k < length / 2; ++k) {
        const double wr = cosines[static_cast<std::size_t>(k * stride)];
        const double wi = sines[static_cast<std::size_t>(k * stride)];
        double* a = data + 2 * (start + k);
        double* b = data + 2 * (start + k + length / 2);
        const double re = b[0] * wr - b[1] * wi, im = b[0] * wi + b[1] * wr;
        // b is written before a because both results need the old a.
        b[0] = a[0] - re;
        b[1] = a[1] - im;
        a[0] += re;
        a[1] += im;
      }
    }
  }
}

}  // namespace

MelFrontEnd::MelFrontEnd(const Hyperparameters& hyperparameters, const float* window, const float* filterBank)
    : h_(hyperparameters), filterBank_(filterBank), window_(static_cast<std::size_t>(h_.fftSize), 0.0) {
  // Centres the window: 400 points in a transform of 512 leave 56 zeros on each side.
  const int offset = (h_.fftSize - h_.windowSize) / 2;
  for (int i = 0; i < h_.windowSize; ++i) window_[static_cast<std::size_t>(offset + i)] = window[i];
  for (int k = 0; k < h_.fftSize / 2; ++k) {
    const double angle = -2.0 * std::numbers::pi * k / h_.fftSize;
    cosines_.push_back(std::cos(angle));
    sines_.push_back(std::sin(angle));
  }
  const std::int64_t bins = h_.fftSize / 2 + 1;
  for (int m = 0; m < h_.melBins; ++m) {
    const float* row = filterBank_ + m * bins;
    // Trims the zeros at both ends. A filter with no nonzero weight ends with first equal to end,
    // so its sum is 0.
    std::int64_t first = 0, end = bins;
    while (first < end && row[first] == 0.0f) ++first;
    while (end > first && row[end - 1] == 0.0f) --end;
    spans_.emplace_back(first, end);
  }
}

std::int64_t melFrames(const Hyperparameters& hyperparameters, std::int64_t samples) {
  return samples / hyperparameters.windowStride;
}

void MelFrontEnd::logMel(std::span<const float> samples, std::int64_t frame, std::vector<double>& data,
                         double* out) const {
  const std::int64_t n = h_.fftSize, count = static_cast<std::int64_t>(samples.size());
  // The transform is centred: frame t starts n/2 samples before sample
  // t·stride, in a signal padded with zeros on both sides.
  const std::int64_t first = frame * h_.windowStride - n / 2;
  // Pre-emphasis done on demand, so the input is not copied. Sample 0 has no predecessor and is
  // taken as it is, and the position just past the input gives 0 rather than a remainder of the
  // last sample.
  const auto emphasised = [&](std::int64_t i) -> double {
    if (i < 0 || i >= count) return 0.0;
    const double x = samples[static_cast<std::size_t>(i)];
    return i == 0 ? x : x - h_.preemphasis * samples[static_cast<std::size_t>(i - 1)];
  };
  // The buffer still holds the previous frame's results. Clearing it sets the imaginary parts to
  // 0, as well as the places the loop below skips.
  data.assign(static_cast<std::size_t>(2 * n), 0.0);
  for (std::int64_t i = 0; i < n; ++i) {
    if (window_[static_cast<std::size_t>(i)] != 0.0) {
      data[static_cast<std::size_t>(2 * i)] = emphasised(first + i) * window_[static_cast<std::size_t>(i)];
    }
  }
  fft(data.data(), n, cosines_, sines_);
  const std::int64_t bins = n / 2 + 1;
  // Each bin's power, in place: bin k's power overwrites values of bins
  // below k, which are done with.
  for (std::int64_t k = 0; k < bins; ++k) {
    const double re = data[static_cast<std::size_t>(2 * k)], im = data[static_cast<std::size_t>(2 * k + 1)];
    data[static_cast<std::size_t>(k)] = re * re + im * im;
  }
  for (int m = 0; m < h_.melBins; ++m) {
    const float* row = filterBank_ + m * bins;
    const auto [first, end] = spans_[static_cast<std::size_t>(m)];
    double sum = 0;
    for (std::int64_t k = first; k < end; ++k) {
      if (row[k] != 0.0f) sum += row[k] * data[static_cast<std::size_t>(k)];
    }
    // In silence the sum is 0, and the guard keeps the logarithm finite.
    out[m] = std::log(sum + h_.logGuard);
  }
}

std::vector<float> MelFrontEnd::compute(std::span<const float> samples, ThreadPool& pool) const {
  // Input shorter than one stride has 0 frames and gives an empty result.
  const std::int64_t frames = melFrames(h_, static_cast<std::int64_t>(samples.size()));
  const int bins = h_.melBins;
  std::vector<double> values(static_cast<std::size_t>(frames * bins));
  pool.parallelFor(static_cast<std::size_t>(frames), 16, [&](std::size_t begin, std::size_t end) {
    // One work buffer for each range of frames: threads do not share it, and its storage is reused
    // from frame to frame.
    std::vector<double> data;
    for (std::size_t t = begin; t < end; ++t) {
      logMel(samples, static_cast<std::int64_t>(t), data, values.data() + t * static_cast<std::size_t>(bins));
    }
  });
  std::vector<float> features(values.size());
  // Each bin is normalised over all frames, bins in parallel.
  pool.parallelFor(static_cast<std::size_t>(bins), 1, [&](std::size_t begin, std::size_t end) {
    for (auto m = static_cast<std::int64_t>(begin); m < static_cast<std::int64_t>(end); ++m) {
      double mean = 0;
      for (std::int64_t t = 0; t < frames; ++t) mean += values[static_cast<std::size_t>(t * bins + m)];
      mean /= static_cast<double>(frames);
      double squares = 0;
      for (std::int64_t t = 0; t < frames; ++t) {
        const double deviation = values[static_cast<std::size_t>(t * bins + m)] - mean;
        squares += deviation * deviation;
      }
      // The unbiased deviation; a single frame has none.
      const double deviation = (frames > 1 ? std::sqrt(squares / static_cast<double>(frames - 1)) : 0.0) + kStdGuard;
      for (std::int64_t t = 0; t < frames; ++t) {
        const std::size_t i = static_cast<std::size_t>(t * bins + m);
        features[i] = static_cast<float>((values[i] - mean) / deviation);
      }
    }
  });
  return features;
}

}  // namespace tovrin::speech::parakeet
