// The choices of a language picker made from language identifiers: one
// option per identifier, named in English, with unique names, in the order
// an English reader expects.
#pragma once

#include <string>
#include <vector>

#include "core/LanguageOption.h"

namespace tovrin::core {

struct LanguageCatalog {
  // Repeated identifiers count once. A name shared by several identifiers
  // gets " [identifier]" after it. Options are sorted by name with a fixed
  // English, case-insensitive comparison; equal names keep the identifiers'
  // code-point order.
  static std::vector<LanguageOption> options(const std::vector<std::string>& identifiers);

  // The English name of the identifier, or the identifier itself when the
  // locale data have none.
  static std::string displayName(const std::string& identifier);
};

}  // namespace tovrin::core
