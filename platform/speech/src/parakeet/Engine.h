// Runs a Parakeet TDT speech model on the CPU: 16 kHz mono samples in, text
// with token timings out. The weights of the matrix products are packed once,
// at construction, into the layout the GEMM reads (and the checkpoint is
// told to release their row-major values); the rest are used in place. The
// work runs on a thread pool with the processor's vector kernels.
//
// Long audio is cut into chunks decoded in windows with context on both
// sides (see LongAudio.h), so memory stays bounded by the window size.
//
// transcribe() may be called from several threads at once: each call keeps
// its own state, and the pool runs one parallel loop at a time.
#pragma once

#include <memory>
#include <span>
#include <stop_token>
#include <vector>

#include "parakeet/Checkpoint.h"
#include "parakeet/Detokenizer.h"
#include "parakeet/Encoder.h"
#include "parakeet/GreedyTdt.h"
#include "parakeet/LongAudio.h"
#include "parakeet/MelFrontEnd.h"
#include "parakeet/Subsampling.h"
#include "parakeet/Transducer.h"
#include "parakeet/Weights.h"
#include "speech/AsrManager.h"

namespace tovrin {
class ThreadPool;
}  // namespace tovrin

namespace tovrin::speech::parakeet {

// Cutting in seconds; the engine rounds to whole encoder frames. The
// context costs the same for any chunk, so a longer chunk encodes less
// audio per second transcribed, while attention's share grows with the
// window; 80 s chunks (95 s windows, 1,188 frames) took the least time per
// audio second among chunks of 40 to 120 s.
struct CuttingSeconds {
  double left = 10;
  double chunk = 80;
  double right = 5;
};

class Engine {
 public:
  // Checks every tensor the engine uses against the hyperparameters (name,
  // shape); throws ModelFileError naming the tensor otherwise. Runs on the
  // process's shared thread pool.
  explicit Engine(std::shared_ptr<const Checkpoint> checkpoint);
  Engine(std::shared_ptr<const Checkpoint> checkpoint, ThreadPool& pool, CuttingSeconds cutting = {});

  // 16 kHz mono samples → text, duration and token timings. A fresh decoder
  // state on every call. Throws tovrin::Cancelled once `stop` is requested
  // (checked between windows, subsampling blocks and encoder layers).
  AsrResult transcribe(std::span<const float> samples, std::stop_token stop) const;

  // What a transcription computed on its way, for comparison with a
  // reference: the features and encoder output of the last window, and the
  // joint's logits at every decision.
  struct Trace {
    std::vector<float> features;
    std::vector<float> encoded;
    std::vector<std::vector<float>> logits;
    std::vector<Emission> emissions;
  };
  AsrResult transcribe(std::span<const float> samples, std::stop_token stop, Trace* trace) const;

 private:
  std::shared_ptr<const Checkpoint> checkpoint_;
  ThreadPool& pool_;
  Weights weights_;
  Cutting cutting_;
  MelFrontEnd frontEnd_;
  Subsampling subsampling_;
  Encoder encoder_;
  Transducer transducer_;
  Detokenizer detokenizer_;
};

}  // namespace tovrin::speech::parakeet
