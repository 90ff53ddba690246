// The filters, tests, methods and global functions templates can call.
// jinja2's own set is implemented where chat templates use it, plus the
// additions Hugging Face makes: `raise_exception` and a `tojson` that does
// not escape HTML (json.dumps with ensure_ascii off).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "template/Value.h"

namespace tovrin::lm::jinja {

using FilterFunction = Value (*)(Renderer&, Value input, CallArgs args);
using TestFunction = bool (*)(Renderer&, const Value& input, CallArgs args);

// nullptr when there is no such filter or test.
FilterFunction findFilter(std::string_view name);
TestFunction findTest(std::string_view name);

// The method `name` of a str, list or dict bound to `self`; nothing when
// there is none. Methods that would change a list or dict give an undefined
// value that explains that the sandbox refuses them.
std::optional<Value> findMethod(const Value& self, std::string_view name);

// range, dict, namespace, cycler, joiner and raise_exception.
std::vector<std::pair<std::string, Value>> globalFunctions();

}  // namespace tovrin::lm::jinja
