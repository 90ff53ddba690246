// The hyperparameters of a Parakeet TDT model from its configuration
// ("model_config.yaml"), for the one architecture the engine runs:
// log-mel features with per-feature normalisation, a FastConformer encoder
// with 8x depthwise-striding subsampling, relative-position full attention,
// no linear biases and batch-normalised convolutions, an LSTM prediction
// network and a ReLU joint with TDT durations.
//
// A key that is absent takes the training toolkit's default; a value that
// describes anything else (another window, normalisation, attention,
// activation, ...) is refused by name rather than run differently.
#pragma once

#include <string_view>

#include "parakeet/Checkpoint.h"

namespace tovrin::speech::parakeet {

// Throws FormatError naming the key and its value.
Hyperparameters readModelConfig(std::string_view yaml);

}  // namespace tovrin::speech::parakeet
