// What a summary asks the local model: a fixed instruction over excerpts of
// the notebook's first sources, saved under a fixed question.
#pragma once

#include <cstddef>
#include <vector>

#include "notebookcore/EvidenceChunk.h"
#include "notebookcore/NotebookSource.h"

namespace tovrin::notebooks::SummaryRequest {

inline constexpr const char* kInstruction =
    "Summarize the supplied excerpts: key points, decisions and explicitly stated action items. Do not infer "
    "missing details. State that this is an excerpt summary, not complete coverage of all sources.";
inline constexpr const char* kQuestion = "Summarize source excerpts";
inline constexpr const char* kNeedsModel =
    "A generated summary needs a local model. You can still search your sources without one.";
inline constexpr std::size_t kSourceLimit = 6;
inline constexpr std::size_t kExcerptLength = 1600;

// One passage, with a new id, for each of the first kSourceLimit sources in
// order: the source's id, title and locator, and the first kExcerptLength
// characters (grapheme clusters) of its text.
std::vector<notebookcore::EvidenceChunk> passages(const std::vector<notebookcore::NotebookSource>& sources);

}  // namespace tovrin::notebooks::SummaryRequest
