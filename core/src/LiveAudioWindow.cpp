/*
 * Cuts a live sample stream into overlapping four-second chunks. Samples wait in pending across
 * calls until a window is full, so one call can return no chunk or several, and a tail shorter
 * than a window stays behind.
 */
#include "core/LiveAudioWindow.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tovrin::core {
namespace {

// At least 1, because a step of 0 would erase nothing and append would loop forever.
std::size_t samplesFor(double seconds, double rate) {
  return std::max<std::size_t>(1, static_cast<std::size_t>(seconds * rate));
}

}  // namespace

std::vector<LiveAudioChunk> LiveAudioWindow::append(std::span<const float> samples, double sampleRate,
                                                    const std::string& track) {
  // 2^63: the first window length that no signed 64-bit count holds.
  if (!std::isfinite(sampleRate) || sampleRate <= 0 || 4.0 * sampleRate >= 9223372036854775808.0) return {};
  if (sampleRate != rate) {
    pending.clear();
    rate = sampleRate;
  }
  pending.insert(pending.end(), samples.begin(), samples.end());
  const std::size_t length = samplesFor(4.0, rate);
  const std::size_t step = samplesFor(3.5, rate);
  std::vector<LiveAudioChunk> chunks;
  while (pending.size() >= length) {
    chunks.push_back(LiveAudioChunk{std::vector<float>(pending.begin(), pending.begin() + std::ptrdiff_t(length)),
                                    rate, track, Date::now()});
    // Half a second stays for the next window: at 16000 Hz, 64000 samples are copied and 56000
    // dropped.
    pending.erase(pending.begin(), pending.begin() + std::ptrdiff_t(step));
  }
  return chunks;
}

}  // namespace tovrin::core
