/*
 * Wraps a libswresample context fixed to one input format at construction. A caller asks accepts
 * whether new input still fits, feeds it through convert, and ends with flush to collect the
 * delayed tail.
 */
#include "Resampler.h"

#include <climits>
#include <cmath>

extern "C" {
#include <libavutil/error.h>
#include <libswresample/swresample.h>
}

#include "speech/AudioError.h"

namespace tovrin::speech {
namespace {

constexpr int kOutputRate = 16000;
const char* const kUnusableAudio = "The audio uses a sample rate or channel layout that cannot be converted.";

}  // namespace

int usableSampleRate(double rate) {
  // NaN and infinities become 0 and so meet the same refusal as a rate that is too low: 0.4 rounds
  // to 0 and is refused, 44099.6 becomes 44100.
  const double rounded = std::isfinite(rate) ? std::round(rate) : 0.0;
  if (rounded < 1.0 || rounded > static_cast<double>(INT_MAX)) throw AudioError(kUnusableAudio);
  return static_cast<int>(rounded);
}

// The caller owns the result and must release it with av_channel_layout_uninit, since a custom
// layout may hold allocated memory.
AVChannelLayout orderedLayout(const AVChannelLayout& layout) {
  AVChannelLayout result{};
  if (layout.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_check(&layout) == 0) {
    av_channel_layout_default(&result, layout.nb_channels);
  } else if (av_channel_layout_copy(&result, &layout) < 0) {
    throw AudioError("There is not enough memory to convert the audio.");
  }
  return result;
}

Resampler::Resampler(const AVChannelLayout& layout, AVSampleFormat format, int sampleRate)
    : format_(format), sampleRate_(sampleRate) {
  if (sampleRate < 1 || layout.nb_channels < 1 || av_get_bytes_per_sample(format) == 0) {
    throw AudioError(kUnusableAudio);
  }
  layout_ = orderedLayout(layout);
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  if (swr_alloc_set_opts2(&context_, &mono, AV_SAMPLE_FMT_FLT, kOutputRate, &layout_, format, sampleRate,
                          0, nullptr) < 0 ||
      swr_init(context_) < 0) {
    // The destructor does not run when a constructor throws, so both resources are released here.
    swr_free(&context_);
    av_channel_layout_uninit(&layout_);
    throw AudioError(kUnusableAudio);
  }
}

Resampler::~Resampler() {
  swr_free(&context_);
  av_channel_layout_uninit(&layout_);
}

bool Resampler::accepts(const AVChannelLayout& layout, AVSampleFormat format, int sampleRate) const {
  if (format != format_ || sampleRate != sampleRate_) return false;
  // Put in order like the stored layout; otherwise a stream stating only its channel count would
  // not match its own resampler.
  AVChannelLayout ordered = orderedLayout(layout);
  const bool same = av_channel_layout_compare(&ordered, &layout_) == 0;
  av_channel_layout_uninit(&ordered);
  return same;
}

void Resampler::convert(const std::uint8_t* const* data, int frames, std::vector<float>& out) {
  // An upper bound that includes samples buffered earlier. With 1000 samples in out, room for 1616
  // and 1584 produced, out grows to 2616 and is cut back to 2584.
  const int room = swr_get_out_samples(context_, frames);
  if (room < 0) throw AudioError(kUnusableAudio);
  const std::size_t before = out.size();
  out.resize(before + static_cast<std::size_t>(room));
  std::uint8_t* target = reinterpret_cast<std::uint8_t*>(out.data() + before);
  const int produced = swr_convert(context_, &target, room, const_cast<const std::uint8_t**>(data), frames);
  if (produced < 0) {
    out.resize(before);
    throw AudioError("The audio could not be converted.");
  }
  out.resize(before + static_cast<std::size_t>(produced));
}

// Null input with zero frames tells libswresample to drain its buffer.
void Resampler::flush(std::vector<float>& out) { convert(nullptr, 0, out); }

}  // namespace tovrin::speech
