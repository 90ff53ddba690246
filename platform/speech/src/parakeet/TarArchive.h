// The members of a POSIX tar archive, the container of a .nemo model file.
//
// Headers may be ustar, GNU or pax (a pax header's "path" and "size" apply
// to the next member). Only regular files and directories are accepted:
// links, devices, FIFOs and anything else are refused, whatever their name,
// so nothing in the archive can point elsewhere. Every header's checksum is
// verified and every member must lie wholly inside the archive, which must
// end with the zero block a tar writer puts at the end.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace tovrin::speech::parakeet {

struct ArchiveMember {
  std::string name;  // without a leading "./"
  std::span<const std::byte> data;
};

// The regular files, in archive order (directories are left out). Throws
// FormatError. Two members of one name are refused.
std::vector<ArchiveMember> readTar(std::span<const std::byte> archive);

}  // namespace tovrin::speech::parakeet
