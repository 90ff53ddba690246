// Qwen3.5 ("qwen3_5"), text part: a stack of gated delta-net layers with a
// gated full-attention layer at every full_attention_interval-th position,
// each followed by a SwiGLU MLP.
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

// Whether a tensor name is outside the text model (vision tower,
// multi-token prediction).
bool qwen35Ignores(std::string_view name);

std::unique_ptr<LanguageModel> loadQwen35(const Json& config, TensorStore store, MemoryLedger& ledger,
                                          ThreadPool& pool);

}  // namespace tovrin::lm::engine
