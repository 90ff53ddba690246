/*
 * Lists the referenced sentences as bullets in ascending id order, skipping ids without a
 * sentence; the heading remains even when no bullet follows.
 */
#include "core/GroundedSummary.h"

namespace tovrin::core {

std::string GroundedSummary::render(const SummaryReferences& references, const std::map<int, std::string>& sentences) {
  std::string lines;
  for (const int id : references.allIDs()) {
    const auto found = sentences.find(id);
    if (found == sentences.end()) continue;
    if (!lines.empty()) lines += "\n\n";
    lines += "\u2022 " + found->second;
  }
  return "Key excerpts\n\n" + lines;
}

}  // namespace tovrin::core
