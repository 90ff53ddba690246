// A working tokenizer for model folders in tests: byte-level BPE in which
// every byte is one token and " w" is one token (so "w" followed by n - 1
// times " w" is n tokens), with its configuration; and installed catalog
// models that carry it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ModelFolderFixture.h"
#include "foundation/Unicode.h"
#include "notebookcore/ModelCatalog.h"

namespace tovrin::notebookcore::testing {

// The byte-level alphabet: printable bytes stand for themselves, the others
// are shifted past U+00FF in byte order.
inline bool standsForItself(int byte) {
  return (byte >= '!' && byte <= '~') || (byte >= 0xA1 && byte <= 0xAC) ||
         (byte >= 0xAE && byte <= 0xFF);
}

inline std::string byteLevelSymbol(int byte) {
  if (standsForItself(byte)) return foundation::toUtf8(static_cast<char32_t>(byte));
  int shifted = 0;
  for (int b = 0; b < byte; ++b) shifted += standsForItself(b) ? 0 : 1;
  return foundation::toUtf8(static_cast<char32_t>(256 + shifted));
}

inline void writeJson(const std::filesystem::path& file, const nlohmann::json& value) {
  std::ofstream(file) << value.dump();
}

inline nlohmann::json tokenizerConfig() {
  return {{"tokenizer_class", "PreTrainedTokenizerFast"},
          {"eos_token", "<|endoftext|>"},
          {"clean_up_tokenization_spaces", false},
          {"model_max_length", 8192}};
}

inline void writeTokenizerData(const std::filesystem::path& folder) {
  nlohmann::json vocab = nlohmann::json::object();
  for (int byte = 0; byte < 256; ++byte) vocab[byteLevelSymbol(byte)] = byte;
  vocab["\u0120w"] = 256;
  nlohmann::json byteLevel = {
      {"type", "ByteLevel"}, {"add_prefix_space", false}, {"trim_offsets", true},
      {"use_regex", true}};
  nlohmann::json data = {
      {"version", "1.0"},
      {"truncation", nullptr},
      {"padding", nullptr},
      {"added_tokens",
       {{{"id", 257},
         {"content", "<|endoftext|>"},
         {"single_word", false},
         {"lstrip", false},
         {"rstrip", false},
         {"normalized", false},
         {"special", true}}}},
      {"normalizer", nullptr},
      {"pre_tokenizer", byteLevel},
      {"post_processor", nullptr},
      {"decoder", byteLevel},
      {"model",
       {{"type", "BPE"},
        {"dropout", nullptr},
        {"unk_token", nullptr},
        {"continuing_subword_prefix", ""},
        {"end_of_word_suffix", ""},
        {"fuse_unk", false},
        {"byte_fallback", false},
        {"vocab", vocab},
        {"merges", {"\u0120 w"}}}}};
  writeJson(folder / "tokenizer.json", data);
}

// Tokenizer files only: what the runtime adapter reads.
inline void writeTokenizerFolder(const std::filesystem::path& folder,
                                 const nlohmann::json& config = tokenizerConfig()) {
  std::filesystem::create_directories(folder);
  writeTokenizerData(folder);
  writeJson(folder / "tokenizer_config.json", config);
}

// A folder that passes the library's check for the catalog model `id` and
// carries the working tokenizer.
inline void writeRunnableModel(const std::filesystem::path& folder, std::string_view id) {
  writeModelFolder(folder, validModelFiles(ModelCatalog::find(id)));
  writeTokenizerFolder(folder);
}

// "w" followed by count - 1 times " w": count tokens.
inline std::string wordTokens(std::size_t count) {
  std::string text = count > 0 ? "w" : "";
  for (std::size_t i = 1; i < count; ++i) text += " w";
  return text;
}

}  // namespace tovrin::notebookcore::testing
