/*
 * Checks the store that keeps each recording in a folder of its own, on a temporary root and with
 * a fixed clock. The helpers of LibraryTest write and read recording.json without going through
 * the library, so a test can set up damage that save() would not produce and see what is really on
 * disk. RecoveryTest fills the root with six such folders before each test. loadAll(true) repairs
 * recordings that were cut off and writes them back, while loadAll(false) must leave the disk
 * alone.
 */
#include "core/Library.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "ScopedEnv.h"
#include "TemporaryFolder.h"
#include "core/LibraryLocation.h"
#include "core/RecordingFile.h"
#include "foundation/AtomicFile.h"

namespace tovrin::core {
namespace {
namespace fs = std::filesystem;

using foundation::Uuid;
using tovrin::testing::ScopedEnv;
using tovrin::testing::TemporaryFolder;

// Later than the creation times used in these tests, so a placeholder dated with it sorts first.
constexpr Date kNow{800000000};
constexpr const char* kInterrupted = "The task was interrupted. You can play the saved audio and transcribe again.";
constexpr const char* kJobInterrupted = "Processing was interrupted. Previous text was preserved; you can try again.";

void touch(const fs::path& file, std::string_view contents = "") {
  fs::create_directories(file.parent_path());
  foundation::writeFileAtomically(file, contents);
}

// The id must be a valid UUID, because the parsed value is used without a check. `created` counts
// seconds from the reference date, so a larger number is a newer recording.
Recording record(const char* id, const char* state, double created) {
  Recording recording = Recording::make("Recording " + std::string(id).substr(0, 4));
  recording.id = *Uuid::parse(id);
  recording.state = state;
  recording.createdAt = Date{created};
  return recording;
}

// Gives the first match, which matters when two recordings share an id: in a list sorted newest
// first that is the newer one. The pointer is into the given vector and lasts no longer than its
// elements.
const Recording* find(const std::vector<Recording>& recordings, const char* id) {
  const auto found = std::find_if(recordings.begin(), recordings.end(),
                                  [&](const Recording& r) { return r.id == *Uuid::parse(id); });
  return found == recordings.end() ? nullptr : &*found;
}

class LibraryTest : public ::testing::Test {
 protected:
  // Writes `recording` into `folderName` as another application would.
  void place(const std::string& folderName, const Recording& recording) {
    // The folder name is free to differ from the recording's id, which save() would not allow.
    touch(root_ / folderName / "recording.json", RecordingFile::encode(recording));
  }
  std::string onDisk(const std::string& folderName) {
    return foundation::readFile(root_ / folderName / "recording.json");
  }

