#include "parakeet/LongAudio.h"

#include <algorithm>

namespace tovrin::speech::parakeet {

std::vector<Window> planWindows(std::int64_t samples, std::int64_t frames, std::int64_t samplesPerFrame,
                                const Cutting& cutting) {
  if (frames <= cutting.leftFrames + cutting.chunkFrames + cutting.rightFrames) {
    return {Window{0, samples, 0, 0, frames}};
  }
  std::vector<Window> windows;
  for (std::int64_t begin = 0; begin < frames; begin += cutting.chunkFrames) {
    const std::int64_t end = std::min(frames, begin + cutting.chunkFrames);
    const std::int64_t first = std::max<std::int64_t>(0, begin - cutting.leftFrames);
    // Windows start on a frame boundary, so their frames line up with the
    // frames of the whole input.
    windows.push_back({first * samplesPerFrame, std::min(samples, (end + cutting.rightFrames) * samplesPerFrame), first,
                       begin, end});
  }
  return windows;
}

}  // namespace tovrin::speech::parakeet
