/*
 * Splits UTF-8 text into sentences with ICU's root locale rules, returning views into the caller's
 * text, which must outlive them.
 */
#include "text/SentenceTokenizer.h"

#include <memory>

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include "foundation/Unicode.h"

namespace tovrin::text {

std::vector<std::string_view> sentences(std::string_view text) {
  std::vector<std::string_view> out;
  if (text.empty() || !foundation::isValidUtf8(text)) return out;
  UErrorCode status = U_ZERO_ERROR;
  // UText over the UTF-8 bytes, so the iterator's offsets are byte offsets.
  UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  // Declared before the iterator, so it is destroyed after the iterator that reads from it.
  std::unique_ptr<UText, decltype(&utext_close)> closeText(utext, &utext_close);
  std::unique_ptr<icu::BreakIterator> iterator(icu::BreakIterator::createSentenceInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) return {text};
  iterator->setText(utext, status);
  if (U_FAILURE(status)) return {text};
  int32_t start = iterator->first();
  // Each end is the next start, so the pieces join up to the whole text, with spaces between
  // sentences kept in them.
  for (int32_t end = iterator->next(); end != icu::BreakIterator::DONE; start = end, end = iterator->next()) {
    out.push_back(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
  }
  return out;
}

}  // namespace tovrin::text
