// Python's printf-style formatting, `format % args`, which templates use
// directly and through jinja2's `format` filter.
#pragma once

#include <string>
#include <string_view>

#include "template/Value.h"

namespace tovrin::lm::jinja {

// `args` is a tuple of positional values, a mapping for "%(key)s"
// specifiers, or a single value.
std::string percentFormat(std::string_view format, const Value& args);

}  // namespace tovrin::lm::jinja
