// One engine per model file, shared by every transcriber of the process
// that holds it: the file is read and the engine built once, however many
// transcribers load the model at the same time. The engine goes with its
// last holder; a model file replaced on disk (another size or modification
// time) is read again.
#pragma once

#include <filesystem>
#include <memory>

#include "parakeet/Engine.h"

namespace tovrin::speech {

// Throws parakeet::ModelFileError naming the file.
std::shared_ptr<const parakeet::Engine> sharedEngine(const std::filesystem::path& file);

}  // namespace tovrin::speech
