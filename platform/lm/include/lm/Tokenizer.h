// The tokenizer interface the language-model runtime works with, and the
// tokenizer library that builds one from a model folder's Hugging Face files
// ("tokenizer.json" and "tokenizer_config.json").
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tovrin::lm {

using Json = nlohmann::json;
using TokenId = std::int32_t;

class TokenizerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ChatMessage {
  std::string role;  // "system", "user" or "assistant"
  std::string content;
};

// The runtime's eight tokenizer operations. Implementations are immutable
// after construction and safe to share between threads.
class Tokenizer {
 public:
  virtual ~Tokenizer() = default;

  virtual std::vector<TokenId> encode(std::string_view text, bool addSpecialTokens) const = 0;
  virtual std::string decode(std::span<const TokenId> ids, bool skipSpecialTokens) const = 0;
  virtual std::optional<TokenId> tokenToId(std::string_view token) const = 0;
  virtual std::optional<std::string> idToToken(TokenId id) const = 0;
  virtual std::optional<std::string> bosToken() const = 0;
  virtual std::optional<std::string> eosToken() const = 0;
  virtual std::optional<std::string> unknownToken() const = 0;
  // Renders the model's chat template for `messages` with a generation
  // prompt, merging `extraContext` (an object) into the template's variables,
  // and encodes the result without adding special tokens again.
  virtual std::vector<TokenId> applyChatTemplate(const std::vector<ChatMessage>& messages,
                                                 const Json& extraContext) const = 0;
};

// The tokenizer library's configuration reader for a local model folder.
// Reads local files only. The configuration is "tokenizer_config.json" (with
// "chat_template.jinja", when present, as its "chat_template"); it is absent
// when the folder has no configuration file. The data is "tokenizer.json";
// reading it fails when it is missing or malformed.
std::optional<Json> readTokenizerConfig(const std::filesystem::path& folder);
Json readTokenizerData(const std::filesystem::path& folder);

// The error the library gives for a folder without "tokenizer_config.json".
TokenizerError missingTokenizerConfig(const std::filesystem::path& folder);

// Builds a pre-trained tokenizer from a configuration and tokenizer data.
// Throws TokenizerError for model kinds, normalizers, pre-tokenizers or
// decoders it does not implement.
std::shared_ptr<const Tokenizer> makePretrainedTokenizer(const Json& config, const Json& data);

}  // namespace tovrin::lm
