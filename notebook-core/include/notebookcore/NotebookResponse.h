// What answering a question returns: the answer, the passages it rests on
// (citation n is evidence[n - 1]) and how it was made.
#pragma once

#include <string>
#include <vector>

#include "notebookcore/EvidenceChunk.h"
#include "notebookcore/GroundedAnswer.h"

namespace tovrin::notebookcore {

struct NotebookResponse {
  static constexpr const char* kModelMode = "model";
  static constexpr const char* kSourceSearchMode = "source-search";

  GroundedAnswer result;
  std::vector<EvidenceChunk> evidence;  // in search order
  std::string mode;                     // kModelMode or kSourceSearchMode

  friend bool operator==(const NotebookResponse&, const NotebookResponse&) = default;
};

}  // namespace tovrin::notebookcore
