// The system language model on Linux: the model folder a setting names,
// loaded into the language-model runtime on first use and kept while the
// setting names the same folder. Replies are generated under a schema
// token filter, so they can take no form but the schema's.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "lm/Runtime.h"
#include "text/SystemLanguageModel.h"

namespace tovrin::text {

class VocabularyCache;

class LocalSystemLanguageModel final : public SystemLanguageModel,
                                       public std::enable_shared_from_this<LocalSystemLanguageModel> {
 public:
  // Asked at every use; none means no model is set up.
  using FolderSource = std::function<std::optional<std::filesystem::path>()>;

  // The number of reply tokens when a request names none.
  static constexpr int kDefaultResponseTokens = 512;
  static constexpr int kContextTokens = 8192;

  LocalSystemLanguageModel(FolderSource folder, lm::Runtime& runtime);

  // Available when the folder is set and holds "config.json"; the model
  // is not ready otherwise.
  ModelAvailability availability() const override;
  std::unique_ptr<LanguageModelSession> makeSession(std::string instructions) override;

  // The loaded model and the vocabulary trie that goes with it; loads the
  // folder when it is not the one loaded. Throws LanguageModelError when no
  // model is set up.
  struct Loaded {
    std::shared_ptr<lm::ModelContainer> container;
    std::shared_ptr<VocabularyCache> vocabulary;
  };
  Loaded loaded(std::stop_token stop);

 private:
  FolderSource folder_;
  lm::Runtime& runtime_;
  std::mutex mutex_;
  std::optional<std::filesystem::path> loadedFolder_;
  Loaded loaded_;
};

}  // namespace tovrin::text
