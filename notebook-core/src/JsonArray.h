// Reading a required JSON array whose elements are records.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "foundation/Json.h"

namespace tovrin::notebookcore {

// The array under `key`; a missing key, null or another type throws
// foundation::JsonError. Each element is read with `read`, and an element that
// fails fails the whole array.
template <class Read>
auto requiredArray(const foundation::Json& object, std::string_view key, Read read) {
  const foundation::Json value = foundation::required<foundation::Json>(object, key);
  if (!value.is_array()) {
    throw foundation::JsonError("The value of \"" + std::string(key) + "\" is not an array.");
  }
  std::vector<decltype(read(value))> elements;
  elements.reserve(value.size());
  for (const foundation::Json& element : value) elements.push_back(read(element));
  return elements;
}

}  // namespace tovrin::notebookcore
