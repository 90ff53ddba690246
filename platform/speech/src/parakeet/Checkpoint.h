// What a Parakeet TDT model file gives the engine: the hyperparameters read
// from its configuration, its floating-point tensors under the training
// toolkit's names, and the vocabulary. The file readers produce it; the
// engine checks every shape it uses against these hyperparameters.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace tovrin::speech::parakeet {

// A model file that is missing, damaged or not of the expected form. The
// message names the file and what is wrong with it.
class ModelFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A float32 tensor, row-major and contiguous. `values` points into memory
// that the owning Checkpoint keeps alive.
struct Tensor {
  std::vector<std::int64_t> shape;
  std::span<const float> values;
};

// The values of the model's configuration that the engine depends on. The
// defaults are those of the released version-3 model.
struct Hyperparameters {
  int sampleRate = 16000;
  int windowSize = 400;    // samples
  int windowStride = 160;  // samples
  int fftSize = 512;
  int melBins = 128;
  double preemphasis = 0.97;
  double logGuard = 5.9604644775390625e-08;  // 2^-24, added before the log
  int modelDim = 1024;
  int layers = 24;
  int heads = 8;
  int feedForwardDim = 4096;
  int subsamplingFactor = 8;
  int subsamplingChannels = 256;
  int convKernel = 9;
  int predictionHidden = 640;
  int predictionLayers = 2;
  int jointHidden = 640;
  int vocabularySize = 8192;  // pieces; the blank's id is vocabularySize
  std::vector<int> durations{0, 1, 2, 3, 4};
  int maxSymbolsPerStep = 10;
};

// SentencePiece piece kinds, numbered as in the tokenizer's model file.
enum class PieceType { normal = 1, unknown = 2, control = 3, userDefined = 4, unused = 5, byte = 6 };

struct Piece {
  std::string text;
  PieceType type = PieceType::normal;
};

struct Checkpoint {
  Hyperparameters hyperparameters;
  // Floating-point tensors only (other dtypes are converted to float32 by the
  // reader; integer bookkeeping tensors such as batch counters are left out).
  std::map<std::string, Tensor, std::less<>> tensors;
  std::vector<Piece> vocabulary;  // index = token id
  std::shared_ptr<const void> storage;  // keeps every Tensor::values alive
  // Called by the engine with the values of a tensor it has copied into a
  // form of its own and will not read again, so that the model's weights are
  // not held twice. A checkpoint read from a file gives the pages back (they
  // stay readable from the file); one whose values nothing else reads may
  // free them. Empty where the memory stays as it is.
  std::function<void(std::span<const float>)> releaseValues;
};

}  // namespace tovrin::speech::parakeet
