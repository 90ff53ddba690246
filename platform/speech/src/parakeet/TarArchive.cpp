/*
 * Walks the archive header by header and turns it into a list of named views of the archive's own
 * bytes. For each header, readTar checks the magic and checksum, settles the member's name and
 * size, cuts out its data and steps over the padding to the next header. Overrides from a pax
 * header wait in one local variable for the header that follows and are then dropped. Malformed
 * input raises FormatError, so a caller gets no partial list.
 */
#include "parakeet/TarArchive.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string_view>

#include "parakeet/FormatError.h"

namespace tovrin::speech::parakeet {
namespace {

constexpr std::size_t kBlock = 512;

std::string_view field(std::span<const std::byte> header, std::size_t offset, std::size_t size) {
  const std::string_view text = asText(header.subspan(offset, size));
  // A value that fills its whole field has no NUL: find then gives npos and substr keeps all the
  // bytes.
  return text.substr(0, text.find('\0'));
}

// A numeric header field: octal digits between optional spaces and a NUL,
// or GNU's base-256 form (high bit of the first byte set) for large values.
std::uint64_t number(std::span<const std::byte> header, std::size_t offset, std::size_t size) {
  const auto bytes = header.subspan(offset, size);
  std::uint64_t value = 0;
  if ((static_cast<unsigned char>(bytes[0]) & 0x80) != 0) {
    if (static_cast<unsigned char>(bytes[0]) != 0x80) throw FormatError("a tar header holds a negative number");
    for (std::size_t i = 1; i < size; ++i) {
      // Big-endian: trailing bytes 01 00 give 1 * 256 + 0 = 256. The 11 bytes after the marker of
      // a 12-byte field can hold more than 64 bits, hence the checked arithmetic.
      value = checkedAdd(checkedMultiply(value, 256, "a tar header number"), static_cast<unsigned char>(bytes[i]),
                         "a tar header number");
    }
    return value;
  }
  std::size_t i = 0;
  while (i < size && bytes[i] == std::byte{' '}) ++i;
  bool digits = false;
  for (; i < size; ++i) {
    const char c = static_cast<char>(bytes[i]);
    if (c == '\0' || c == ' ') break;
    if (c < '0' || c > '7') throw FormatError("a tar header holds a malformed number");
    value = value * 8 + static_cast<std::uint64_t>(c - '0');  // at most 12 digits: no overflow
    digits = true;
  }
  // A field of only spaces or NULs is refused rather than read as zero.
  if (!digits) throw FormatError("a tar header holds a malformed number");
  return value;
}

bool isZeroBlock(std::span<const std::byte> block) {
  return std::all_of(block.begin(), block.end(), [](std::byte b) { return b == std::byte{0}; });
}

// The sum covers all 512 bytes as unsigned values, with the checksum field itself (bytes 148 to
// 155) counted as eight spaces, because a writer computes the sum before it can fill that field
// in.
void checkChecksum(std::span<const std::byte> header) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) {
    sum += (i >= 148 && i < 156) ? static_cast<unsigned char>(' ') : static_cast<unsigned char>(header[i]);
  }
  if (number(header, 148, 8) != sum) throw FormatError("a tar header's checksum does not match");
}

// Brings names to one spelling, so "././a/" becomes "a". The bare "./" becomes empty, which
// readTar refuses for a regular file.
std::string withoutDotSlash(std::string name) {
  while (name.starts_with("./")) name.erase(0, 2);
  while (!name.empty() && name.back() == '/') name.pop_back();
  return name;
}

struct PaxOverrides {
  std::optional<std::string> path;
  std::optional<std::uint64_t> size;
};

