/*
 * Merges the four reference lists into one ascending list without repeats; sorting comes first
 * because std::unique drops only neighbouring equals.
 */
#include "core/SummaryReferences.h"

#include <algorithm>

namespace tovrin::core {

std::vector<int> SummaryReferences::allIDs() const {
  std::vector<int> ids;
  for (const std::vector<int>* list : {&highlights, &decisions, &actions, &pending}) {
    ids.insert(ids.end(), list->begin(), list->end());
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

}  // namespace tovrin::core
