// What the readers of the model file's parts throw, and the bounded reading
// they share. A reader sees only bytes, not the file they came from, so it
// says what is wrong; the file reader adds which file (ModelFileError).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tovrin::speech::parakeet {

static_assert(std::endian::native == std::endian::little, "model files are little-endian");

// One phrase: "the tar archive ends inside a member".
class FormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Overflow-checked arithmetic on sizes read from the file.
inline std::uint64_t checkedAdd(std::uint64_t a, std::uint64_t b, const char* what) {
  std::uint64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) throw FormatError(std::string(what) + " is too large");
  return sum;
}

inline std::uint64_t checkedMultiply(std::uint64_t a, std::uint64_t b, const char* what) {
  std::uint64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) throw FormatError(std::string(what) + " is too large");
  return product;
}

// The `size` bytes at `offset` of `bytes`; throws when they are not all there.
inline std::span<const std::byte> slice(std::span<const std::byte> bytes, std::uint64_t offset, std::uint64_t size,
                                        const char* what) {
  if (offset > bytes.size() || size > bytes.size() - offset) throw FormatError(std::string(what) + " lies past the end");
  return bytes.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(size));
}

// Little-endian unsigned integer of sizeof(T) bytes at `offset`.
template <typename T>
T readLittleEndian(std::span<const std::byte> bytes, std::uint64_t offset, const char* what) {
  T value;
  std::memcpy(&value, slice(bytes, offset, sizeof(T), what).data(), sizeof(T));
  return value;
}

inline std::string_view asText(std::span<const std::byte> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace tovrin::speech::parakeet