// Records "<length> <key>=<value>\n"; keys other than path and size do not
// matter here.
PaxOverrides readPax(std::string_view records) {
  PaxOverrides overrides;
  while (!records.empty()) {
    const std::size_t space = records.find(' ');
    std::uint64_t length = 0;
    if (space == 0 || space == std::string_view::npos || space > 20) throw FormatError("a pax header is malformed");
    for (std::size_t i = 0; i < space; ++i) {
      if (records[i] < '0' || records[i] > '9') throw FormatError("a pax header is malformed");
      length = length * 10 + static_cast<std::uint64_t>(records[i] - '0');
    }
    if (length <= space + 1 || length > records.size() || records[length - 1] != '\n') {
      throw FormatError("a pax header is malformed");
    }
    // The length counts the whole record, its own digits and the newline included. For "11
    // path=ab\n", space is 2 and length 11, so the record is the 7 characters from index 3:
    // "path=ab".
    const std::string_view record = records.substr(space + 1, length - space - 2);
    records.remove_prefix(length);
    const std::size_t equals = record.find('=');
    if (equals == std::string_view::npos) throw FormatError("a pax header is malformed");
    const std::string_view key = record.substr(0, equals);
    const std::string_view value = record.substr(equals + 1);
    if (key == "path") {
      overrides.path = std::string(value);
    } else if (key == "size") {
      std::uint64_t size = 0;
      // Nineteen decimal digits always fit in 64 bits, so the loop below cannot overflow.
      if (value.empty() || value.size() > 19) throw FormatError("a pax header holds a malformed size");
      for (const char c : value) {
        if (c < '0' || c > '9') throw FormatError("a pax header holds a malformed size");
        size = size * 10 + static_cast<std::uint64_t>(c - '0');
      }
      overrides.size = size;
    }
  }
  return overrides;
}

}  // namespace

std::vector<ArchiveMember> readTar(std::span<const std::byte> archive) {
  std::vector<ArchiveMember> members;
  std::set<std::string, std::less<>> names;
  PaxOverrides pending;
  std::uint64_t offset = 0;
  for (;;) {
    const auto header = slice(archive, offset, kBlock, "the end of the tar archive");
    // Tested before the magic, which a zero block would fail. Reading stops at the first such
    // block, and whatever follows it is ignored.
    if (isZeroBlock(header)) break;
    const std::string_view magic = asText(header.subspan(257, 6));
    if (!magic.starts_with("ustar")) throw FormatError("the file is not a tar archive");
    checkChecksum(header);
    const char type = static_cast<char>(header[156]);
    // The header's own size field is parsed even when a pax size replaces it, so it must be well
    // formed in either case.
    std::uint64_t size = pending.size.value_or(number(header, 124, 12));
    std::string name(field(header, 0, 100));
    // Only the POSIX magic, with its NUL, promises a name prefix at byte 345. GNU headers have a
    // space there and use those bytes for other things.
    if (magic == std::string_view("ustar\0", 6)) {
      const std::string_view prefix = field(header, 345, 155);
      if (!prefix.empty()) name = std::string(prefix) + "/" + name;
    }
    if (pending.path) name = *pending.path;
    // Cleared before the switch, so the overrides serve one header only and a pax header read
    // below can set new ones for the next.
    pending = {};

    const std::uint64_t dataOffset = checkedAdd(offset, kBlock, "a tar member");
    const auto data = slice(archive, dataOffset, size, "a tar member");
    // Data is padded to whole blocks: 1000 bytes take (1000 + 511) / 512 = 2 blocks, and an empty
    // member takes none. The slice above has already bounded size by the archive, so the rounding
    // cannot wrap.
    offset = checkedAdd(dataOffset, checkedMultiply((size + kBlock - 1) / kBlock, kBlock, "a tar member"),
                        "a tar member");
    switch (type) {
      case '0':
      case '\0': {
        name = withoutDotSlash(std::move(name));
        if (name.empty()) throw FormatError("a tar member has no name");
        // Compared after normalising, so "./a" and "a" count as the same name.
        if (!names.insert(name).second) throw FormatError("the tar archive holds \"" + name + "\" twice");
        members.push_back({std::move(name), data});
        break;
      }
      case '5':
        break;
      case 'x':
        pending = readPax(asText(data));
        break;
      case 'g':
        break;  // global pax defaults: nothing here depends on them
      default:
        throw FormatError("the tar archive holds \"" + withoutDotSlash(name) +
                          "\", which is neither a regular file nor a folder");
    }
  }
  return members;
}

}  // namespace tovrin::speech::parakeet
