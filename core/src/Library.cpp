/*
 * Stores each recording in a folder named by its id under one root, and reads the folders back
 * even when their contents are damaged. Writing goes through saveInFolder, which encodes the
 * record, opens the folder by descriptor and replaces the record file atomically. Loading runs the
 * other way: loadAll picks the folders whose names parse as ids, and loadFolder decodes each
 * record or substitutes a placeholder. With recover set, loading also rewrites records left in a
 * running state, so it must not be used while such work is still under way.
 */
#include "core/Library.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <set>
#include <system_error>
#include <thread>

#include "core/RecordingFile.h"
#include "foundation/AtomicFile.h"
#include "foundation/FileDescriptor.h"
#include "foundation/SystemError.h"
#include "foundation/Unicode.h"

namespace tovrin::core {
namespace fs = std::filesystem;

namespace {

constexpr const char* kPlaceholderTitle = "Recovered recording";
constexpr const char* kUnreadableRecord =
    "This recording record could not be read. Original files remain in its folder.";
constexpr const char* kInterruptedRecording =
    "The task was interrupted. You can play the saved audio and transcribe again.";
constexpr const char* kInterruptedTextJob =
    "Processing was interrupted. Previous text was preserved; you can try again.";
constexpr const char* kUnsavedRepair = "This repair could not be saved in the recording's folder:";

// Matching ignores case, so ".WAV" counts. The lambda takes unsigned char because tolower is
// undefined for negative char values.
bool isAudioExtension(std::string extension) {
  static const std::set<std::string, std::less<>> audio{".caf", ".wav", ".aiff", ".aif", ".m4a",
                                                        ".mp3", ".flac", ".mp4", ".aac"};
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return audio.contains(extension);
}

// A name that, joined to a folder, stays inside it.
bool isBareName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// The file's bytes, or nullopt when it is missing, not a regular file (a
// FIFO would block the load) or cannot be read.
std::optional<std::string> readRegularFile(const fs::path& path) {
  std::error_code error;
  // The error_code overload reports a failed lookup as false instead of throwing, so a missing
  // file and one that cannot be examined end the same way.
  if (!fs::is_regular_file(path, error)) return std::nullopt;
  try {
    return foundation::readFile(path);
  } catch (const fs::filesystem_error&) {
    return std::nullopt;
  }
}

[[noreturn]] void failAt(const char* what, const fs::path& path, int error) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

std::string reasonOf(const std::exception& error) {
  // The what() text of a filesystem_error also carries paths, so only its error number is turned
  // into words for the user.
  if (const auto* system = dynamic_cast<const fs::filesystem_error*>(&error)) {
    return foundation::describeErrno(system->code().value());
  }
  return error.what();
}

std::optional<Recording> readRecord(const fs::path& file) {
  const std::optional<std::string> bytes = readRegularFile(file);
  if (!bytes) return std::nullopt;
  try {
    return RecordingFile::decode(*bytes);
  } catch (const foundation::JsonError&) {
    return std::nullopt;
  }
}

Recording placeholder(const foundation::Uuid& id, Date now) {
  Recording record;
  record.id = id;
  record.title = kPlaceholderTitle;
  record.createdAt = now;
  // This state keeps the first repair in loadFolder from firing, which would write the placeholder
  // over the unreadable file.
  record.state = "interrupted";
  record.failure = kUnreadableRecord;
  return record;
}

// Newest first; a date that is not a number sorts last, so the order stays
// well defined.
double sortKey(const Recording& recording) {
  const double seconds = recording.createdAt.secondsSinceReferenceDate;
  return std::isnan(seconds) ? -std::numeric_limits<double>::infinity() : seconds;
}

}  // namespace

Library::Library(fs::path root, Clock clock) : root_(std::move(root)), clock_(std::move(clock)) {
  fs::create_directories(root_);
}

fs::path Library::folder(const foundation::Uuid& id) const { return root_ / id.string(); }

void Library::save(const Recording& recording) const { saveInFolder(recording.id.string(), recording); }

void Library::saveInFolder(const std::string& name, const Recording& recording) const {
  // Encoding comes first, so a record that fails to encode leaves the disk untouched.
  const std::string bytes = RecordingFile::encode(recording);
  fs::create_directories(root_);
  const foundation::FileDescriptor root(::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) failAt("cannot open folder", root_, errno);
  // EEXIST is the normal case for a later save. It does not tell what kind of entry exists, which
  // is why the type is checked below.
  if (::mkdirat(root.get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
    failAt("cannot create folder", root_ / name, errno);
  }
  // O_NOFOLLOW: a recording folder that is a symbolic link is opened as the
  // link itself, which the check below refuses, so the write cannot land
  // somewhere outside the library.
  const foundation::FileDescriptor folder(::openat(root.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) failAt("cannot open folder", root_ / name, errno);
  // fstat examines the opened descriptor and the write uses that same descriptor, so replacing the
  // name in between does not redirect the write.
  struct stat status {};
  if (::fstat(folder.get(), &status) != 0) failAt("cannot open folder", root_ / name, errno);
  if (S_ISLNK(status.st_mode)) failAt("cannot write through a symbolic link", root_ / name, ELOOP);
  if (!S_ISDIR(status.st_mode)) failAt("cannot open folder", root_ / name, ENOTDIR);
  foundation::writeFileAtomicallyIn(folder.get(), root_ / name, RecordingFile::kFileName, bytes);
}

std::vector<std::string> Library::listAudioFiles(const foundation::Uuid& id) const {
  return listAudioFilesIn(id.string());
}

// Sorting makes the result independent of directory order. A folder that cannot be opened gives an
// empty list rather than an exception.
std::vector<std::string> Library::listAudioFilesIn(const std::string& name) const {
  std::vector<std::string> names;
  std::error_code error;
  fs::directory_iterator entries(root_ / name, error);
  if (error) return names;
  for (auto entry = entries; entry != fs::directory_iterator(); entry.increment(error)) {
    if (error) return {};
    const std::string file = entry->path().filename().string();
    std::error_code typeError;
    // A name that is not UTF-8 cannot be stored in "recording.json".
    if (!entry->is_regular_file(typeError) || entry->is_symlink(typeError) || !foundation::isValidUtf8(file)) continue;
    if (isAudioExtension(entry->path().extension().string())) names.push_back(file);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::map<std::string, double> Library::readOffsets(const foundation::Uuid& id) const {
  return readOffsetsIn(id.string());
}

// All or nothing: {"a.wav": 1.5, "b.wav": "x"} gives an empty map, not one entry. The result looks
// the same as for a missing file, and loadFolder then keeps the offsets already stored.
std::map<std::string, double> Library::readOffsetsIn(const std::string& name) const {
  const std::optional<std::string> bytes = readRegularFile(root_ / name / kOffsetsFileName);
  if (!bytes) return {};
  try {
    const foundation::Json object = foundation::parseJson(*bytes);
    if (!object.is_object()) return {};
    std::map<std::string, double> offsets;
    for (const auto& [file, seconds] : object.items()) {
      if (!seconds.is_number()) return {};
      const double value = seconds.get<double>();
      if (!std::isfinite(value)) return {};
      offsets[file] = value;
    }
    return offsets;
  } catch (const foundation::JsonError&) {
    return {};
  }
}

// Only the name is checked, not the disk, so the returned path may not exist. "../x.wav" gives
// nullopt because of its slash.
std::optional<fs::path> Library::audioFile(const foundation::Uuid& id, std::string_view name) const {
  if (!isBareName(name)) return std::nullopt;
  return folder(id) / name;
}

// Works by folder name rather than by the stored id, so a repair lands in the folder that was read
// even if the two differ.
Recording Library::loadFolder(const std::string& name, const foundation::Uuid& id, bool recover) const {
  std::optional<Recording> stored = readRecord(root_ / name / RecordingFile::kFileName);
  Recording record = stored ? std::move(*stored) : placeholder(id, clock_());
  if (recover) {
    // Each repair is saved as soon as it is made; once a save fails the
    // folder is left alone and the record says so.
    std::optional<std::string> unsaved;
    // Captures the record by reference, so each call writes its state at that moment. A record
    // that needs both repairs below is saved twice.
    const auto saveRepair = [&] {
      if (unsaved) return;
      try {
        saveInFolder(name, record);
      } catch (const std::exception& error) {
        unsaved = reasonOf(error);
      }
    };
    if (record.state == "recording" || record.state == "transcribing") {
      record.state = "interrupted";
      record.failure = kInterruptedRecording;
      // What the folder holds now, unless it gives nothing back: then what
      // the record stored is kept rather than lost.
      if (auto listed = listAudioFilesIn(name); !listed.empty()) record.audioFiles = std::move(listed);
      if (auto offsets = readOffsetsIn(name); !offsets.empty()) record.offsets = std::move(offsets);
      saveRepair();
    }
    // Checked apart from the recording's own state, since a text job can be left running on a
    // recording that is otherwise finished.
    if (record.textJob && record.textJob->state == "running") {
      record.textJob->state = "interrupted";
      record.textJob->message = kInterruptedTextJob;
      saveRepair();
    }
    // This note lives only in the returned record, as no save follows it. An interrupted recording
    // then shows both messages, joined by a space.
    if (unsaved) {
      record.failure = (record.failure ? *record.failure + " " : std::string()) + kUnsavedRepair + " " + *unsaved;
    }
  }
  // Runs without recover too, and gives a placeholder its playable files. The list is not written
  // back.
  if (record.audioFiles.empty()) record.audioFiles = listAudioFilesIn(name);
  return record;
}

std::vector<Recording> Library::loadAll(bool recover) const {
  std::vector<Recording> recordings;
  for (const fs::directory_entry& entry : fs::directory_iterator(root_)) {
    const std::string name = entry.path().filename().string();
    const std::optional<foundation::Uuid> id = foundation::Uuid::parse(name);
    std::error_code error;
    // is_directory follows links, so a linked folder is loaded, but saveInFolder refuses to write
    // its repairs and loadFolder reports that in the failure text.
    if (!id || !entry.is_directory(error)) continue;
    recordings.push_back(loadFolder(name, *id, recover));
  }
  std::stable_sort(recordings.begin(), recordings.end(),
                   [](const Recording& a, const Recording& b) { return sortKey(a) > sortKey(b); });
  return recordings;
}

// The task holds a copy of the library, so this object may be destroyed before the load ends. An
// exception from loadAll is kept in the future and rethrown by get().
std::future<std::vector<Recording>> Library::loadAllInBackground(bool recover) const {
  // A detached thread rather than std::async, whose future would make a
  // caller that drops it wait for the load.
  std::packaged_task<std::vector<Recording>()> task([library = *this, recover] { return library.loadAll(recover); });
  std::future<std::vector<Recording>> result = task.get_future();
  std::thread(std::move(task)).detach();
  return result;
}

}  // namespace tovrin::core
