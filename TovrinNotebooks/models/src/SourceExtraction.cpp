/*
 * Turns a document into titled parts of text, each with a locator such as "Page 3" or "Audio ·
 * 75s". The file's extension alone picks the reader: PDF pages, segments of a saved recording, a
 * whole text file, or the transcript of an audio file. Readers return their parts in document
 * order and report failure by throwing.
 */
#include "notebooks/SourceExtraction.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <memory>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include "AudioTranscript.h"
#include "FileError.h"
#include "foundation/FileDescriptor.h"
#include "core/RecordingFile.h"
#include "foundation/Unicode.h"
#include "notebookcore/NotebookError.h"

namespace tovrin::notebooks {

using notebookcore::NotebookError;

namespace {

bool isBlank(std::string_view text) { return foundation::trimWhitespaceAndNewlines(text).empty(); }

// The file's name as a title: names on Linux are bytes, titles are text.
std::string displayName(const std::filesystem::path& file) {
  return foundation::repairUtf8(file.filename().string());
}

// Reads until end of file instead of asking for the size first, so the result holds whatever the
// reads delivered. The descriptor is closed on the throwing paths too.
std::string readWholeFile(const std::filesystem::path& file) {
  const foundation::FileDescriptor descriptor(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (descriptor.get() < 0) throw FileError(errno);
  std::string contents;
  char buffer[1 << 16];
  while (true) {
    const ssize_t count = ::read(descriptor.get(), buffer, sizeof buffer);
    if (count < 0) {
      // A signal can interrupt a read before any data arrives; the read is simply repeated.
      if (errno == EINTR) continue;
      throw FileError(errno);
    }
    if (count == 0) break;
    contents.append(buffer, static_cast<std::size_t>(count));
  }
  return contents;
}

std::vector<ImportedPart> pdfParts(const std::filesystem::path& file) {
  // Poppler reports damaged files on stderr as well as by its results.
  poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
  std::unique_ptr<poppler::document> document(poppler::document::load_from_file(file.string()));
  // A file that Poppler cannot load and one that still needs a password end with the same message.
  if (!document || document->is_locked()) throw NotebookError(extractionMessages::kLockedPdf);

  std::vector<ImportedPart> parts;
  const std::string title = displayName(file);
  for (int index = 0; index < document->pages(); ++index) {
    std::unique_ptr<poppler::page> page(document->create_page(index));
    // Skipped pages, unreadable or blank, do not shift the numbering: if page 2 is blank, the
    // parts are "Page 1" and "Page 3".
    if (!page) continue;
    const poppler::byte_array bytes = page->text().to_utf8();
    std::string text(bytes.begin(), bytes.end());
    // Poppler ends a page's text with a form feed, its page separator; it
    // is not part of the page.
    if (!text.empty() && text.back() == '\f') text.pop_back();
    if (isBlank(text)) continue;
    parts.push_back({title, std::move(text), "Page " + std::to_string(index + 1)});
  }
  // Reached when no page had text, as with a PDF made only of scanned images.
  if (parts.empty()) throw NotebookError(extractionMessages::kNoPdfText);
  return parts;
}

// The title comes from the recording itself, not from the file name. If all segments are blank,
// the list is empty and nothing is thrown, unlike for PDF and audio.
std::vector<ImportedPart> recordingParts(const std::filesystem::path& file) {
  const core::Recording recording = core::RecordingFile::decode(readWholeFile(file));
  std::vector<ImportedPart> parts;
  for (const core::TranscriptSegment& segment : recording.segments) {
    if (isBlank(segment.text)) continue;
    parts.push_back({recording.title, segment.text, segment.track + " · " + wholeSeconds(segment.start) + "s"});
  }
  return parts;
}

std::vector<ImportedPart> textParts(const std::filesystem::path& file) {
  std::string text = readWholeFile(file);
  // Invalid text is refused, not repaired, so the part holds exactly the bytes of the file. Only
  // the name in the message is repaired.
  if (!foundation::isValidUtf8(text)) {
    throw std::runtime_error("The file “" + displayName(file) +
                             "” couldn’t be opened using text encoding Unicode (UTF-8).");
  }
  return {{displayName(file), std::move(text), "Text document"}};
}

std::vector<ImportedPart> audioParts(const std::filesystem::path& file, const ExtractionOptions& options,
                                     std::stop_token stop) {
  // Blank segments are dropped only after transcription, so silence and blank-only results both
  // reach the failure below.
  const std::vector<core::TranscriptSegment> segments = transcribeAudio(file, options, std::move(stop));
  std::vector<ImportedPart> parts;
  const std::string title = displayName(file);
  for (const core::TranscriptSegment& segment : segments) {
    if (isBlank(segment.text)) continue;
    parts.push_back({title, segment.text, "Audio · " + wholeSeconds(segment.start) + "s"});
  }
  if (parts.empty()) throw NotebookError(extractionMessages::kNoSpeech);
  return parts;
}

}  // namespace

// Looks at the name only and never opens the file. "Talk.M4A" gives ".M4A", then "m4a", hence
// audio; a name without an extension is unsupported.
FileKind fileKind(const std::filesystem::path& file) {
  std::string extension = file.extension().string();
  if (!extension.empty()) extension.erase(0, 1);  // the dot
  // The extension may hold arbitrary bytes, so it is made valid UTF-8 before it is lowercased.
  extension = foundation::lowercased(foundation::repairUtf8(extension));
  for (const char* audio : {"wav", "caf", "m4a", "mp3", "aiff", "flac", "mp4", "aac"}) {
    if (extension == audio) return FileKind::audio;
  }
  if (extension == "pdf") return FileKind::pdf;
  if (extension == "json") return FileKind::recording;
  if (extension == "txt" || extension == "md" || extension == "markdown") return FileKind::text;
  return FileKind::unsupported;
}

std::vector<ImportedPart> extractParts(const std::filesystem::path& file, const ExtractionOptions& options,
                                       std::stop_token stop) {
  switch (fileKind(file)) {
    // Only transcription receives the stop token; the other readers run to their end once started.
    case FileKind::audio: return audioParts(file, options, std::move(stop));
    case FileKind::pdf: return pdfParts(file);
    case FileKind::recording: return recordingParts(file);
    case FileKind::text: return textParts(file);
    case FileKind::unsupported: break;
  }
  throw NotebookError(extractionMessages::kUnsupported);
}

// Drops the fraction without rounding: 75.9 gives "75" and -0.5 gives "0".
std::string wholeSeconds(double seconds) {
  // NaN and both infinities become "0", so the clamps below see finite values only.
  if (!std::isfinite(seconds)) return "0";
  // 2^63 is exactly representable; anything at or beyond it is out of range.
  constexpr double limit = 9223372036854775808.0;
  // Converting a double outside the range of the integer type is undefined behaviour, so such
  // values are clamped before the cast.
  if (seconds >= limit) return std::to_string(std::numeric_limits<std::int64_t>::max());
  if (seconds <= -limit) return std::to_string(std::numeric_limits<std::int64_t>::min());
  return std::to_string(static_cast<std::int64_t>(seconds));  // truncates toward zero
}

}  // namespace tovrin::notebooks
