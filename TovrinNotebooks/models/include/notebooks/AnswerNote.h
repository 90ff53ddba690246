// The note that saving an answer makes: the question's first 100 characters
// as the title, and the answer followed by its numbered references:
//
//   <answer>\n\nSources\n[1] <source title> · <locator>\n<passage text>\n\n[2] ...
//
// Characters are counted as a reader counts them (grapheme clusters), so a
// cut never splits an accented letter or an emoji.
#pragma once

#include <cstddef>
#include <string>

#include "notebookcore/NotebookMessage.h"

namespace tovrin::notebooks {

struct AnswerNote {
  static constexpr std::size_t kTitleLength = 100;

  std::string title;
  std::string text;

  static AnswerNote from(const notebookcore::NotebookMessage& message);

  friend bool operator==(const AnswerNote&, const AnswerNote&) = default;
};

}  // namespace tovrin::notebooks
