// The records of a zip archive whose records are all stored (not
// compressed), as PyTorch writes its checkpoints. ZIP64 end records and
// size fields are read, so archives past 4 GB work.
//
// The central directory is the authority: each record's name, size and
// local header come from it, and the local header must sit wholly inside
// the archive with its data after it. Compressed or encrypted records are
// refused. Checksums are not verified: a damaged tensor changes numbers,
// not what the reader does, and checking would read the whole 2.5 GB file.
#pragma once

#include <span>
#include <vector>

#include "parakeet/TarArchive.h"

namespace tovrin::speech::parakeet {

// Throws FormatError. Two records of one name are refused.
std::vector<ArchiveMember> readZip(std::span<const std::byte> archive);

}  // namespace tovrin::speech::parakeet
