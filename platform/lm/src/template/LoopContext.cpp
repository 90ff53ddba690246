/*
 * Steps through a for loop's items and answers the template's questions about the loop's position.
 * Items pass from items_ through fetch(), which applies the filter, into the queue ahead_, and
 * advance() takes them from its front. The const queries may call fetch() too, so reading an
 * attribute can run the filter early; ahead_ keeps what was found, in order, for later advance()
 * calls. The position values count on advance() having delivered an item first.
 */
#include "template/LoopContext.h"

#include "template/BoundArgs.h"
#include "template/RenderError.h"
#include "template/Renderer.h"
#include "template/RuntimeObjects.h"

namespace tovrin::lm::jinja {

LoopContext::LoopContext(ValueList items, Accept accept, std::size_t depth0, Recurse recurse)
    : items_(std::move(items)),
      accept_(std::move(accept)),
      depth0_(depth0),
      recurse_(std::move(recurse)) {}

// examined_ moves on before the filter runs, so a candidate is tested once, even if the filter
// throws.
bool LoopContext::fetch() const {
  while (examined_ < items_.size()) {
    const Value& candidate = items_[examined_++];
    if (!accept_ || accept_(candidate)) {
      ahead_.push_back(candidate);
      return true;
    }
  }
  return false;
}

// At the end current_ and index0_ keep the last item's values. started_ keeps the first call from
// raising index0_ or setting previous_.
bool LoopContext::advance(Value& item) {
  if (ahead_.empty() && !fetch()) return false;
  if (started_) {
    previous_ = current_;
    ++index0_;
  }
  started_ = true;
  current_ = ahead_.front();
  ahead_.pop_front();
  item = current_;
  return true;
}

// With a filter this tests all remaining items now, before the body has run for them. At index0_ 1
// with two accepted items queued the result is 1 + 1 + 2 = 4.
std::size_t LoopContext::length() const {
  if (!accept_) return items_.size();
  while (fetch()) {
  }
  return index0_ + 1 + ahead_.size();
}

std::string LoopContext::repr() const {
  return "<LoopContext " + std::to_string(index0_ + 1) + "/" + std::to_string(length()) + ">";
}

Value LoopContext::attribute(std::string_view name) const {
  const auto integer = [](std::size_t n) { return Value(static_cast<std::int64_t>(n)); };
  if (name == "index0") return integer(index0_);
  if (name == "index") return integer(index0_ + 1);
  if (name == "first") return Value(index0_ == 0);
  if (name == "last") return Value(ahead_.empty() && !fetch());
  if (name == "length") return integer(length());
  // Counts from the end: of 5 items, the one at index0_ 1 has revindex 4 and revindex0 3.
  if (name == "revindex") return integer(length() - index0_);
  if (name == "revindex0") return integer(length() - index0_ - 1);
  if (name == "depth0") return integer(depth0_);
  if (name == "depth") return integer(depth0_ + 1);
  if (name == "previtem") {
    return previous_ ? *previous_ : Value::undefined("there is no previous item");
  }
  if (name == "nextitem") {
    if (ahead_.empty() && !fetch()) return Value::undefined("there is no next item");
    return ahead_.front();
  }
  if (name == "cycle") {
    // The position is copied when `loop.cycle` is looked up. At index0_ 4 with three arguments, 4
    // % 3 picks the second.
    return Value::object(std::make_shared<NativeFunction>(
        "cycle", [index = index0_](Renderer&, CallArgs args) {
          if (!args.named.empty()) throw RenderError("cycle() takes no keyword arguments");
          if (args.positional.empty()) throw RenderError("no items for cycling given");
          return args.positional[index % args.positional.size()];
        }));
  }
  if (name == "changed") {
    return Value::object(std::make_shared<NativeFunction>(
        "changed", [last = lastChanged_](Renderer&, CallArgs args) {
          // The arguments are compared as one tuple. The first call finds no stored tuple and
          // returns true.
          Value now = Value::list(std::move(args.positional), true);
          if (*last && equals(**last, now)) return Value(false);
          *last = std::move(now);
          return Value(true);
        }));
  }
  return Object::attribute(name);
}

Value LoopContext::call(Renderer& renderer, CallArgs args) const {
  if (!recurse_) return Object::call(renderer, std::move(args));
  BoundArgs bound("loop", std::move(args), {"iterable"});
  return Value::string(recurse_(renderer, bound.get(0)));
}

// Emptying lastChanged_ through the shared pointer also resets changed() functions already handed
// out.
void LoopContext::clear() {
  items_.clear();
  ahead_.clear();
  accept_ = nullptr;
  recurse_ = nullptr;
  previous_.reset();
  lastChanged_->reset();
  current_ = Value();
}

}  // namespace tovrin::lm::jinja
