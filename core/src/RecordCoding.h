// Shared pieces of the records' JSON coding: dates as numbers, finite
// numbers, arrays and dictionaries of nested records, and optional members
// that are left out when absent. Every failure is a foundation::JsonError,
// and a failure inside a nested record fails the record that holds it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Date.h"
#include "foundation/Json.h"

namespace tovrin::core::coding {

using foundation::Json;

Date date(const Json& object, std::string_view key);

// The member `key`, or nullptr when it is missing or null.
const Json* optionalMember(const Json& object, std::string_view key);

// The member `key`, which must be present and of the given JSON kind.
const Json& arrayMember(const Json& object, std::string_view key);
const Json& objectMember(const Json& object, std::string_view key);

template <class T, class Decode>
std::vector<T> decodeArray(const Json& array, Decode decode) {
  std::vector<T> values;
  values.reserve(array.size());
  for (const Json& element : array) values.push_back(decode(element));
  return values;
}

template <class T>
Json encodeArray(const std::vector<T>& values) {
  Json array = Json::array();
  for (const T& value : values) array.push_back(value.toJson());
  return array;
}

template <class T>
std::vector<T> records(const Json& object, std::string_view key) {
  return decodeArray<T>(arrayMember(object, key), [](const Json& element) { return T::fromJson(element); });
}

template <class T>
std::optional<std::vector<T>> optionalRecords(const Json& object, std::string_view key) {
  if (optionalMember(object, key) == nullptr) return std::nullopt;
  return records<T>(object, key);
}

template <class T>
std::optional<T> optionalRecord(const Json& object, std::string_view key) {
  const Json* present = optionalMember(object, key);
  if (present == nullptr) return std::nullopt;
  return T::fromJson(*present);
}

inline void putIfPresent(Json& object, const char* key, const std::optional<std::string>& value) {
  if (value) object[key] = *value;
}

template <class T>
void putRecordIfPresent(Json& object, const char* key, const std::optional<T>& value) {
  if (value) object[key] = value->toJson();
}

}  // namespace tovrin::core::coding
