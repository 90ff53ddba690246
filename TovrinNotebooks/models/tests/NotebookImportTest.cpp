// Importing files into a notebook: copies under "Originals", the size rule,
// failures that keep what came before, and the notebook an import belongs to.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "ModelTestSupport.h"
#include "core/RecordingFile.h"
#include "notebookcore/NotebookStore.h"
#include "notebooks/OriginalCopy.h"

namespace tovrin::notebooks {
namespace {

using testing::Gate;
using testing::spinUntil;

// Imports small files written by the tests and compares three views of the result: the copies on
// disk, the sources in the store and the lists of the window model. An import handles its files in
// order, and a failure or cancellation ends it without undoing the files already done. Tests that
// change something in the middle of an import use the store's beforeAddSource hook to hold it at a
// chosen title, and release it before finish(). The last test calls the copy function directly,
// for a limit that the file size alone cannot enforce.
class NotebookImportTest : public testing::NotebookFixture {
 protected:
  NotebookImportTest() : NotebookFixture("Research") {}

  std::filesystem::path file(const std::string& name, const std::string& contents) {
    const std::filesystem::path path = folder_ / "picked" / name;
    std::filesystem::create_directories(path.parent_path());
    // The stream is a temporary that closes at the end of this statement, so the contents are on
    // file before the path is returned. Binary mode keeps the bytes as given.
    std::ofstream(path, std::ios::binary) << contents;
    return path;
  }

  std::filesystem::path originals() const { return root() / "Originals" / notebook_.string(); }

