// Turns one imported file into an ordered list of text parts, each of which
// becomes one source of a notebook. The kind of file is chosen by its
// lower-cased extension only; the contents are never sniffed.
//
//   audio      wav caf m4a mp3 aiff flac mp4 aac  one part per transcript
//                                                 segment ("Audio · 75s")
//   PDF        pdf                                one part per page with
//                                                 text ("Page 3")
//   recording  json                               one part per segment of a
//                                                 recording file ("Me · 12s")
//   text       txt md markdown                    the whole file, unchanged
//                                                 ("Text document")
//
// Titles are the file's name, or a recording's title. Segments whose text is
// blank are left out. Parts keep the file's order.
//
// Failures: NotebookError with the sentences below; the transcriber's errors
// (TranscriptionError: "Set up Parakeet in Local Engines before
// transcribing." when the speech model is missing); foundation::JsonError for
// a json file that is not a recording; a runtime_error with a plain sentence
// when the file cannot be read or a text file is not valid UTF-8;
// tovrin::Cancelled from the transcriber. Nothing is written anywhere.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace tovrin::speech {
class SpeechToolkit;
}

namespace tovrin::notebooks {

struct ImportedPart {
  std::string title;
  std::string text;
  std::string locator;

  friend bool operator==(const ImportedPart&, const ImportedPart&) = default;
};

struct ExtractionOptions {
  // The speech toolkit of the transcriber made for each audio file; the
  // computer's own when null.
  std::shared_ptr<speech::SpeechToolkit> toolkit;
};

enum class FileKind { audio, pdf, recording, text, unsupported };

// By the lower-cased extension: "Talk.M4A" is audio, "notes" unsupported.
FileKind fileKind(const std::filesystem::path& file);

namespace extractionMessages {
inline constexpr const char* kNoSpeech = "No speech recognized. The original audio was preserved.";
inline constexpr const char* kLockedPdf = "This PDF cannot be opened or is password protected.";
inline constexpr const char* kNoPdfText =
    "This PDF has no selectable text. OCR for scanned pages is not available in this version.";
inline constexpr const char* kUnsupported = "Choose PDF, TXT, Markdown, audio or a Tovrin recording.json file.";
}  // namespace extractionMessages

// The parts of `file`. A recording without a segment with text gives an
// empty list, not an error; the caller reports it. `stop` reaches the
// transcriber; the other kinds run to the end once started.
std::vector<ImportedPart> extractParts(const std::filesystem::path& file, const ExtractionOptions& options,
                                       std::stop_token stop);

// A start time in whole seconds as a locator shows it: truncated toward zero
// (75.9 gives "75", -0.4 gives "0"); a value that is not finite gives "0" and
// one beyond the 64-bit range the range's end.
std::string wholeSeconds(double seconds);

}  // namespace tovrin::notebooks
