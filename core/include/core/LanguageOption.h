// A language offered for choice: its identifier and English display name.
// Options compare by id, then name.
#pragma once

#include <string>

namespace tovrin::core {

struct LanguageOption {
  std::string id;
  std::string name;

  friend auto operator<=>(const LanguageOption&, const LanguageOption&) = default;
};

}  // namespace tovrin::core
