// RFC 4122 identifiers. Written as 36 upper-case hexadecimal characters with
// hyphens (8-4-4-4-12); parsing accepts either case and nothing else.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovrin::foundation {

class Uuid {
 public:
  Uuid() = default;  // the nil UUID
  explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

  // A new random (version 4) identifier from the system's random source.
  static Uuid random();

  // Strict parse: exactly 8-4-4-4-12 hex digits of either case; anything else
  // (braces, missing hyphens, surrounding space) gives nullopt.
  static std::optional<Uuid> parse(std::string_view text);

  // Upper-case hyphenated form.
  std::string string() const;

  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

  friend auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace tovrin::foundation

template <>
struct std::hash<tovrin::foundation::Uuid> {
  std::size_t operator()(const tovrin::foundation::Uuid& id) const noexcept;
};
