// How audio too long for one pass is cut. The encoder frames are split into
// chunks; each chunk is encoded inside a window that adds some audio before
// and after it as context, and only the chunk's own frames are decoded, with
// the decoder's state carried from chunk to chunk. Every frame belongs to
// exactly one chunk, so no stretch of audio is decoded twice or skipped, and
// the work for one window does not depend on the length of the file.
#pragma once

#include <cstdint>
#include <vector>

namespace tovrin::speech::parakeet {

// Context and chunk lengths in encoder frames.
struct Cutting {
  std::int64_t leftFrames;
  std::int64_t chunkFrames;
  std::int64_t rightFrames;
};

struct Window {
  std::int64_t firstSample, endSample;  // the audio encoded
  std::int64_t firstFrame;              // encoder frame at firstSample
  std::int64_t chunkBegin, chunkEnd;    // encoder frames decoded
};

// The windows for `samples` samples that make `frames` encoder frames of
// `samplesPerFrame` samples each: one window for the whole input when it
// fits in left + chunk + right frames.
std::vector<Window> planWindows(std::int64_t samples, std::int64_t frames, std::int64_t samplesPerFrame,
                                const Cutting& cutting);

}  // namespace tovrin::speech::parakeet
