// Cuts the stream of one audio track into overlapping windows of 4.0
// seconds, one every 3.5 seconds, so that text can be shown while the user
// is still speaking. Joining the texts of consecutive windows is the host's
// business. A plain value; a host with several tracks keeps one per track.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "core/Date.h"

namespace tovrin::core {

// One window: mono samples at `sampleRate`, cut at `capturedAt`.
struct LiveAudioChunk {
  std::vector<float> samples;
  double sampleRate = 0;
  std::string track;
  Date capturedAt;
};

struct LiveAudioWindow {
  std::vector<float> pending;  // samples not yet handed out, all at `rate`
  double rate = 0;             // 0 before the first samples

  // Adds samples and returns the windows that became complete, in order.
  // A window holds max(1, trunc(4.0 x rate)) samples and the next starts
  // max(1, trunc(3.5 x rate)) samples later. A new rate discards what is
  // pending. A rate that is not a finite number above zero, or so large that
  // a window would not fit a signed 64-bit count, is ignored: nothing
  // changes and the samples are dropped.
  std::vector<LiveAudioChunk> append(std::span<const float> samples, double sampleRate, const std::string& track);
};

}  // namespace tovrin::core
