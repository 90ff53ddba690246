/*
 * Turns one captured buffer into 16 kHz mono by streaming it through a single resampler, then
 * flushing.
 */
#include "speech/AudioConverter.h"

#include <algorithm>
#include <cstdint>

#include "Resampler.h"

namespace tovrin::speech {

std::vector<float> AudioConverter::convert(std::span<const float> samples, double sampleRate) const {
  // Comes before the empty check, so an unusable rate throws even without samples.
  const int rate = usableSampleRate(sampleRate);
  std::vector<float> converted;
  if (samples.empty()) return converted;
  const AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  Resampler resampler(mono, AV_SAMPLE_FMT_FLT, rate);
  // swresample counts frames in an int; feed very long buffers in pieces.
  constexpr std::size_t kPiece = 1 << 20;
  for (std::size_t offset = 0; offset < samples.size(); offset += kPiece) {
    // The last piece may be shorter: 2,500,000 samples go in as 1,048,576, 1,048,576 and 402,848.
    const std::size_t count = std::min(kPiece, samples.size() - offset);
    const auto* plane = reinterpret_cast<const std::uint8_t*>(samples.data() + offset);
    resampler.convert(&plane, static_cast<int>(count), converted);
  }
  // Resampling holds back a few samples; without this the end would be cut off.
  resampler.flush(converted);
  return converted;
}

}  // namespace tovrin::speech
