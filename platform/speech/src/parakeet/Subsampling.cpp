#include "parakeet/Subsampling.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "foundation/ThreadPool.h"
#include "parakeet/Kernels.h"
#include "parakeet/Linear.h"

namespace tovrin::speech::parakeet {
namespace {

constexpr std::int64_t kBlockFrames = 64;

std::int64_t half(std::int64_t length) { return (length + 1) / 2; }

std::vector<float> transposeKernels(const float* weight, std::int64_t channels) {
  std::vector<float> kernel(static_cast<std::size_t>(9 * channels));
  for (std::int64_t c = 0; c < channels; ++c) {
    for (int k = 0; k < 9; ++k) kernel[static_cast<std::size_t>(k * channels + c)] = weight[c * 9 + k];
  }
  return kernel;
}

}  // namespace

// Memory for a block's plane, kept from block to block: the planes take tens
// of megabytes, and allocating them anew for every block would map and
// unmap that memory each time, faulting its pages in again and interrupting
// every thread that touched it.
class Subsampling::Buffer {
 public:
  float* hold(std::int64_t count) {
    if (count > capacity_) {
      values_.reset(new float[static_cast<std::size_t>(count)]);
      capacity_ = count;
    }
    return values_.get();
  }

 private:
  std::unique_ptr<float[]> values_;
  std::int64_t capacity_ = 0;
};

struct Subsampling::Buffers {
  Buffer input, current, next, mixed;
};

// Rows [begin, end) of an image `length` rows long, each `width` positions
// of `channels` values, in a buffer; rows outside [0, length) read as zero.
// The values are left uninitialised: every stage writes all of its output,
// and filling megabytes with zeros first would be serial work between
// parallel loops.
struct Subsampling::Plane {
  std::int64_t begin, end, length, width, channels;
  float* values;

  Plane(std::int64_t begin_, std::int64_t end_, std::int64_t length_, std::int64_t width_, std::int64_t channels_,
        Buffer& buffer)
      : begin(begin_), end(end_), length(length_), width(width_), channels(channels_), values(buffer.hold(size())) {}
  std::int64_t size() const { return (end - begin) * width * channels; }
  float* row(std::int64_t r) { return values + (r - begin) * width * channels; }
  const float* at(std::int64_t r, std::int64_t f) const {
    if (r < 0 || r >= length || f < 0 || f >= width) return nullptr;
    return values + ((r - begin) * width + f) * channels;
  }
};

Subsampling::Subsampling(const Hyperparameters& hyperparameters, const SubsamplingWeights& weights)
    : h_(hyperparameters), w_(weights), firstKernel_(transposeKernels(weights.firstWeight, h_.subsamplingChannels)) {
  for (const auto& stage : w_.stages) {
    depthwiseKernels_.push_back(transposeKernels(stage.depthwiseWeight, h_.subsamplingChannels));
  }
}

std::int64_t encoderFrames(const Hyperparameters& hyperparameters, std::int64_t melFrames) {
  for (int factor = hyperparameters.subsamplingFactor; factor > 1; factor /= 2) melFrames = half(melFrames);
  return melFrames;
}

std::vector<float> Subsampling::apply(const float* features, std::int64_t frames, ThreadPool& pool) const {
  const std::int64_t outFrames = encoderFrames(h_, frames);
  std::vector<float> out(static_cast<std::size_t>(outFrames * h_.modelDim));
  Buffers buffers;
  for (std::int64_t first = 0; first < outFrames; first += kBlockFrames) {
    encodeBlock(features, frames, first, std::min(outFrames, first + kBlockFrames),
                out.data() + first * h_.modelDim, buffers, pool);
  }
  return out;
}

void Subsampling::encodeBlock(const float* features, std::int64_t frames, std::int64_t first, std::int64_t last,
                              float* out, Buffers& buffers, ThreadPool& pool) const {
  const std::int64_t channels = h_.subsamplingChannels;
  const std::size_t stages = w_.stages.size() + 1;
  // The rows each stage's input needs, from the last stage back: output rows
  // [a, b) of a stride-2 3×3 convolution read input rows [2a − 1, 2b).
  std::vector<std::int64_t> lengths{frames}, begins(stages + 1), ends(stages + 1);
  for (std::size_t s = 0; s < stages; ++s) lengths.push_back(half(lengths.back()));
  begins[stages] = first;
  ends[stages] = last;
  for (std::size_t s = stages; s > 0; --s) {
    begins[s - 1] = std::max<std::int64_t>(0, 2 * begins[s] - 1);
    ends[s - 1] = std::min(lengths[s - 1], 2 * ends[s]);
  }

  Plane input(begins[0], ends[0], frames, h_.melBins, 1, buffers.input);
  std::copy(features + begins[0] * h_.melBins, features + ends[0] * h_.melBins, input.values);

  // One strided 3×3 convolution per channel, from one input channel (the
  // first stage) or from the same channel (the depthwise ones).
  const KernelTable& k = kernels();
  const auto convolve = [&](const Plane& in, const float* kernel, const float* bias, Plane& result, bool relu) {
    pool.parallelFor(static_cast<std::size_t>(result.end - result.begin), 1, [&](std::size_t b, std::size_t e) {
      for (std::int64_t t = result.begin + static_cast<std::int64_t>(b); t < result.begin + static_cast<std::int64_t>(e);
           ++t) {
        for (std::int64_t f = 0; f < result.width; ++f) {
          const float* inputs[9];
          const float* weights[9];
          int taps = 0;
          for (int kh = 0; kh < 3; ++kh) {
            for (int kw = 0; kw < 3; ++kw) {
              const float* x = in.at(2 * t + kh - 1, 2 * f + kw - 1);
              if (x == nullptr) continue;
              inputs[taps] = x;
              weights[taps++] = kernel + (kh * 3 + kw) * channels;
            }
          }
          k.sumTaps(inputs, weights, taps, in.channels == 1, bias, result.row(t) + f * channels, channels, relu);
        }
      }
    });
  };

  Plane current(begins[1], ends[1], lengths[1], half(h_.melBins), channels, buffers.current);
  convolve(input, firstKernel_.data(), w_.firstBias, current, true);
  for (std::size_t s = 1; s < stages; ++s) {
    const auto& stage = w_.stages[s - 1];
    Plane next(begins[s + 1], ends[s + 1], lengths[s + 1], half(current.width), channels, buffers.next);
    convolve(current, depthwiseKernels_[s - 1].data(), stage.depthwiseBias, next, false);
    const std::int64_t positions = (next.end - next.begin) * next.width;
    Plane mixed(next.begin, next.end, next.length, next.width, channels, buffers.mixed);
    matmul(next.values, positions, channels, stage.pointwiseWeight, stage.pointwiseBias, mixed.values, channels,
           pool);
    pool.parallelFor(static_cast<std::size_t>(positions), 64, [&](std::size_t b, std::size_t e) {
      float* v = mixed.values;
      for (std::size_t i = b * static_cast<std::size_t>(channels); i < e * static_cast<std::size_t>(channels); ++i) {
        v[i] = std::max(0.0f, v[i]);
      }
    });
    // The mixed plane is the next stage's input; the old input's memory
    // takes the next stage's mixed plane.
    current = mixed;
    std::swap(buffers.current, buffers.mixed);
  }
  const std::int64_t inputs = current.width * channels;
  matmul(current.values, last - first, inputs, w_.outWeight, w_.outBias, out, h_.modelDim, pool);
}

}  // namespace tovrin::speech::parakeet
