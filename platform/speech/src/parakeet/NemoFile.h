// Reading a Parakeet model file in the training toolkit's release form, a
// ".nemo" archive: a tar archive (uncompressed, as the toolkit writes it
// since 2021) holding "model_config.yaml", "model_weights.ckpt" (a PyTorch
// zip checkpoint of the state dict) and "<id>_tokenizer.model" (the
// SentencePiece vocabulary).
//
// The file is mapped, not read: float32 tensors point into the mapping, so
// loading the 2.5 GB release costs little memory beyond the page cache.
// Every size, shape and offset is checked before use; no code from the file
// is ever run.
#pragma once

#include <filesystem>

#include "parakeet/Checkpoint.h"

namespace tovrin::speech::parakeet {

// Throws ModelFileError naming the file: it cannot be read, is damaged, or
// describes a model other than the one the engine runs.
Checkpoint readNemoFile(const std::filesystem::path& path);

}  // namespace tovrin::speech::parakeet
