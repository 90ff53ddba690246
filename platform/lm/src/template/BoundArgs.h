// Binds the arguments of a call to a built-in function, filter, test or
// method to its named parameters, the way Python does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "template/Value.h"

namespace tovrin::lm::jinja {

class BoundArgs {
 public:
  // Arguments beyond `params`, unknown keywords and repeated ones are errors.
  BoundArgs(std::string_view function, CallArgs args, std::vector<std::string_view> params);

  bool has(std::size_t i) const { return values_[i].has_value(); }
  // An undefined value when the argument was not given.
  Value get(std::size_t i) const;
  Value get(std::size_t i, Value fallback) const;

  // Typed access; a value of the wrong type raises an error naming the
  // function and parameter.
  std::optional<std::string> string(std::size_t i) const;
  std::int64_t integer(std::size_t i, std::int64_t fallback) const;
  bool flag(std::size_t i, bool fallback) const;

 private:
  std::string function_;
  std::vector<std::string_view> params_;
  std::vector<std::optional<Value>> values_;
};

}  // namespace tovrin::lm::jinja
