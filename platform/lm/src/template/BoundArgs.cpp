/*
 * Turns the loose argument list of one call into fixed slots, one per parameter, so that the
 * getters can work by index. The constructor fills the slots, positional values first and then
 * keywords, and throws on whatever does not fit; after that the slots are only read. An empty slot
 * means the argument was not given.
 */
#include "template/BoundArgs.h"

#include <algorithm>

#include "template/RenderError.h"

namespace tovrin::lm::jinja {

// values_ is sized from params_ because the parameter has been moved from by then; this needs
// params_ declared before values_. The names are held as views, so their text must outlive the
// object.
BoundArgs::BoundArgs(std::string_view function, CallArgs args,
                     std::vector<std::string_view> params)
    : function_(function), params_(std::move(params)), values_(params_.size()) {
  for (std::size_t i = 0; i < args.positional.size(); ++i) {
    if (i < params_.size()) {
      values_[i] = std::move(args.positional[i]);
    } else {
      throw RenderError(function_ + "() takes at most " + std::to_string(params_.size()) +
                        " argument(s) (" + std::to_string(args.positional.size()) + " given)");
    }
  }
  for (auto& [name, value] : args.named) {
    const auto it = std::find(params_.begin(), params_.end(), name);
    if (it == params_.end()) {
      throw RenderError(function_ + "() got an unexpected keyword argument '" + name + "'");
    }
    auto& slot = values_[static_cast<std::size_t>(it - params_.begin())];
    // The slot may have been filled by position or by an earlier keyword: with params {"d",
    // "attribute"}, join("-", d="+") fails here.
    if (slot) throw RenderError(function_ + "() got multiple values for argument '" + name + "'");
    slot = std::move(value);
  }
}

Value BoundArgs::get(std::size_t i) const {
  return values_[i] ? *values_[i] : Value::undefined("missing argument '" +
                                                     std::string(params_[i]) + "'");
}

Value BoundArgs::get(std::size_t i, Value fallback) const {
  return values_[i] ? *values_[i] : std::move(fallback);
}

std::optional<std::string> BoundArgs::string(std::size_t i) const {
  // An explicit None counts as not given, so callers can supply their default with value_or().
  if (!values_[i] || values_[i]->isNone()) return std::nullopt;
  if (!values_[i]->isString()) {
    throw RenderError(function_ + "() expects a string for '" + std::string(params_[i]) +
                      "', not " + values_[i]->typeName());
  }
  return values_[i]->asString();
}

std::int64_t BoundArgs::integer(std::size_t i, std::int64_t fallback) const {
  if (!values_[i] || values_[i]->isNone()) return fallback;
  if (!values_[i]->isInteger()) {
    throw RenderError(function_ + "() expects an integer for '" + std::string(params_[i]) +
                      "', not " + values_[i]->typeName());
  }
  return values_[i]->asInt();
}

bool BoundArgs::flag(std::size_t i, bool fallback) const {
  // Unlike string() and integer(), an explicit None does not select the fallback here; its
  // truthiness is used.
  return values_[i] ? values_[i]->truthy() : fallback;
}

}  // namespace tovrin::lm::jinja
