/*
 * Turns an answered question into a note: the question, cut to a length limit, becomes the title,
 * and the evidence follows the answer as numbered passages.
 */
#include "notebooks/AnswerNote.h"

#include "foundation/Unicode.h"

namespace tovrin::notebooks {

AnswerNote AnswerNote::from(const notebookcore::NotebookMessage& message) {
  AnswerNote note{foundation::graphemePrefix(message.question, kTitleLength), message.answer + "\n\nSources\n"};
  for (std::size_t index = 0; index < message.evidence.size(); ++index) {
    const notebookcore::EvidenceChunk& passage = message.evidence[index];
    // Goes between passages, not after the last.
    if (index > 0) note.text += "\n\n";
    note.text += "[" + std::to_string(index + 1) + "] " + passage.sourceTitle + " · " + passage.locator + "\n" +
                 passage.text;
  }
  return note;
}

}  // namespace tovrin::notebooks
