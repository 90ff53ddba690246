// A pattern as tokenizer.json writes one: {"String": literal} or
// {"Regex": expression}. Expressions run on ICU, whose syntax covers the
// constructs these files use (\p{L}, \p{N}, \s as White_Space, (?i:...),
// look-ahead); each is compiled once and shared by every thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tovrin::lm::tokenizer {

struct Range {
  std::size_t begin = 0;
  std::size_t end = 0;
};

class TextPattern {
 public:
  // Throws TokenizerError for a pattern of another form or a regex ICU
  // rejects; `where` names the component in the message.
  static TextPattern fromJson(const nlohmann::json& pattern, std::string_view where);
  static TextPattern literal(std::string text);
  static TextPattern regex(std::string_view expression, std::string_view where);

  // Appends the non-empty, non-overlapping matches in `text` (valid UTF-8),
  // left to right, as byte offsets relative to `text` plus `base`.
  void findAll(std::string_view text, std::size_t base, std::vector<Range>& matches) const;

  std::string replaceAll(std::string_view text, std::string_view replacement) const;

 private:
  struct Compiled;
  std::string literal_;
  std::shared_ptr<const Compiled> regex_;
};

}  // namespace tovrin::lm::tokenizer
