// A translation direction between two language identifiers.
#pragma once

#include <string>

namespace tovrin::core {

struct LanguagePair {
  std::string source;
  std::string target;

  // "pt-en" for source pt and target en.
  std::string identifier() const { return source + "-" + target; }

  friend bool operator==(const LanguagePair&, const LanguagePair&) = default;
};

}  // namespace tovrin::core
