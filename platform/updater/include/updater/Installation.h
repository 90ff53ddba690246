// The installed program folder (the program, its Info.json and anything
// else it ships) and the steps that replace it with a new build:
//
//   1. a staging folder is made beside it, on the same file system;
//   2. the new build, unpacked there, is exchanged with the installed folder
//      in one step (renameat2 with RENAME_EXCHANGE), so the folder always
//      holds one complete build;
//   3. the old build is kept as ".<name>.previous" beside it until the new
//      build has started and calls confirmLaunch(); a relaunch that fails
//      puts it back with rollBack().
//
// Only an installation that the user owns and may write updates itself: a
// copy installed by root or by the package manager is left to its installer.
#pragma once

#include <filesystem>
#include <string>

namespace tovrin::updater {

class Installation {
 public:
  // `folder` holds the program file named `program`.
  Installation(std::filesystem::path folder, std::string program);

  // The running program and its folder.
  static Installation running();

  const std::filesystem::path& folder() const { return folder_; }
  const std::string& program() const { return program_; }
  std::filesystem::path programPath() const { return folder_ / program_; }
  std::filesystem::path previousFolder() const;

  // Throws UpdaterError (installationNotWritable) unless the folder and its
  // parent belong to the effective user and are writable, and the folder
  // does not lie in the package manager's part of /usr (/usr/local is the
  // user's).
  void checkUpdatable() const;

  // A new, empty, private folder beside the installed one.
  std::filesystem::path makeStagingFolder() const;

  // Exchanges the complete build in `replacement` with the installed folder;
  // the old build moves to previousFolder() (an older one kept there is
  // removed first). Throws UpdaterError (installationFailed), leaving the
  // installed folder as it was.
  void swapIn(const std::filesystem::path& replacement) const;

  // Puts the kept build back in place and removes the one that failed.
  void rollBack() const;

  // In a build that has started: removes the build kept by the update that
  // installed it, if any.
  void confirmLaunch() const;

 private:
  std::filesystem::path folder_;
  std::string program_;
};

}  // namespace tovrin::updater
