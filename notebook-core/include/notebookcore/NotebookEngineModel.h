// The engine identifiers shared by the answer engine, the model library and
// the application, and the names shown for them.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace tovrin::notebookcore::NotebookEngineModel {

// Answer with the passages only; no model.
inline constexpr std::string_view sourceSearch = "source-search";

// The local models, in catalog order.
inline constexpr std::array<std::string_view, 3> localModels = {
    "qwen/qwen3.5-9b", "google/gemma-4-e2b", "google/gemma-4-e4b"};

// True exactly when `id` is one of localModels (exact, case-sensitive).
bool isLocalModel(std::string_view id);

// "Source search", "Qwen3.5 9B", "Gemma 4 E2B", "Gemma 4 E4B"; any other
// text is returned unchanged.
std::string displayName(std::string_view id);

}  // namespace tovrin::notebookcore::NotebookEngineModel
