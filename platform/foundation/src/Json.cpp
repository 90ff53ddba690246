/*
 * Parses, writes and reads JSON by type, reporting failures as JsonError. Both required and
 * optional look up a key through member and pass the value to valueAs, which refuses null, calls
 * convert and words its error from kExpected.
 */
#include "foundation/Json.h"

#include <cstdint>
#include <limits>

namespace tovrin::foundation {
namespace {

std::string quoted(std::string_view key) { return "\"" + std::string(key) + "\""; }

// What each decodable type expects, for the error texts.
template <class T> constexpr const char* kExpected = "a value";
template <> constexpr const char* kExpected<std::string> = "a string";
template <> constexpr const char* kExpected<bool> = "a Boolean";
template <> constexpr const char* kExpected<double> = "a number";
template <> constexpr const char* kExpected<std::int64_t> = "an integer";
template <> constexpr const char* kExpected<std::uint64_t> = "a non-negative integer";
template <> constexpr const char* kExpected<Uuid> = "a UUID";

// Converts a non-null value, or returns nullopt when its type does not fit.
template <class T>
std::optional<T> convert(const Json& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (value.is_string()) return value.get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (value.is_boolean()) return value.get<bool>();
  } else if constexpr (std::is_same_v<T, double>) {
    // Integers count as numbers too, so 3 reads as 3.0; beyond 2^53 they may be rounded.
    if (value.is_number()) return value.get<double>();
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    // The unsigned case comes first because is_number_integer holds for unsigned values as well.
    // 9223372036854775808, one above the signed maximum, thus gives nullopt instead of wrapping to
    // a negative number.
    if (value.is_number_unsigned()) {
      const auto v = value.get<std::uint64_t>();
      if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(v);
      }
    } else if (value.is_number_integer()) {
      return value.get<std::int64_t>();
    }
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    // Only signed values get here. The parser stores 5 as unsigned, but a Json built from a C++
    // int holds it as signed.
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
      return static_cast<std::uint64_t>(value.get<std::int64_t>());
    }
  } else if constexpr (std::is_same_v<T, Uuid>) {
    if (value.is_string()) return Uuid::parse(value.get_ref<const std::string&>());
  } else if constexpr (std::is_same_v<T, Json>) {
    return value;
  }
  return std::nullopt;
}

// The pointer leads into object, so it must not outlive it. A missing key gives nullptr, whereas a
// key holding null gives a pointer to that null.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) throw JsonError("Expected a JSON object.");
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

Json parseJson(std::string_view text) {
  try {
    return Json::parse(text);
  } catch (const Json::exception& error) {
    // parse_error, and out_of_range for a number too large for a double.
    throw JsonError(std::string("The data is not valid JSON: ") + error.what());
  }
}

template <class AnyJson>
std::string dump(const AnyJson& value) {
  try {
    // The library throws type_error when a string is not valid UTF-8.
    return value.dump();
  } catch (const typename AnyJson::type_error& error) {
    throw JsonError(std::string("The value could not be written as JSON: ") + error.what());
  }
}

std::string dumpCompact(const Json& value) { return dump(value); }
std::string dumpCompact(const nlohmann::ordered_json& value) { return dump(value); }

template <class T>
T valueAs(const Json& value, std::string_view what) {
  // Null is refused before convert runs, even for Json, whose branch there would accept it.
  if (value.is_null()) throw JsonError("Expected " + std::string(kExpected<T>) + " for " + std::string(what) + " but found null.");
  if (auto converted = convert<T>(value)) return *std::move(converted);
  throw JsonError("Expected " + std::string(kExpected<T>) + " for " + std::string(what) + ".");
}

template <class T>
T required(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (value == nullptr) throw JsonError("The key " + quoted(key) + " is missing.");
  return valueAs<T>(*value, "the key " + quoted(key));
}

template <class T>
std::optional<T> optional(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  // A missing key and an explicit null both read as absent, but a value of the wrong type still
  // throws.
  if (value == nullptr || value->is_null()) return std::nullopt;
  return valueAs<T>(*value, "the key " + quoted(key));
}

// The templates are defined in this source file, so other files can link only against the types
// listed below. A new type also needs a branch in convert, without which every value is refused,
// and a kExpected text if "a value" is too vague.
#define TOVRIN_JSON_INSTANTIATE(T)                                   \
  template T valueAs<T>(const Json&, std::string_view);              \
  template T required<T>(const Json&, std::string_view);             \
  template std::optional<T> optional<T>(const Json&, std::string_view);

TOVRIN_JSON_INSTANTIATE(std::string)
TOVRIN_JSON_INSTANTIATE(bool)
TOVRIN_JSON_INSTANTIATE(double)
TOVRIN_JSON_INSTANTIATE(std::int64_t)
TOVRIN_JSON_INSTANTIATE(std::uint64_t)
TOVRIN_JSON_INSTANTIATE(Uuid)
TOVRIN_JSON_INSTANTIATE(Json)

#undef TOVRIN_JSON_INSTANTIATE

}  // namespace tovrin::foundation
