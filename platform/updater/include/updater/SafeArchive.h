// Unpacking an update archive (a tar file compressed with gzip) into an
// empty folder, refusing anything that could reach outside it:
//   - entry names that are absolute, empty, or hold "." or ".." parts;
//   - entries written through a symbolic link, or over an earlier entry;
//   - symbolic links whose target is absolute or resolves outside the
//     folder, and hard links, devices, pipes and sockets.
// Files keep only their permission bits (no set-user-id, set-group-id or
// sticky bit). The archive is only unpacked after its signature verified;
// these rules still hold for a signed archive, so a mistake in packing can
// not damage the user's files.
#pragma once

#include <filesystem>
#include <stop_token>

namespace tovrin::updater {

class SafeArchive {
 public:
  SafeArchive() = delete;

  // Unpacks `archive` into `folder`, which must exist and be empty. Throws
  // UpdaterError (unsafeArchive) for a refused or unreadable archive, and
  // tovrin::Cancelled on a stop request; on any failure `folder` may hold a
  // part of the archive, and the caller removes it.
  static void extract(const std::filesystem::path& archive, const std::filesystem::path& folder,
                      std::stop_token stop);
};

}  // namespace tovrin::updater
