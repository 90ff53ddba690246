// Decoding helpers on nlohmann::json that make "strict for required keys,
// lenient for optional ones" short to write.
//
// required<T>(object, "key"): the key must be present, not null, and of T's
//   JSON type; otherwise JsonError.
// optional<T>(object, "key"): a missing key or null reads as nullopt; a value
//   of the wrong type is still an error.
// T is one of: std::string, bool, double, std::int64_t, std::uint64_t,
// Uuid (a string in either case), nlohmann::json (any non-null value).
// Decoding a nested record is done by the caller; an exception thrown inside
// it fails the whole record.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "foundation/Uuid.h"

namespace tovrin::foundation {

using Json = nlohmann::json;

class JsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses text as JSON; malformed input throws JsonError with the parser's
// description.
Json parseJson(std::string_view text);

// Serialises compactly. Strings that are not valid UTF-8 throw JsonError.
// The ordered form keeps keys in insertion order, for records whose written
// form lists its keys in a fixed order.
std::string dumpCompact(const Json& value);
std::string dumpCompact(const nlohmann::ordered_json& value);

template <class T>
T required(const Json& object, std::string_view key);

template <class T>
std::optional<T> optional(const Json& object, std::string_view key);

// The value itself (not a key of an object), for array elements.
template <class T>
T valueAs(const Json& value, std::string_view what);

}  // namespace tovrin::foundation
