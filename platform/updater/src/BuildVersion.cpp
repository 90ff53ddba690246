/*
 * Orders dotted build numbers part by part, so that the updater can tell whether one build is
 * newer than another. Both texts are split into digit strings, which are compared from the left
 * until two differ. Text with an empty or non-digit part has no order, and isNewerBuild then
 * answers false.
 */
#include "updater/BuildVersion.h"

#include <vector>

namespace tovrin::updater {
namespace {

// The numeric parts without leading zeros, or nullopt. Parts are kept as
// digit strings so that no length of build number can overflow.
std::optional<std::vector<std::string_view>> parts(std::string_view text) {
  std::vector<std::string_view> result;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Refuses empty text, "1..2" and "1."; in the last case start equals the length of the text,
    // which substr still accepts.
    if (part.empty()) return std::nullopt;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
    }
    while (part.size() > 1 && part.front() == '0') part.remove_prefix(1);
    result.push_back(part);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  while (result.size() > 1 && result.back() == "0") result.pop_back();
  return result;
}

std::strong_ordering compareNumbers(std::string_view a, std::string_view b) {
  // Without leading zeros the longer number is the larger, so "10" beats "9"; equal lengths
  // compare digit by digit.
  if (a.size() != b.size()) return a.size() <=> b.size();
  const int order = a.compare(b);
  return order <=> 0;
}

}  // namespace

std::optional<std::strong_ordering> compareBuildVersions(std::string_view a, std::string_view b) {
  const auto left = parts(a);
  const auto right = parts(b);
  if (!left || !right) return std::nullopt;
  for (std::size_t i = 0; i < std::max(left->size(), right->size()); ++i) {
    const std::string_view x = i < left->size() ? (*left)[i] : "0";
    const std::string_view y = i < right->size() ? (*right)[i] : "0";
    if (const auto order = compareNumbers(x, y); order != 0) return order;
  }
  return std::strong_ordering::equal;
}

bool isNewerBuild(std::string_view candidate, std::string_view current) {
  const auto order = compareBuildVersions(candidate, current);
  return order && *order == std::strong_ordering::greater;
}

}  // namespace tovrin::updater
