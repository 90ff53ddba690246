// Translation of a transcript sentence by sentence: each piece is
// translated from the given or detected language unless it already is in
// the target language.
#include <algorithm>
#include <cctype>
#include <map>

#include "core/LocalTextProcessor.h"
#include "core/TextChunks.h"
#include "core/TextProcessingError.h"
#include "core/TranscriptIdentity.h"
#include "foundation/Cancellation.h"
#include "foundation/Unicode.h"
#include "text/LanguageDetection.h"
#include "text/LanguageNames.h"
#include "text/SentenceTokenizer.h"

namespace tovrin::core {
namespace {

// The segment's sentences cut at kPieceLimit bytes, untrimmed.
std::vector<std::string> pieces(const std::string& segmentText) {
  std::vector<std::string> out;
  for (std::string_view sentence : text::sentences(segmentText)) {
    for (std::string& chunk : TextChunks::split(sentence, LocalTextProcessor::kPieceLimit)) out.push_back(std::move(chunk));
  }
  // Text in which the tokenizer finds no sentence is passed on whole, so it is not lost from the
  // translation.
  if (out.empty() && !segmentText.empty()) out.push_back(segmentText);
  return out;
}

// Invalid bytes are repaired first, so that the conversion to code points gets valid UTF-8.
bool hasLetter(std::string_view text) {
  const std::u32string scalars = foundation::toUtf32(foundation::repairUtf8(text));
  return std::any_of(scalars.begin(), scalars.end(), [](char32_t c) { return foundation::isLetter(c); });
}

// Script counts as well as language: the same language written in two scripts is still translated.
// Other parts of the identifier, such as a region, are not compared directly.
bool sameLanguage(const std::string& source, const std::string& target) {
  return text::languageCode(source) == text::languageCode(target) &&
         text::scriptCode(source) == text::scriptCode(target);
}

// Works byte by byte and serves only the target's label in the progress text.
std::string upperCased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

}  // namespace

// Any failing piece ends the whole call, so a caller gets a complete translation or an exception.
// Segments keep their number, order and times; only their text and language change.
TextArtifact LocalTextProcessor::translate(const Recording& recording, const std::string& target,
                                           const std::optional<std::string>& source, const Progress& progress,
                                           std::stop_token stop) {
  checkCancelled(stop);
  if (recording.segments.empty()) throw TextProcessingError::empty();
  // One session per pair for the whole call, so each pair's status is
  // asked once.
  std::map<std::string, std::unique_ptr<text::TranslationSession>> sessions;
  std::vector<TranscriptSegment> translated;
  const std::size_t count = recording.segments.size();
  for (std::size_t i = 0; i < count; ++i) {
    checkCancelled(stop);
    progress("Translating " + upperCased(target) + " \u00b7 segment " + std::to_string(i + 1) + " of " +
             std::to_string(count) + "\u2026");
    const TranscriptSegment& segment = recording.segments[i];
    std::string joined;
    bool first = true;
    for (const std::string& piece : pieces(segment.text)) {
      checkCancelled(stop);
      std::string result = piece;
      // A given source switches detection off, so with a different target even pieces without
      // letters go to the translator. Without one, each piece is detected separately and a segment
      // may mix languages.
      std::optional<std::string> from = source;
      // A piece without letters (white space, digits, "…") has no language
      // to detect and nothing to translate.
      if (!from && hasLetter(piece)) {
        from = text::dominantLanguage(piece);
        // Guessing or leaving the piece as it is would hide a gap, so the call stops here.
        if (!from) throw TextProcessingError::undetected();
      }
      if (from && !sameLanguage(*from, target)) {
        const std::string key = *from + "-" + target;
        auto found = sessions.find(key);
        if (found == sessions.end()) {
          // Asked only when the pair has no session yet. A pair that is supported but not
          // installed gets its own error, so the caller can tell missing language data from a pair
          // that cannot be translated.
          switch (translation_->status(*from, target)) {
            case text::PairStatus::installed:
              break;
            case text::PairStatus::supported:
              throw TextProcessingError::languagesMissing({*from, target});
            case text::PairStatus::unsupported:
              throw TextProcessingError::unsupported({*from, target});
          }
          found = sessions.emplace(key, translation_->makeSession(*from, target)).first;
        }
        result = found->second->translate(piece, stop);
        checkCancelled(stop);
      }
      // Pieces were cut untrimmed, so each result is trimmed and a single space put between
      // neighbours: "Hi. " and "Bye." become "Hi. Bye.".
      if (!first) joined += ' ';
      joined += foundation::trimWhitespaceAndNewlines(result);
      first = false;
    }
    TranscriptSegment copy = segment;
    copy.text = std::move(joined);
    // Set even when every piece already was in the target language and was copied unchanged.
    copy.language = target;
    translated.push_back(std::move(copy));
  }
  Recording copy = recording;
  // A copy, not a move, because the translated segments are handed to the artifact below. The
  // temporary recording exists so that transcriptText can lay out the new text.
  copy.segments = translated;
  // The digest is taken from the original segments, so the artifact is tied to the transcript it
  // was translated from.
  return TextArtifact::make(copy.transcriptText(), TranscriptIdentity::digest(recording.segments), kTranslationEngine,
                            std::move(translated));
}

}  // namespace tovrin::core
