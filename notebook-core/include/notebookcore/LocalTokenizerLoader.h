// Builds the runtime's tokenizer from a model folder's own tokenizer files,
// reading local files only, with "clean_up_tokenization_spaces" forced to
// false. The runtime loads a model's tokenizer through this loader too, so
// the forced value holds both when counting a prompt and when decoding a
// reply: the spaces a model writes before punctuation are kept.
#pragma once

#include <filesystem>
#include <memory>

#include "notebookcore/LocalTokenizer.h"

namespace tovrin::notebookcore {

// Usable wherever the runtime takes an lm::TokenizerLoader.
struct LocalTokenizerLoader {
  // Fails with the tokenizer library's missing-configuration error when the
  // folder has no "tokenizer_config.json", and passes on the library's
  // errors for unreadable or unsupported tokenizer data.
  std::shared_ptr<const LocalTokenizer> load(const std::filesystem::path& folder) const;

  std::shared_ptr<const lm::Tokenizer> operator()(const std::filesystem::path& folder) const {
    return load(folder);
  }
};

}  // namespace tovrin::notebookcore
