/*
 * Finds the records of an uncompressed zip archive held in memory. The search starts at the back:
 * the end record gives the place of the central directory, directly or through the ZIP64 records,
 * and the directory gives each record's name, sizes and local header. Only the local header tells
 * where the data begins, so it is read as well. A record that is encrypted, compressed, duplicated
 * or out of bounds ends the whole read with an exception.
 */
#include "parakeet/ZipArchive.h"

#include <cstdint>
#include <set>
#include <string>

#include "parakeet/FormatError.h"

namespace tovrin::speech::parakeet {
namespace {

// Signatures as little-endian integers; in the file each one starts with the letters "PK".
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
// Sizes of the fixed parts only. Names, extra fields and comments follow them and are added where
// they occur.
constexpr std::uint64_t kEndSize = 22;
constexpr std::uint64_t kLocatorSize = 20;
constexpr std::uint64_t kCentralSize = 46;
constexpr std::uint64_t kLocalSize = 30;
constexpr std::uint16_t kZip64ExtraId = 0x0001;

template <typename T>
T at(std::span<const std::byte> bytes, std::uint64_t offset) {
  return readLittleEndian<T>(bytes, offset, "a zip record");
}

// Where the central directory lies, counted from the start of the archive, and how many entries it
// announces. The fields are 64 bits wide so that they hold the values of either kind of end
// record.
struct Directory {
  std::uint64_t entries = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// The end record is the last one whose comment reaches exactly to the end.
std::uint64_t findEnd(std::span<const std::byte> archive) {
  // Without this test the subtraction below would wrap around for a tiny input.
  if (archive.size() < kEndSize) throw FormatError("the checkpoint is not a zip archive");
  const std::uint64_t last = archive.size() - kEndSize;
  // A comment's length is a 16-bit field, so the end record starts at most 65,535 bytes before the
  // last place it could fit.
  const std::uint64_t first = last > 0xFFFF ? last - 0xFFFF : 0;
  // Decrementing inside the condition lets the unsigned offset visit `first` itself, even when
  // that is 0, without wrapping.
  for (std::uint64_t offset = last + 1; offset-- > first;) {
    if (at<std::uint32_t>(archive, offset) == kEndSignature &&
        offset + kEndSize + at<std::uint16_t>(archive, offset + 20) == archive.size()) {
      return offset;
    }
  }
  throw FormatError("the checkpoint is not a zip archive");
}

Directory readDirectoryLocation(std::span<const std::byte> archive) {
  const std::uint64_t end = findEnd(archive);
  if (at<std::uint16_t>(archive, end + 4) != 0 || at<std::uint16_t>(archive, end + 6) != 0) {
    throw FormatError("the checkpoint is a zip archive split over several files");
  }
  Directory directory{at<std::uint16_t>(archive, end + 10), at<std::uint32_t>(archive, end + 16),
                      at<std::uint32_t>(archive, end + 12)};
  // A saturated field means that the real value did not fit and stands in the ZIP64 record.
  const bool zip64 = directory.entries == 0xFFFF || directory.offset == 0xFFFFFFFF || directory.size == 0xFFFFFFFF;
  // A locator directly before the end record is followed whenever it is there, even if no field is
  // saturated.
  if (end >= kLocatorSize && at<std::uint32_t>(archive, end - kLocatorSize) == kZip64LocatorSignature) {
    const std::uint64_t record = at<std::uint64_t>(archive, end - kLocatorSize + 8);
    if (at<std::uint32_t>(archive, record) != kZip64EndSignature) {
      throw FormatError("the checkpoint's ZIP64 end record is missing");
    }
    directory = {at<std::uint64_t>(archive, record + 32), at<std::uint64_t>(archive, record + 48),
                 at<std::uint64_t>(archive, record + 40)};
  } else if (zip64) {
    throw FormatError("the checkpoint's ZIP64 end record is missing");
  }
  // Called for its bounds check alone; the result is taken again in readZip.
  slice(archive, directory.offset, directory.size, "the checkpoint's zip directory");
  return directory;
}

// Replaces the 32-bit fields that are saturated with the values of the
// ZIP64 extra field, which lists only those, in this order.
void applyZip64Extra(std::span<const std::byte> extra, std::uint64_t& size, std::uint64_t& compressed,
                     std::uint64_t& localOffset) {
  std::uint64_t position = 0;
  while (position + 4 <= extra.size()) {
    const auto id = at<std::uint16_t>(extra, position);
    const auto length = at<std::uint16_t>(extra, position + 2);
    const auto data = slice(extra, position + 4, length, "a zip extra field");
    position += 4 + length;
    // Extra fields of other kinds are stepped over; the position has already moved past this one.
    if (id != kZip64ExtraId) continue;
    std::uint64_t next = 0;
    for (std::uint64_t* value : {&size, &compressed, &localOffset}) {
      // Only saturated fields take up space in the extra data. If just the offset is saturated, it
      // is read from position 0, not 16.
      if (*value != 0xFFFFFFFF) continue;
      *value = at<std::uint64_t>(data, next);
      next += 8;
    }
    return;
  }
  // Reached only when there was no ZIP64 field, in which case a saturated value has no
  // replacement.
  if (size == 0xFFFFFFFF || compressed == 0xFFFFFFFF || localOffset == 0xFFFFFFFF) {
    throw FormatError("a zip record lacks its ZIP64 sizes");
  }
}

}  // namespace

std::vector<ArchiveMember> readZip(std::span<const std::byte> archive) {
  const Directory directory = readDirectoryLocation(archive);
  const auto central = slice(archive, directory.offset, directory.size, "the checkpoint's zip directory");
  std::vector<ArchiveMember> records;
  std::set<std::string, std::less<>> names;
  std::uint64_t position = 0;
  for (std::uint64_t i = 0; i < directory.entries; ++i) {
    if (at<std::uint32_t>(central, position) != kCentralSignature) {
      throw FormatError("the checkpoint's zip directory is damaged");
    }
    const auto flags = at<std::uint16_t>(central, position + 8);
    const auto method = at<std::uint16_t>(central, position + 10);
    std::uint64_t compressed = at<std::uint32_t>(central, position + 20);
    std::uint64_t size = at<std::uint32_t>(central, position + 24);
    const auto nameLength = at<std::uint16_t>(central, position + 28);
    const auto extraLength = at<std::uint16_t>(central, position + 30);
    const auto commentLength = at<std::uint16_t>(central, position + 32);
    std::uint64_t localOffset = at<std::uint32_t>(central, position + 42);
    std::string name(asText(slice(central, position + kCentralSize, nameLength, "a zip record's name")));
    applyZip64Extra(slice(central, position + kCentralSize + nameLength, extraLength, "a zip extra field"), size,
                    compressed, localOffset);
    // Moves to the next entry by the lengths this one states; the signature test at the top of the
    // loop catches a wrong step.
    position += kCentralSize + nameLength + extraLength + commentLength;

    if ((flags & 1) != 0) throw FormatError("the checkpoint record \"" + name + "\" is encrypted");
    // Stored data has equal sizes, so a difference is refused even when the method claims there is
    // no compression.
    if (method != 0 || compressed != size) {
      throw FormatError("the checkpoint record \"" + name + "\" is compressed");
    }
    if (at<std::uint32_t>(archive, localOffset) != kLocalSignature) {
      throw FormatError("the checkpoint record \"" + name + "\" has no local header");
    }
    // The name and extra lengths are read again from the local header, because its extra field may
    // differ in length from the directory's. With a 10-byte name and 6 extra bytes, the data
    // starts 30 + 16 = 46 bytes after the header.
    const std::uint64_t dataOffset =
        checkedAdd(checkedAdd(localOffset, kLocalSize, "a zip record"),
                   std::uint64_t{at<std::uint16_t>(archive, localOffset + 26)} +
                       at<std::uint16_t>(archive, localOffset + 28),
                   "a zip record");
    const auto data = slice(archive, dataOffset, size, "the checkpoint record");
    // The set receives a copy, so the name can still be moved into the result below.
    if (!names.insert(name).second) throw FormatError("the checkpoint holds \"" + name + "\" twice");
    records.push_back({std::move(name), data});
  }
  return records;
}

}  // namespace tovrin::speech::parakeet
