/*
 * Turns language identifiers into a name-sorted list for display. Duplicates are dropped through a
 * set, each name is looked up in English, and names shared by several identifiers get the
 * identifier appended before sorting.
 */
#include "core/LanguageCatalog.h"

#include <algorithm>
#include <map>
#include <set>

#include "text/LanguageNames.h"

namespace tovrin::core {

std::string LanguageCatalog::displayName(const std::string& identifier) {
  return text::englishName(identifier).value_or(identifier);
}

std::vector<LanguageOption> LanguageCatalog::options(const std::vector<std::string>& identifiers) {
  const std::set<std::string> unique(identifiers.begin(), identifiers.end());  // code-point order
  std::vector<LanguageOption> options;
  std::map<std::string, int> uses;
  for (const std::string& identifier : unique) {
    options.push_back({identifier, displayName(identifier)});
    ++uses[options.back().name];
  }
  // Needs the finished counts, hence a second pass: ids a and b that are both named X become "X
  // [a]" and "X [b]".
  for (LanguageOption& option : options) {
    if (uses[option.name] > 1) option.name += " [" + option.id + "]";
  }
  std::stable_sort(options.begin(), options.end(), [](const LanguageOption& a, const LanguageOption& b) {
    return text::compareEnglishNames(a.name, b.name) < 0;
  });
  return options;
}

}  // namespace tovrin::core
