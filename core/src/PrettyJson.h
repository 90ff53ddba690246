// JSON text in the layout the family's applications write their record
// files: two-space indentation, "key" : value, members of every object in
// ascending key order, "/" escaped as "\/", other characters beyond the
// required escapes written as UTF-8, numbers in their shortest round-trip
// form without a trailing ".0", and no newline at the end.
//
// Key order: runs of digits compare by their numeric value and letters
// without regard to case, ties broken by the exact bytes, as the family's
// writer orders keys (so "Mic 2.m4a" precedes "Mic 10.m4a").
#pragma once

#include <string>
#include <string_view>

#include "foundation/Json.h"

namespace tovrin::core {

// Throws foundation::JsonError, writing nothing, for a number that is not
// finite or a text that is not valid UTF-8.
std::string prettySortedJson(const foundation::Json& value);

// The key order described above.
bool keyPrecedes(std::string_view a, std::string_view b);

}  // namespace tovrin::core