  TemporaryFolder temporary_;
  // The members depend on each other in this order: the root lies in the temporary folder, and the
  // library is built on the root.
  const fs::path root_ = temporary_ / "Recordings";
  Library library_{root_, [] { return kNow; }};
};

TEST_F(LibraryTest, AnEmptyRootAndEntriesThatAreNotRecordings) {
  // The constructor has already made the root folder.
  EXPECT_TRUE(fs::is_directory(root_));
  EXPECT_TRUE(library_.loadAll(true).empty());
  touch(root_ / ".DS_Store");
  // The name of the folder is not a UUID, so its recording.json does not make it a recording.
  touch(root_ / "notes" / "recording.json", "{}");
  touch(root_ / "7B0C1D2E-3F40-4152-8364-758697A8B9C0");  // a file, not a folder
  EXPECT_TRUE(library_.loadAll(true).empty());
  // The path leads through a plain file, so the root cannot be created and the constructor throws.
  EXPECT_THROW(Library(root_ / ".DS_Store" / "inside"), fs::filesystem_error);
}

TEST_F(LibraryTest, APlaceholderDatedByABrokenClockSortsLast) {
  place("A0000000-0000-4000-8000-000000000001", record("A0000000-0000-4000-8000-000000000001", "done", 5));
  touch(root_ / "B0000000-0000-4000-8000-000000000002" / "recording.json", "not json");
  // NaN compares false with any number, so sorting by plain comparison would have no valid order.
  // The placeholder has to get a fixed place at the end, even behind a recording dated 5.
  const Library broken(root_, [] { return Date{std::numeric_limits<double>::quiet_NaN()}; });
  const std::vector<Recording> loaded = broken.loadAll(false);
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[0].state, "done");
  EXPECT_EQ(loaded[1].title, "Recovered recording");
}

TEST_F(LibraryTest, SavesAtomicallyIntoTheUpperCaseFolder) {
  // The id is written in lower case here, while the folder below has to carry it in upper case.
  Recording recording = record("0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9", "done", 10);
  library_.save(recording);
  EXPECT_EQ(library_.folder(recording.id), root_ / "0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9");
  EXPECT_EQ(RecordingFile::read(library_.folder(recording.id) / "recording.json"), recording);
  // JSON has no infinity, so encoding fails. The record saved before must survive that unharmed.
  recording.duration = std::numeric_limits<double>::infinity();
  EXPECT_THROW(library_.save(recording), foundation::JsonError);
  recording.duration = 0;
  EXPECT_EQ(RecordingFile::read(library_.folder(recording.id) / "recording.json"), recording);
  // A single entry is left, so neither the good save nor the failed one leaves a temporary file
  // behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(library_.folder(recording.id)), fs::directory_iterator()), 1);
}

TEST_F(LibraryTest, AudioFilesAndOffsets) {
  const Uuid id = *Uuid::parse("11111111-2222-4333-8444-555555555555");
  const fs::path folder = library_.folder(id);
  for (const char* name : {"b.wav", "B.caf", "10.m4a", "2.mp3", "x.AIF", "notes.txt", "offsets.json", "take.flac",
                           "clip.mp4", "voice.aac", "old.aiff", "a\nb.wav"}) {
    touch(folder / name, "{}");
  }
  touch(folder / "\xFF.wav");               // cannot be named in recording.json
  touch(temporary_ / "outside.wav");
  // A link and a folder are not listed, even with an audio extension in their names.
  fs::create_symlink(temporary_ / "outside.wav", folder / "link.wav");
  fs::create_directories(folder / "dir.wav");
  // The names are in byte order: digits, then capitals, then small letters, with "10" before "2"
  // because '1' comes before '2'. The extension is matched without regard to case, as "x.AIF"
  // shows.
  EXPECT_EQ(library_.listAudioFiles(id),
            (std::vector<std::string>{"10.m4a", "2.mp3", "B.caf", "a\nb.wav", "b.wav", "clip.mp4", "old.aiff",
                                      "take.flac", "voice.aac", "x.AIF"}));
  // A recording without a folder has no audio files; that is not an error.
  EXPECT_TRUE(library_.listAudioFiles(*Uuid::parse("11111111-2222-4333-8444-000000000000")).empty());

  struct Case {
    const char* contents;
    std::map<std::string, double> offsets;
  };
  // Offsets are optional, so a file that cannot be used gives an empty map instead of an error:
  // here a list, a text in place of a number, a number too large for a double, cut-off JSON and an
  // empty file.
  for (const Case& c : {Case{R"({"b.wav": 1.5, "10.m4a": 0})", {{"b.wav", 1.5}, {"10.m4a", 0}}},
                        Case{"[1, 2]", {}}, Case{R"({"b.wav": "1"})", {}}, Case{R"({"b.wav": 1e400})", {}},
                        Case{"{", {}}, Case{"", {}}}) {
    touch(folder / "offsets.json", c.contents);
    EXPECT_EQ(library_.readOffsets(id), c.offsets) << c.contents;
  }
  fs::remove(folder / "offsets.json");
  EXPECT_TRUE(library_.readOffsets(id).empty());
  // A folder under this name cannot be read as a file and counts as no offsets too.
  fs::create_directories(folder / "offsets.json");
  EXPECT_TRUE(library_.readOffsets(id).empty());
}

TEST_F(LibraryTest, AudioFilePathsStayInTheFolder) {
  const Uuid id = *Uuid::parse("11111111-2222-4333-8444-555555555555");
  // The file does not exist; what is judged here is the name.
  EXPECT_EQ(library_.audioFile(id, "Mic 1.m4a"), library_.folder(id) / "Mic 1.m4a");
  // Two dots at the start are harmless when the name goes on; it is the exact name ".." that leads
  // out of the folder.
  EXPECT_EQ(library_.audioFile(id, "..wav"), library_.folder(id) / "..wav");
  // The last name is built with its length so that the zero byte stays inside it; as a plain
  // literal it would end after "a".
  for (const std::string& name : std::vector<std::string>{"", ".", "..", "../../etc/passwd", "/etc/hosts", "a/b.wav",
                                                          std::string("a\0b", 3)}) {
    EXPECT_FALSE(library_.audioFile(id, name)) << name;
  }
}

// The library as a crash and other programs leave it.
class RecoveryTest : public LibraryTest {
 protected:
  void SetUp() override {
    // Cut off while transcribing, with a text job running too.
    Recording transcribing = record(kTranscribing, "transcribing", 100);
    // This file is not on disk, so recovery has to replace the list with the two files that are.
    transcribing.audioFiles = {"gone.wav"};
    transcribing.textJob = TextJob{"summary", "running", std::nullopt};
    place(kTranscribing, transcribing);
    touch(root_ / kTranscribing / "Mic.wav");
    touch(root_ / kTranscribing / "Sys.wav");
    touch(root_ / kTranscribing / "offsets.json", R"({"Mic.wav": 0, "Sys.wav": 0.25})");

    // A lower-case folder name; its audio lies elsewhere, so the folder
    // gives nothing back and the stored lists must stay.
    Recording lower = record(kLowerCase, "recording", 200);
    lower.audioFiles = {"mic.caf"};
    lower.offsets = {{"mic.caf", 3}};
    place(kLowerCaseFolder, lower);

    // A corrupt record next to its audio.
    touch(root_ / kCorrupt / "recording.json", "{\"id\": ");
    touch(root_ / kCorrupt / "take 2.wav");
    touch(root_ / kCorrupt / "Take 1.wav");

    // A folder copied under another name: the record's own id differs.
    place(kCopy, record(kTranscribing, "recording", 50));

    // Done, with a text job cut off, and hostile names in its file.
    Recording done = record(kDone, "done", 300);
    // The first two names lead out of the folder. They must neither be followed nor be dropped
    // from the record.
    done.audioFiles = {"../../outside.wav", "/etc/hosts", "ok.wav"};
    done.offsets = {{"../x.wav", 1}};
    done.textJob = TextJob{"translation", "running", "Translating…"};
    place(kDone, done);

    // A recording folder that is a symbolic link to a folder outside the
    // library: it is read, but never written through.
    touch(temporary_ / "elsewhere" / "recording.json", RecordingFile::encode(record(kLinked, "transcribing", 400)));
    fs::create_symlink(temporary_ / "elsewhere", root_ / kLinked);
  }

