// Turns a language model's raw reply into a GroundedAnswer, accepting it only
// when every reference, listed or written inline as "[n]", names one of the
// passages the model was shown.
//
// The model is asked for one JSON object {"status", "answer", "citations"}.
// Models wrap it in prose or code fences, emit several objects, write numbers
// as strings or cite passages that do not exist; the rules below decide what
// is accepted. Every function is pure and safe to call from any thread.
// Failures are NotebookError with the sentence the user sees.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "notebookcore/GroundedAnswer.h"

namespace tovrin::notebookcore {

class AnswerParser {
 public:
  // The answer given when the passages do not support one: a result, not an
  // error.
  static const std::string insufficientEvidenceText;

  // The balanced top-level {...} objects of `reply`, in reply order, scanned
  // one user-perceived character at a time. Braces inside JSON strings
  // (escaped quotes included) do not count, text around objects is ignored,
  // nested objects are not listed separately and an object still open at
  // the end is dropped. Invalid UTF-8 is read with U+FFFD in its place.
  static std::vector<std::string> topLevelObjects(std::string_view reply);

  // Exactly one object of the reply must decode as
  //   {"status": optional string, "answer": string, "citations": [id, ...]}
  // where an id is a JSON integer or a string of a plain positive decimal
  // number ("3", not "03", "+3" or "3.0"); objects that do not decode are
  // skipped. Status "insufficient_evidence" gives the insufficient-evidence
  // answer; "answered" or no status gives validate() of the object; any
  // other status fails. A reply in which nothing decodes still gives the
  // insufficient-evidence answer when it begins (after white space) with
  // {"status":"insufficient_evidence", so a reply cut off after that is
  // accepted.
  static GroundedAnswer parse(std::string_view reply, int passageCount);

  // Checks an answer against its citations and the number of passages:
  // - no text and no citations: the insufficient-evidence answer;
  // - text without citations, citations without text, or a citation outside
  //   1...passageCount: rejected;
  // - every inline reference "[n]" or "[n, m, ...]" must be listed;
  // - the citations come back sorted without repeats, and an answer without
  //   inline references gets them appended as " [1] [3]".
  static GroundedAnswer validate(std::string_view answer,
                                 const std::vector<std::int64_t>& citations, int passageCount);
};

}  // namespace tovrin::notebookcore
