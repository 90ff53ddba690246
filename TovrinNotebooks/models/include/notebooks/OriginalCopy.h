// The kept copy of an imported file: root/"Originals"/<notebook id>/<new
// id>/<the file's own name>, ids in upper case. Each copy gets its own new
// folder, so a file imported twice is kept twice. Copies are never removed.
#pragma once

#include <cstdint>
#include <filesystem>

#include "foundation/Uuid.h"

namespace tovrin::notebooks {

// Decimal: the message calls it 500 MB. A file of exactly this size is
// accepted.
inline constexpr std::uint64_t kMaxImportBytes = 500'000'000;
inline constexpr const char* kTooLargeMessage = "Choose files smaller than 500 MB for this version.";

// Copies `file` and returns the copy's path. Only a regular file (or a link
// to one) is copied; anything else fails with the message of an unsupported
// file. A file over `limit` bytes fails with kTooLargeMessage before any
// folder is made; one that turns out longer than its size said (it grew
// while being copied, or it is a kernel file whose size reads 0) fails the
// same way once `limit` bytes have been read, and its partial copy is
// removed. Failures of the file system are runtime errors with a plain
// sentence; after a failed copy the new folder stays, empty.
std::filesystem::path copyOriginal(const std::filesystem::path& root, const foundation::Uuid& notebookID,
                                   const std::filesystem::path& file, std::uint64_t limit = kMaxImportBytes);

}  // namespace tovrin::notebooks
