// The family's recordings library on disk: one folder per recording under a
// root folder, named by the recording's id in upper-case UUID form, holding
// "recording.json", the audio files and optionally "offsets.json" (audio
// file name to start offset in seconds, written by the applications that
// record). Every operation goes to the disk; the library keeps no state and
// takes no lock, and atomic writes keep "recording.json" whole for any
// reader. Nothing here deletes a folder or a file.
#pragma once

#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Recording.h"

namespace tovrin::core {

class Library {
 public:
  using Clock = std::function<Date()>;

  static constexpr const char* kOffsetsFileName = "offsets.json";

  // Creates `root` with any missing parents (filesystem_error on failure).
  // `clock` gives the creation time of placeholder records.
  explicit Library(std::filesystem::path root, Clock clock = Date::now);

  const std::filesystem::path& root() const { return root_; }

  // root / the id's upper-case form.
  std::filesystem::path folder(const foundation::Uuid& id) const;

  // Writes the record's "recording.json" atomically into its folder,
  // creating the folder when needed. A folder that is a symbolic link is
  // not followed: the save fails. Throws filesystem_error or
  // foundation::JsonError (a number that is not finite); nothing is written
  // then.
  void save(const Recording& recording) const;

  // Names of the folder's regular files whose lower-cased extension is caf,
  // wav, aiff, aif, m4a, mp3, flac, mp4 or aac, in plain byte order. A
  // symbolic link is not listed (it could lead out of the folder). A folder
  // that cannot be listed gives none.
  std::vector<std::string> listAudioFiles(const foundation::Uuid& id) const;

  // "offsets.json" of the folder. A missing, unreadable or undecodable file
  // (not an object of finite numbers) gives an empty map; never fails.
  std::map<std::string, double> readOffsets(const foundation::Uuid& id) const;

  // The path of an audio file of a recording, for a bare file name only:
  // nullopt for a name that is empty, ".", "..", or holds "/" or NUL, so a
  // name read from "recording.json" never leads out of the folder.
  std::optional<std::filesystem::path> audioFile(const foundation::Uuid& id, std::string_view name) const;

  // Every recording of the root, newest first. Entries whose names are not
  // UUIDs (either case), and entries that are not folders, are skipped. A
  // "recording.json" that cannot be read or decoded gives a placeholder
  // ("Recovered recording", "interrupted") that is not written. With
  // `recover`, work cut off by a crash ("recording" or "transcribing", a
  // "running" text job) is marked "interrupted" and saved back into the
  // folder the record was read from. A folder whose repair cannot be saved
  // keeps its files as they are; its record is still listed, repaired in
  // memory, with a failure that says so. An empty audio-file list is filled
  // from the folder, in memory only. Throws filesystem_error when the root
  // cannot be listed.
  std::vector<Recording> loadAll(bool recover) const;

  // loadAll on a detached thread of its own, so the caller stays free while
  // the disk is read; dropping the future does not wait for the load.
  std::future<std::vector<Recording>> loadAllInBackground(bool recover) const;

 private:
  Recording loadFolder(const std::string& name, const foundation::Uuid& id, bool recover) const;
  void saveInFolder(const std::string& name, const Recording& recording) const;
  std::vector<std::string> listAudioFilesIn(const std::string& name) const;
  std::map<std::string, double> readOffsetsIn(const std::string& name) const;

  std::filesystem::path root_;
  Clock clock_;
};

}  // namespace tovrin::core