  // The kept copies, as "<file name>" per copy folder, and empty folders as "".
  std::vector<std::string> copies() const {
    std::vector<std::string> names;
    // Before the first copy the notebook has no folder here, and a directory_iterator on a missing
    // path would throw. No folder counts as no copies.
    if (!std::filesystem::exists(originals())) return names;
    for (const auto& folder : std::filesystem::directory_iterator(originals())) {
      // Every copy lies in a folder of its own named by a UUID, which lets two copies with the
      // same file name exist side by side.
      EXPECT_TRUE(foundation::Uuid::parse(folder.path().filename().string())) << folder.path();
      std::string name;
      for (const auto& entry : std::filesystem::directory_iterator(folder)) name = entry.path().filename().string();
      names.push_back(name);
    }
    // Directory iteration has no defined order, so the names are sorted to make comparisons
    // repeatable. Expected lists must be sorted too.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Reads the store and not the model, so it reports on the fixture's notebook even after a test
  // has selected another one.
  std::vector<std::string> sourceTitles() const {
    std::vector<std::string> titles;
    for (const auto& source : store_->sources(notebook_)) titles.push_back(source.title + " / " + source.locator);
    return titles;
  }
};

TEST_F(NotebookImportTest, ImportsEachFileFromItsKeptCopyAndNamesItInTheStatusLine) {
  QStringList statuses;
  QObject::connect(model_.get(), &NotebookModel::statusChanged, [&] { statuses << model_->status(); });
  const auto notes = file("notes.md", "# Plan\nShip it.\n");
  // A recording gives one source per segment, titled after the recording and not the file. The
  // speaker and the start in whole seconds form the locator, so the segment from 4.5 to 6 becomes
  // "Me · 4s". With the text file that makes three sources from two files.
  const auto call = file("recording.json", core::RecordingFile::encode([] {
                           core::Recording recording = core::Recording::make("Standup");
                           recording.segments = {core::TranscriptSegment::make(4.5, 6, "Me", "Done yesterday"),
                                                 core::TranscriptSegment::make(9, 11, "Them", "Blocked today")};
                           return recording;
                         }()));
  ASSERT_TRUE(model_->importSources({notes, call}));
  finish(*model_);
  EXPECT_TRUE(model_->error().isEmpty());
  EXPECT_EQ(statuses, QStringList({"Reading sources on this computer…", "Importing notes.md…",
                                   "Importing recording.json…", ""}));
  EXPECT_EQ(copies(), std::vector<std::string>({"notes.md", "recording.json"}));
  EXPECT_EQ(sourceTitles(), std::vector<std::string>({"notes.md / Text document", "Standup / Me · 4s",
                                                      "Standup / Them · 9s"}));
  EXPECT_EQ(model_->sources().size(), 3u);
}

TEST_F(NotebookImportTest, AFileOverTheLimitStopsTheImportAndKeepsTheFilesBeforeIt) {
  const auto first = file("first.txt", "The first file.");
  const auto large = file("large.txt", "");
  // One byte over the limit is the smallest size that must be refused.
  std::filesystem::resize_file(large, kMaxImportBytes + 1);  // sparse: no disk space used
  const auto third = file("third.txt", "Never read.");
  ASSERT_TRUE(model_->importSources({first, large, third}));
  finish(*model_);
  EXPECT_EQ(model_->error(), "Choose files smaller than 500 MB for this version.");
  // The size is checked before a copy folder is made, and the failure ends the import before its
  // third file.
  EXPECT_EQ(copies(), std::vector<std::string>({"first.txt"}));  // no folder for the large or the third
  EXPECT_EQ(sourceTitles(), std::vector<std::string>({"first.txt / Text document"}));
  EXPECT_EQ(model_->sources().size(), 1u);
}

TEST_F(NotebookImportTest, TheSameFileTwiceIsKeptTwiceAndStoredOnce) {
  const auto notes = file("notes.txt", "Meeting notes.");
  ASSERT_TRUE(model_->importSources({notes, notes}));
  finish(*model_);
  EXPECT_TRUE(model_->error().isEmpty());
  // Copies are made per import entry, without comparing contents. Repeats are recognised at the
  // store, which ends up with a single source.
  EXPECT_EQ(copies(), std::vector<std::string>({"notes.txt", "notes.txt"}));
  EXPECT_EQ(model_->sources().size(), 1u);
}

struct FailureCase {
  // Becomes the last part of the test's name, so it must be unique in the table and made of
  // letters, digits or underscores.
  const char* name;
  const char* fileName;
  std::string contents;
  const char* message;
};

// GoogleTest finds this function by argument type and uses it to describe the parameter; without
// it the struct would be printed as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class ImportFailure : public NotebookImportTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ImportFailure, ShowsTheMessageAndKeepsTheCopy) {
  const FailureCase& c = GetParam();
  const auto kept = file("kept.txt", "Imported before.");
  // The good file goes first, so each case also proves that a later failure leaves the earlier
  // file's copy and source in place.
  ASSERT_TRUE(model_->importSources({kept, file(c.fileName, c.contents)}));
  finish(*model_);
  EXPECT_EQ(model_->error(), c.message);
  std::vector<std::string> expected = {c.fileName, "kept.txt"};
  // copies() returns sorted names, and the failing file can fall on either side: "call.json" comes
  // before "kept.txt", "slides.key" after it.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(copies(), expected);
  EXPECT_EQ(sourceTitles(), std::vector<std::string>({"kept.txt / Text document"}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ImportFailure,
    ::testing::Values(
        FailureCase{"recordingWithoutSegments", "call.json",
                    core::RecordingFile::encode(core::Recording::make("Silent call")),
                    "No transcript text found in this source. Original file is preserved."},
        FailureCase{"recordingWithBlankSegmentsOnly", "call.json",
                    core::RecordingFile::encode([] {
                      core::Recording recording = core::Recording::make("Quiet");
                      // The recording does have a segment, but its text is just spaces, which
                      // gives the same message as having no segments.
                      recording.segments = {core::TranscriptSegment::make(0, 1, "Me", "  ")};
                      return recording;
                    }()),
                    "No transcript text found in this source. Original file is preserved."},
        FailureCase{"emptyText", "empty.txt", "", "This source contains no readable text."},
        FailureCase{"unsupportedKind", "slides.key", "binary", "Choose PDF, TXT, Markdown, audio or a Tovrin recording.json file."},
        FailureCase{"audioWithoutTheSpeechModel", "talk.wav", "RIFF....WAVE",
                    "Set up Parakeet in Local Engines before transcribing."}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST_F(NotebookImportTest, OnlyRegularFilesAreImported) {
  // The name ends in ".txt" on purpose: judged by its extension alone, this folder would pass for
  // a text file.
  const auto folder = folder_ / "picked" / "a folder.txt";
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(model_->importSources({folder}));
  finish(*model_);
  EXPECT_EQ(model_->error(), "Choose PDF, TXT, Markdown, audio or a Tovrin recording.json file.");
  // Unlike a regular file of an unsupported kind, whose copy is kept, a folder is turned away
  // before anything is copied.
  EXPECT_TRUE(copies().empty());
}

TEST_F(NotebookImportTest, AMissingFileFailsWithAPlainSentence) {
  ASSERT_TRUE(model_->importSources({folder_ / "gone.txt"}));
  finish(*model_);
  EXPECT_EQ(model_->error(), "The file or folder does not exist.");
}

TEST_F(NotebookImportTest, TheRemainingFilesGoToTheNotebookSelectedAtTheStart) {
  const auto other = store_->createNotebook("Other");
  Gate gate;
  // Holds the import just before its first source is added. The hook refers to the local gate, so
  // the gate must be opened and the import finished before the test returns.
  store_->beforeAddSource = [&](const foundation::Uuid&, std::string_view title) {
    if (title == "one.txt") gate.wait();
  };
  ASSERT_TRUE(model_->importSources({file("one.txt", "One."), file("two.txt", "Two.")}));
  ASSERT_TRUE(spinUntil([&] { return gate.waiting() == 1; }));
  // The selection changes while the first file is held and the second is still to come. Both must
  // land in the notebook that was selected when importSources() was called.
  model_->setSelected(other.id);
  model_->loadSelection();
  gate.open();
  finish(*model_);
  EXPECT_EQ(sourceTitles(), std::vector<std::string>({"one.txt / Text document", "two.txt / Text document"}));
  EXPECT_TRUE(store_->sources(other.id).empty());
  EXPECT_TRUE(model_->sources().empty());  // the lists show the notebook selected now
}

TEST_F(NotebookImportTest, CancellingKeepsWhatWasStoredAndShowsNothing) {
  Gate gate;
  store_->beforeAddSource = [&](const foundation::Uuid&, std::string_view title) {
    // By the time the second title arrives, the first file is stored. That gives one file done,
    // one under way and one not begun at the moment of cancelling.
    if (title == "two.txt") gate.wait();
  };
  ASSERT_TRUE(model_->importSources({file("one.txt", "One."), file("two.txt", "Two."), file("three.txt", "3.")}));
  ASSERT_TRUE(spinUntil([&] { return gate.waiting() == 1; }));
  // Cancel first and open second: in the other order the import could reach the third file before
  // it is told to stop.
  model_->cancel();
  gate.open();
  finish(*model_);
  EXPECT_TRUE(model_->error().isEmpty());
  // The part being added when the cancellation came is stored whole; the
  // third file is never read.
  EXPECT_EQ(sourceTitles(), std::vector<std::string>({"one.txt / Text document", "two.txt / Text document"}));
  EXPECT_EQ(copies(), std::vector<std::string>({"one.txt", "two.txt"}));
  // The lists are reloaded after a cancellation too, so the window shows both stored files.
  EXPECT_EQ(model_->sources().size(), 2u);
}

TEST_F(NotebookImportTest, NothingStartsWithoutASelectedNotebookOrWhileBusy) {
  Gate gate;
  // Keeps the model busy for as long as the gate is closed, so the refusal on the next line does
  // not depend on timing.
  ASSERT_TRUE(model_->run("Busy", [&](OperationContext&) { gate.wait(); }));
  EXPECT_FALSE(model_->importSources({file("a.txt", "A")}));
  gate.open();
  finish(*model_);
  model_->setSelected(std::nullopt);
  EXPECT_FALSE(model_->importSources({file("a.txt", "A")}));
  EXPECT_FALSE(model_->busy());
}

TEST(OriginalCopy, StopsAtTheLimitWhenAFileTurnsOutLongerThanItsSize) {
  // Kernel files report a size of 0 and still have contents: the copy must
  // count what it reads, not trust the size.
  tovrin::testing::TemporaryFolder folder;
  const foundation::Uuid notebook = foundation::Uuid::random();
  try {
    // The reported size of 0 passes a limit of 16, so a check made beforehand lets this file
    // through. The copy has to stop while it reads.
    copyOriginal(folder.path(), notebook, "/proc/self/status", 16);
    FAIL() << "copied past the limit";
  } catch (const std::exception& error) {
    EXPECT_STREQ(error.what(), kTooLargeMessage);
  }
  const auto notebookFolder = folder / "Originals" / notebook.string();
  // A default-constructed directory_iterator is the end of the range, so this counts the entries
  // of the notebook's folder: one per attempted copy.
  ASSERT_EQ(std::distance(std::filesystem::directory_iterator(notebookFolder), {}), 1);
  const auto copyFolder = std::filesystem::directory_iterator(notebookFolder)->path();
  EXPECT_TRUE(std::filesystem::is_empty(copyFolder));  // the partial copy is gone, the folder stays

  // A file of exactly the limit is copied.
  std::ofstream(folder / "exact.txt") << "0123456789abcdef";
  // Ten digits and six letters are 16 bytes, so the limit itself is still allowed and just what
  // goes beyond it is refused.
  const auto copy = copyOriginal(folder.path(), notebook, folder / "exact.txt", 16);
  EXPECT_EQ(std::filesystem::file_size(copy), 16u);
  EXPECT_EQ(copy.filename(), "exact.txt");
}

}  // namespace
}  // namespace tovrin::notebooks
