// The text of an excerpt summary: the referenced sentences word for word,
// in transcript order, under the heading "Key excerpts".
#pragma once

#include <map>
#include <string>

#include "core/SummaryReferences.h"

namespace tovrin::core {

struct GroundedSummary {
  // "Key excerpts", a blank line, then "• " and the sentence of each id of
  // references.allIDs(), with a blank line between sentences. Ids without a
  // sentence are skipped.
  static std::string render(const SummaryReferences& references, const std::map<int, std::string>& sentences);
};

}  // namespace tovrin::core
