/*
 * Builds the passages for a summary from the first kSourceLimit sources, in the order given. Each
 * carries the start of its source's text, cut between graphemes so that no visible character is
 * split, and a fresh random id beside the source's own.
 */
#include "notebooks/SummaryRequest.h"

#include <algorithm>

#include "foundation/Unicode.h"

namespace tovrin::notebooks::SummaryRequest {

std::vector<notebookcore::EvidenceChunk> passages(const std::vector<notebookcore::NotebookSource>& sources) {
  std::vector<notebookcore::EvidenceChunk> passages;
  const std::size_t count = std::min(sources.size(), kSourceLimit);
  for (std::size_t index = 0; index < count; ++index) {
    const notebookcore::NotebookSource& source = sources[index];
    passages.push_back({foundation::Uuid::random(), source.id, source.title, source.locator,
                        foundation::graphemePrefix(source.text, kExcerptLength)});
  }
  return passages;
}

}  // namespace tovrin::notebooks::SummaryRequest
