// The `loop` variable of a for loop: index, first/last, length, previous
// and next item, cycle() and changed(), and loop(...) for recursive loops.
//
// With a filter (`for x in xs if cond`) items are accepted one at a time as
// the loop reaches them, as jinja2 does, so a condition that reads state the
// body changes sees the change. Asking for `last`, `nextitem` or `length`
// looks ahead as far as it needs.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "template/Value.h"

namespace tovrin::lm::jinja {

class LoopContext : public Object {
 public:
  using Accept = std::function<bool(const Value&)>;
  using Recurse = std::function<std::string(Renderer&, const Value&)>;

  // `accept` may be empty (no filter); `recurse` is empty unless the loop is
  // recursive.
  LoopContext(ValueList items, Accept accept, std::size_t depth0, Recurse recurse);

  // Moves to the next accepted item; false at the end.
  bool advance(Value& item);

  std::string typeName() const override { return "LoopContext"; }
  std::string repr() const override;
  Value attribute(std::string_view name) const override;
  bool isCallable() const override { return static_cast<bool>(recurse_); }
  Value call(Renderer& renderer, CallArgs args) const override;
  void clear() override;

 private:
  bool fetch() const;  // accepts one more item into ahead_; false at the end
  std::size_t length() const;

  ValueList items_;
  Accept accept_;
  std::size_t depth0_;
  Recurse recurse_;
  mutable std::size_t examined_ = 0;
  mutable std::deque<Value> ahead_;
  std::size_t index0_ = 0;
  bool started_ = false;
  Value current_;
  std::optional<Value> previous_;
  // Shared with the changed() functions handed out, which may outlive the loop.
  std::shared_ptr<std::optional<Value>> lastChanged_ = std::make_shared<std::optional<Value>>();
};

}  // namespace tovrin::lm::jinja