  static constexpr const char* kTranscribing = "A0000000-0000-4000-8000-000000000001";
  static constexpr const char* kLowerCase = "B0000000-0000-4000-8000-00000000000B";
  // The same id as kLowerCase in small letters; it tells whether a repair goes back to the folder
  // it was read from.
  static constexpr const char* kLowerCaseFolder = "b0000000-0000-4000-8000-00000000000b";
  static constexpr const char* kCorrupt = "C0000000-0000-4000-8000-000000000003";
  // Names a folder only: the record placed in it carries the id of kTranscribing.
  static constexpr const char* kCopy = "D0000000-0000-4000-8000-000000000004";
  static constexpr const char* kDone = "E0000000-0000-4000-8000-000000000005";
  static constexpr const char* kLinked = "F0000000-0000-4000-8000-000000000006";
};

TEST_F(RecoveryTest, RecoversWhatWasCutOffAndLeavesTheRestAlone) {
  // The raw bytes from before the load, to show later that neither of these files was rewritten.
  const std::string corrupt = onDisk(kCorrupt);
  const std::string linked = foundation::readFile(temporary_ / "elsewhere" / "recording.json");

  const std::vector<Recording> loaded = library_.loadAll(true);
  // An ASSERT, because the checks below index into the list.
  ASSERT_EQ(loaded.size(), 6u);

  // Newest first; the placeholder carries the time of the load.
  EXPECT_EQ(loaded[0].id, *Uuid::parse(kCorrupt));
  std::vector<double> created;
  for (const Recording& r : loaded) created.push_back(r.createdAt.secondsSinceReferenceDate);
  EXPECT_EQ(created, (std::vector<double>{kNow.secondsSinceReferenceDate, 400, 300, 200, 100, 50}));

  const Recording& placeholder = loaded[0];
  EXPECT_EQ(placeholder.title, "Recovered recording");
  EXPECT_EQ(placeholder.state, "interrupted");
  EXPECT_EQ(placeholder.failure, "This recording record could not be read. Original files remain in its folder.");
  EXPECT_EQ(placeholder.audioFiles, (std::vector<std::string>{"Take 1.wav", "take 2.wav"}));
  // The placeholder exists in the returned list alone; the unreadable record stays byte for byte
  // as it was.
  EXPECT_EQ(onDisk(kCorrupt), corrupt);

  const Recording* transcribing = find(loaded, kTranscribing);
  ASSERT_TRUE(transcribing);
  EXPECT_EQ(transcribing->state, "interrupted");
  EXPECT_EQ(transcribing->failure, kInterrupted);
  // The list now comes from the folder, so "gone.wav" has disappeared, and the offsets come from
  // offsets.json.
  EXPECT_EQ(transcribing->audioFiles, (std::vector<std::string>{"Mic.wav", "Sys.wav"}));
  EXPECT_EQ(transcribing->offsets, (std::map<std::string, double>{{"Mic.wav", 0}, {"Sys.wav", 0.25}}));
  EXPECT_EQ(transcribing->textJob, (TextJob{"summary", "interrupted", kJobInterrupted}));
  // What was returned and what was saved must be the same record.
  EXPECT_EQ(RecordingFile::decode(onDisk(kTranscribing)), *transcribing);

  const Recording* lower = find(loaded, kLowerCase);
  ASSERT_TRUE(lower);
  EXPECT_EQ(lower->state, "interrupted");
  EXPECT_EQ(lower->audioFiles, std::vector<std::string>{"mic.caf"});
  // No audio was found in this folder, and an empty find must not wipe the stored list and
  // offsets.
  EXPECT_EQ(lower->offsets, (std::map<std::string, double>{{"mic.caf", 3}}));
  EXPECT_EQ(RecordingFile::decode(onDisk(kLowerCaseFolder)), *lower);
  // Saving by id would have made this upper-case folder and left two folders for one recording.
  EXPECT_FALSE(fs::exists(root_ / kLowerCase));

  // The copy is repaired in its own folder; the folder of its id keeps the
  // record that lives there.
  const Recording* copy = &loaded.back();
  EXPECT_EQ(copy->state, "interrupted");
  EXPECT_EQ(RecordingFile::decode(onDisk(kCopy)), *copy);
  EXPECT_EQ(RecordingFile::decode(onDisk(kTranscribing)), *transcribing);

  const Recording* done = find(loaded, kDone);
  ASSERT_TRUE(done);
  // The transcript was finished, so just the text job is marked as interrupted; the recording
  // keeps its state and gets no failure.
  EXPECT_EQ(done->state, "done");
  EXPECT_FALSE(done->failure);
  EXPECT_EQ(done->textJob, (TextJob{"translation", "interrupted", kJobInterrupted}));
  // The stored names are kept word for word. They are refused when a path is asked for, as the
  // audioFile() check below shows.
  EXPECT_EQ(done->audioFiles, (std::vector<std::string>{"../../outside.wav", "/etc/hosts", "ok.wav"}));
  EXPECT_EQ(RecordingFile::decode(onDisk(kDone)), *done);
  EXPECT_FALSE(fs::exists(temporary_ / "outside.wav"));
  EXPECT_FALSE(library_.audioFile(done->id, done->audioFiles[0]));

  // The linked folder cannot take the repair: still listed, marked, and
  // the folder it points to is untouched.
  const Recording* unsaved = find(loaded, kLinked);
  ASSERT_TRUE(unsaved);
  EXPECT_EQ(unsaved->state, "interrupted");
  ASSERT_TRUE(unsaved->failure);
  // The usual message comes first, then the note that the repair was not saved; the reason that
  // follows depends on the system, so the check stops at the colon.
  EXPECT_TRUE(unsaved->failure->starts_with(std::string(kInterrupted) +
                                            " This repair could not be saved in the recording's folder: "))
      << *unsaved->failure;
  EXPECT_EQ(foundation::readFile(temporary_ / "elsewhere" / "recording.json"), linked);
  // Not even a temporary file may be left in the folder behind the link.
  EXPECT_EQ(std::distance(fs::directory_iterator(temporary_ / "elsewhere"), fs::directory_iterator()), 1);
}

TEST_F(RecoveryTest, ASecondRecoveryWritesNothing) {
  library_.loadAll(true);
  std::map<fs::path, fs::file_time_type> written;
  for (const auto& entry : fs::recursive_directory_iterator(root_)) {
    // The walk does not follow links to folders, so the linked recording is not in this map.
    if (entry.path().filename() == "recording.json") written[entry.path()] = fs::last_write_time(entry.path());
  }
  const std::vector<Recording> again = library_.loadAll(true);
  for (const auto& [file, time] : written) EXPECT_EQ(fs::last_write_time(file), time) << file;
  // The message must not grow with each load.
  EXPECT_EQ(find(again, kTranscribing)->failure, kInterrupted);
}

TEST_F(RecoveryTest, WithoutRecoveryNothingIsWritten) {
  const std::string stored = onDisk(kTranscribing);
  const std::vector<Recording> loaded = library_.loadAll(false);
  ASSERT_EQ(loaded.size(), 6u);
  const Recording* transcribing = find(loaded, kTranscribing);
  EXPECT_EQ(transcribing->state, "transcribing");
  EXPECT_EQ(transcribing->textJob->state, "running");
  // Without recovery the list is shown as stored, although the file is missing on disk.
  EXPECT_EQ(transcribing->audioFiles, std::vector<std::string>{"gone.wav"});
  EXPECT_EQ(onDisk(kTranscribing), stored);
  EXPECT_EQ(find(loaded, kLinked)->state, "transcribing");
  EXPECT_EQ(find(loaded, kLinked)->audioFiles, std::vector<std::string>{});
}

TEST_F(RecoveryTest, InTheBackground) {
  std::future<std::vector<Recording>> loading = library_.loadAllInBackground(false);
  EXPECT_EQ(loading.get().size(), 6u);
  fs::remove_all(root_);
  // The load fails on the other thread; the future keeps the exception and get() throws it here.
  EXPECT_THROW(library_.loadAllInBackground(true).get(), fs::filesystem_error);
}

TEST_F(LibraryTest, AnUnwritableFolderDoesNotHideTheOthers) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root; the linked folder of RecoveryTest covers this";
  const char* locked = "10000000-0000-4000-8000-000000000001";
  const char* open = "20000000-0000-4000-8000-000000000002";
  place(locked, record(locked, "recording", 5));
  place(open, record(open, "recording", 6));
  // Without the write permission the record can still be read, but no new file can be made beside
  // it.
  fs::permissions(root_ / locked, fs::perms::owner_read | fs::perms::owner_exec);
  const std::vector<Recording> loaded = library_.loadAll(true);
  // Given back before the checks, so that the temporary folder can be removed even if an ASSERT
  // ends the test early.
  fs::permissions(root_ / locked, fs::perms::owner_all);
  ASSERT_EQ(loaded.size(), 2u);
  // The locked recording was created at 5 and the other at 6, so it comes second.
  EXPECT_NE(loaded[1].failure->find("could not be saved"), std::string::npos);
  // On disk the locked record still has its old state; the interrupted state is in the returned
  // copy.
  EXPECT_EQ(RecordingFile::decode(onDisk(locked)).state, "recording");
  EXPECT_EQ(RecordingFile::decode(onDisk(open)).state, "interrupted");
}

