// The sentence ids an excerpt selection produced, in four lists. Ids are
// keys of one summary's sentence table and mean nothing outside it. Lists
// may repeat and overlap ids; consumers take their union.
#pragma once

#include <vector>

namespace tovrin::core {

struct SummaryReferences {
  std::vector<int> highlights;  // the model's picks, in its order
  std::vector<int> decisions;   // always empty as produced here
  std::vector<int> actions;     // always empty as produced here
  std::vector<int> pending;     // always empty as produced here

  // Every id of the four lists, once each, ascending.
  std::vector<int> allIDs() const;
};

}  // namespace tovrin::core
