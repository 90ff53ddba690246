// One libswresample context that turns audio of a given layout, sample
// format and rate into 16 kHz mono float. Shared by the file reader and the
// converter of captured samples.
#pragma once

#include <cstdint>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

struct SwrContext;

namespace tovrin::speech {

class Resampler {
 public:
  // Throws AudioError when the input cannot be converted (a rate below 1, a
  // layout without channels, an unknown sample format).
  Resampler(const AVChannelLayout& layout, AVSampleFormat format, int sampleRate);
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  bool accepts(const AVChannelLayout& layout, AVSampleFormat format, int sampleRate) const;

  // Converts `frames` input frames (planes as FFmpeg lays them out) and
  // appends the output to `out`.
  void convert(const std::uint8_t* const* data, int frames, std::vector<float>& out);

  // Appends what the filter still holds back; call once after the last input.
  void flush(std::vector<float>& out);

 private:
  SwrContext* context_ = nullptr;
  AVChannelLayout layout_{};
  AVSampleFormat format_;
  int sampleRate_;
};

// A sample rate given as a number, as the whole rate the resampler takes.
// Throws AudioError unless it is finite and rounds to between 1 and INT_MAX.
int usableSampleRate(double rate);

// Layout with its channels in a known order; a stream that only states its
// channel count gets FFmpeg's default layout for that count.
AVChannelLayout orderedLayout(const AVChannelLayout& layout);

}  // namespace tovrin::speech