TEST(LibraryLocation, ReviewBuildsMayNameTheirOwnRoot) {
  TemporaryFolder data;
  // Makes the default root fall inside the temporary folder instead of the user's own data.
  const ScopedEnv dataHome("XDG_DATA_HOME", data.path().c_str());
  struct Case {
    const char* identifier;
    nlohmann::json review;
    fs::path root;
  };
  // The named root counts when the identifier ends in ".review" and the value is an absolute path
  // in a string. A relative path, a number, a missing value or another identifier leads to the
  // default, even if "review" stands in the middle of it.
  for (const Case& c : {Case{"app.tovrin.recorder.review", "/srv/review library", "/srv/review library"},
                        Case{"app.tovrin.recorder.review", "review library", data / "Recorder"},
                        Case{"app.tovrin.recorder.review", 7, data / "Recorder"},
                        Case{"app.tovrin.recorder.review", nullptr, data / "Recorder"},
                        Case{"app.tovrin.recorder", "/srv/review library", data / "Recorder"},
                        Case{"app.tovrin.review.recorder", "/srv/review library", data / "Recorder"}}) {
    nlohmann::json info{{"CFBundleIdentifier", c.identifier}};
    // A null row means that the key is left out altogether, not that it is stored as null.
    if (!c.review.is_null()) info["TovrinReviewLibrary"] = c.review;
    EXPECT_EQ(LibraryLocation::url("Recorder", settings::ApplicationInfo(info)), c.root) << c.identifier;
  }
  EXPECT_EQ(LibraryLocation::url("Recorder", settings::ApplicationInfo()), data / "Recorder");
  // Working out the location creates nothing; the folder is made when a Library is opened on it.
  EXPECT_FALSE(fs::exists(data / "Recorder"));
}

}  // namespace
}  // namespace tovrin::core
