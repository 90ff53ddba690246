/*
 * Carries audio samples through the whole recognition chain: features, subsampling, encoder,
 * transducer decoding and detokenizing. The constructor resolves the weights once and builds the
 * stages on them; transcribe() plans windows over the audio and runs the stages window by window.
 * Decoder state, position and emissions live outside that loop, so decoding continues across chunk
 * borders, and text is made once at the end.
 */
#include "parakeet/Engine.h"

#include <algorithm>
#include <cmath>

#include "foundation/Cancellation.h"
#include "foundation/ThreadPool.h"

namespace tovrin::speech::parakeet {
namespace {

// With the default hyperparameters 160 * 8 = 1280 samples, or 80 ms at 16 kHz.
std::int64_t samplesPerFrame(const Hyperparameters& h) {
  return static_cast<std::int64_t>(h.windowStride) * h.subsamplingFactor;
}

Cutting inFrames(const Hyperparameters& h, const CuttingSeconds& seconds) {
  const double frameSeconds = static_cast<double>(samplesPerFrame(h)) / h.sampleRate;
  const auto frames = [&](double s) { return static_cast<std::int64_t>(std::llround(s / frameSeconds)); };
  // At 80 ms per frame the default 10, 80 and 5 seconds become 125, 1000 and 63 frames (62.5
  // rounds up). A chunk that would round to 0 is raised to 1.
  return {frames(seconds.left), std::max<std::int64_t>(1, frames(seconds.chunk)), frames(seconds.right)};
}

}  // namespace

Engine::Engine(std::shared_ptr<const Checkpoint> checkpoint) : Engine(std::move(checkpoint), ThreadPool::shared()) {}

// Members are initialised in the order of their declaration. weights_ must stay declared after
// checkpoint_ and pool_ and before the stages, which are built from it; encoder_ keeps a reference
// to its layers. The pool is held by reference and must outlive the engine.
Engine::Engine(std::shared_ptr<const Checkpoint> checkpoint, ThreadPool& pool, CuttingSeconds cutting)
    : checkpoint_(std::move(checkpoint)),
      pool_(pool),
      weights_(resolveWeights(*checkpoint_, pool_)),
      cutting_(inFrames(checkpoint_->hyperparameters, cutting)),
      frontEnd_(checkpoint_->hyperparameters, weights_.window, weights_.filterBank),
      subsampling_(checkpoint_->hyperparameters, weights_.subsampling),
      encoder_(checkpoint_->hyperparameters, weights_.layers),
      transducer_(checkpoint_->hyperparameters, weights_),
      detokenizer_(checkpoint_->vocabulary, static_cast<double>(samplesPerFrame(checkpoint_->hyperparameters)) /
                                                checkpoint_->hyperparameters.sampleRate) {}

AsrResult Engine::transcribe(std::span<const float> samples, std::stop_token stop) const {
  return transcribe(samples, std::move(stop), nullptr);
}

AsrResult Engine::transcribe(std::span<const float> samples, std::stop_token stop, Trace* trace) const {
  const Hyperparameters& h = checkpoint_->hyperparameters;
  const auto count = static_cast<std::int64_t>(samples.size());
  const std::int64_t frames = encoderFrames(h, melFrames(h, count));
  PredictionState state = transducer_.start(pool_);
  TdtPosition position;
  std::vector<Emission> emissions;
  const std::vector<Window> windows = planWindows(count, frames, samplesPerFrame(h), cutting_);
  std::int64_t longest = 0;
  for (const Window& window : windows) {
    // Measured with the same frame formulas as the loop below, so the positions are prepared for
    // the longest window that it will encode.
    longest = std::max(longest, encoderFrames(h, melFrames(h, window.endSample - window.firstSample)));
  }
  encoder_.prepare(longest, pool_, stop);
  for (const Window& window : windows) {
    checkCancelled(stop);
    const auto audio = samples.subspan(static_cast<std::size_t>(window.firstSample),
                                       static_cast<std::size_t>(window.endSample - window.firstSample));
    const std::int64_t featureFrames = melFrames(h, static_cast<std::int64_t>(audio.size()));
    std::vector<float> features = frontEnd_.compute(audio, pool_);
    std::vector<float> encoded = subsampling_.apply(features.data(), featureFrames, pool_);
    encoder_.apply(encoded, encoderFrames(h, featureFrames), pool_, stop);
    checkCancelled(stop);

    const std::int64_t chunkFrames = window.chunkEnd - window.chunkBegin;
    std::vector<float> projected(static_cast<std::size_t>(chunkFrames * h.jointHidden));
    // Only the chunk's frames are decoded; the context around them has served the encoder. Row 0
    // of `encoded` is window.firstFrame, so with firstFrame 875 and chunkBegin 1000 the first 125
    // rows are skipped.
    transducer_.projectEncoder(encoded.data() + (window.chunkBegin - window.firstFrame) * h.modelDim, chunkFrames,
                               projected.data(), pool_);
    TransducerRun run(transducer_, state, projected.data(), window.chunkBegin, window.chunkEnd, h.jointHidden, pool_,
                      trace != nullptr ? &trace->logits : nullptr);
    // `position` and `state` are passed on from window to window, and `emissions` collects the
    // tokens of the whole audio.
    decodeGreedyTdt(transducer_.rules(), window.chunkEnd, position, run, emissions);
    if (trace != nullptr) {
      // Each window replaces these two, so the last one's remain. They can be moved because
      // nothing later in the pass reads them.
      trace->features = std::move(features);
      trace->encoded = std::move(encoded);
    }
  }
  // Copied, not moved, since the detokenizer still reads the emissions.
  if (trace != nullptr) trace->emissions = emissions;
  return detokenizer_.result(emissions, static_cast<double>(count) / h.sampleRate);
}

}  // namespace tovrin::speech::parakeet
