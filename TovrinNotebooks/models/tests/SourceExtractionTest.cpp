// Reading imported files into parts, over fixtures written by the tests.
#include "notebooks/SourceExtraction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "PdfFixture.h"
#include "TemporaryFolder.h"
#include "core/RecordingFile.h"
#include "foundation/Json.h"
#include "notebookcore/NotebookError.h"

namespace tovrin::notebooks {
namespace {

using testing::PdfFixture;
using testing::PdfPage;

// Binary mode keeps line ends and invalid bytes exactly as given. The stream is a temporary, so
// the file is flushed and closed before the function returns.
void writeBytes(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

// The title set here is what the parts of a recording carry, whereas PDF and text parts carry the
// file name.
core::Recording recordingWith(std::vector<core::TranscriptSegment> segments) {
  core::Recording recording = core::Recording::make("Weekly sync");
  recording.segments = std::move(segments);
  return recording;
}

// What extraction gives for one file: its parts, or the message it fails with.
struct Outcome {
  std::vector<ImportedPart> parts;
  std::string failure;
};

// Turns an exception into its message, so that one table can hold successes and failures. An empty
// message with no parts is a valid result too: a recording without segments gives that.
Outcome extract(const std::filesystem::path& file) {
  try {
    return {extractParts(file, {}, {}), ""};
  } catch (const std::exception& error) {
    return {{}, error.what()};
  }
}

struct Case {
  const char* name;
  const char* fileName;
  // Writes the file when the test runs. The table is built earlier, before the temporary folder
  // exists, so it can hold only the recipe.
  std::function<void(const std::filesystem::path&)> write;
  std::vector<ImportedPart> parts;
  std::string failure;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

}  // namespace

// Stands outside the unnamed namespace because ImportedPart does: argument-dependent lookup
// searches the type's own namespace and would not see a function in an unnamed one inside it.
// PrintToString quotes the strings, which makes blanks and line ends visible.
void PrintTo(const ImportedPart& part, std::ostream* out) {
  *out << ::testing::PrintToString(part.title) << " " << ::testing::PrintToString(part.text) << " "
       << ::testing::PrintToString(part.locator);
}

namespace {

// Captures by value, as do the two functions below, since the arguments are long gone when the
// returned function is called.
std::function<void(const std::filesystem::path&)> bytes(std::string contents) {
  return [contents](const std::filesystem::path& file) { writeBytes(file, contents); };
}

std::function<void(const std::filesystem::path&)> pdf(std::vector<PdfPage> pages, std::string password = "") {
  return [pages, password](const std::filesystem::path& file) { PdfFixture::write(file, pages, password); };
}

// Uses the application's own encoder, so the fixtures follow the recording format when it changes.
std::function<void(const std::filesystem::path&)> recording(std::vector<core::TranscriptSegment> segments) {
  return [segments](const std::filesystem::path& file) {
    writeBytes(file, core::RecordingFile::encode(recordingWith(segments)));
  };
}

// Each segment lasts one second. For a start of 1e300 the addition is lost to rounding and the end
// equals the start; the locators are made from the start alone.
core::TranscriptSegment segment(double start, std::string track, std::string text) {
  return core::TranscriptSegment::make(start, start + 1, std::move(track), std::move(text));
}

using Lines = std::vector<std::string>;

class Extraction : public ::testing::TestWithParam<Case> {};

TEST_P(Extraction, GivesThePartsOrTheMessage) {
  const Case& c = GetParam();
  tovrin::testing::TemporaryFolder folder;
  const std::filesystem::path file = folder / c.fileName;
  c.write(file);
  const Outcome outcome = extract(file);
  EXPECT_EQ(outcome.failure, c.failure);
  EXPECT_EQ(outcome.parts, c.parts);
}

// Blank PDF pages are dropped without renumbering, so the third page stays "Page 3", and a PDF
// with no text at all fails. An empty text file instead gives one part with empty text. In
// recordings, segments of white space alone are skipped and the start is cut to whole seconds:
// 12.7 becomes 12s, -0.4 becomes 0s, and 1e300 is held at the largest 64-bit integer. The
// mixed-case extensions check that case does not matter.
INSTANTIATE_TEST_SUITE_P(
    Table, Extraction,
    ::testing::Values(
        Case{"pdfWithABlankPage", "Scan.PDF",
             pdf({{Lines{"Budget approved", "for next year"}}, {Lines{"   ", " "}}, {Lines{"Action (items)"}}}),
             {{"Scan.PDF", "Budget approved\nfor next year\n", "Page 1"}, {"Scan.PDF", "Action (items)\n", "Page 3"}},
             ""},
        Case{"lockedPdf", "locked.pdf", pdf({{Lines{"Secret plans"}}}, "secret"), {},
             "This PDF cannot be opened or is password protected."},
        Case{"notAPdf", "broken.pdf", bytes("%PDF-1.4 this is not a document"), {},
             "This PDF cannot be opened or is password protected."},
        Case{"pdfWithoutText", "scanned.pdf", pdf({{}, {}}), {},
             "This PDF has no selectable text. OCR for scanned pages is not available in this version."},
        Case{"text", "notes.TXT", bytes("Olá, mundo\n"), {{"notes.TXT", "Olá, mundo\n", "Text document"}}, ""},
        Case{"emptyText", "empty.txt", bytes(""), {{"empty.txt", "", "Text document"}}, ""},
        Case{"markdownKeepsBlankLines", "read.Markdown", bytes("\n\n# Title\n\nBody\n\n\n"),
             {{"read.Markdown", "\n\n# Title\n\nBody\n\n\n", "Text document"}}, ""},
        Case{"md", "a.md", bytes("x"), {{"a.md", "x", "Text document"}}, ""},
        Case{"invalidUtf8", "latin1.txt", bytes("caf\xE9 au lait"), {},
             "The file “latin1.txt” couldn’t be opened using text encoding Unicode (UTF-8)."},
        Case{"recordingWithSegments", "recording.json",
             recording({segment(0.0, "Me", "Hello"), segment(12.7, "Me", "Second"), segment(61.2, "Me", "Third")}),
             {{"Weekly sync", "Hello", "Me · 0s"},
              {"Weekly sync", "Second", "Me · 12s"},
              {"Weekly sync", "Third", "Me · 61s"}},
             ""},
        Case{"recordingSkipsBlankSegments", "call.JSON",
             recording({segment(-0.4, "Them", "Early"), segment(3, "Me", " \n "), segment(1e300, "Me", "Late")}),
             {{"Weekly sync", "Early", "Them · 0s"}, {"Weekly sync", "Late", "Me · 9223372036854775807s"}}, ""},
        Case{"recordingWithoutSegments", "recording.json", recording({}), {}, ""},
        Case{"noExtension", "README", bytes("text"), {},
             "Choose PDF, TXT, Markdown, audio or a Tovrin recording.json file."},
        Case{"rtf", "letter.rtf", bytes("{\\rtf1 hello}"), {},
             "Choose PDF, TXT, Markdown, audio or a Tovrin recording.json file."}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(ExtractionFailures, AJsonFileThatIsNotARecordingFailsWithTheDecodersError) {
  tovrin::testing::TemporaryFolder folder;
  writeBytes(folder / "data.json", "{\"id\": 3}");
  // Calls extractParts directly, because extract() would keep only the message and the point here
  // is the type of the exception.
  EXPECT_THROW(extractParts(folder / "data.json", {}, {}), foundation::JsonError);
}

TEST(ExtractionFailures, AMissingFileFailsWithAPlainSentence) {
  tovrin::testing::TemporaryFolder folder;
  EXPECT_EQ(extract(folder / "gone.txt").failure, "The file or folder does not exist.");
}

// Only names are passed and no file exists, so the kind cannot depend on contents. The last
// extension decides: "notes.txt.gz" counts as gz, and "wav" without a dot has none.
TEST(FileKinds, ChosenByTheLowerCasedExtensionOnly) {
  for (const char* name : {"a.wav", "a.CAF", "a.m4a", "Talk.M4A", "a.mp3", "a.aiff", "a.flac", "a.mp4", "a.aac"}) {
    EXPECT_EQ(fileKind(name), FileKind::audio) << name;
  }
  EXPECT_EQ(fileKind("Scan.PDF"), FileKind::pdf);
  EXPECT_EQ(fileKind("recording.json"), FileKind::recording);
  EXPECT_EQ(fileKind("x.markdown"), FileKind::text);
  EXPECT_EQ(fileKind(".md"), FileKind::unsupported);  // a hidden file named "md", no extension
  EXPECT_EQ(fileKind("notes.txt.gz"), FileKind::unsupported);
  EXPECT_EQ(fileKind("wav"), FileKind::unsupported);
}

TEST(WholeSeconds, TruncatesTowardZeroAndStaysInRange) {
  const double infinity = std::numeric_limits<double>::infinity();
  // Finite values beyond the 64-bit range are held at its ends, since converting them directly is
  // undefined behaviour in C++. NaN and both infinities give "0" instead. Fractions are cut toward
  // zero, so -5.7 gives "-5", and -0.4 gives "0" without a sign.
  const std::vector<std::pair<double, std::string>> table = {
      {75.9, "75"},
      {0.0, "0"},
      {-0.4, "0"},
      {-5.7, "-5"},
      {std::nan(""), "0"},
      {infinity, "0"},
      {-infinity, "0"},
      {9.3e18, "9223372036854775807"},
      {-9.3e18, "-9223372036854775808"},
      {9223372036854774784.0, "9223372036854774784"},  // the largest double below 2^63
  };
  for (const auto& [seconds, shown] : table) EXPECT_EQ(wholeSeconds(seconds), shown) << seconds;
}

}  // namespace
}  // namespace tovrin::notebooks
