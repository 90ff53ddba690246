// Gemma 4 text ("gemma4" / "gemma4_text"): sliding-window and full
// attention layers with key-value sharing in the upper layers, per-layer
// inputs, GeGLU MLPs, a tied output head and soft-capped logits.
#pragma once

#include <memory>
#include <string_view>

#include "engine/LanguageModel.h"
#include "engine/ModelConfig.h"
#include "engine/Safetensors.h"

namespace tovrin {
class ThreadPool;
}  // namespace tovrin

namespace tovrin::lm::engine {

class MemoryLedger;

// Whether a tensor name is outside the text model (vision, audio, the
// multimodal projectors, precomputed rotary tables, activation ranges).
bool gemma4Ignores(std::string_view name);

std::unique_ptr<LanguageModel> loadGemma4(const Json& config, TensorStore store, MemoryLedger& ledger,
                                          ThreadPool& pool);

}  // namespace tovrin::lm::engine
