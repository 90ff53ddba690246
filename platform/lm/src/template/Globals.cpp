// The global functions templates can call. There is deliberately nothing
// that reaches files, the clock or the environment.
#include "template/BoundArgs.h"
#include "template/Builtins.h"
#include "template/RenderBudget.h"
#include "template/RenderError.h"
#include "template/Renderer.h"
#include "template/RuntimeObjects.h"

namespace tovrin::lm::jinja {
namespace {

// jinja2's sandbox refuses longer ranges.
constexpr std::uint64_t kMaxRange = 100000;

// Builds the whole list at once instead of a lazy sequence, so the length is worked out and
// checked against kMaxRange before any item is stored.
Value range(Renderer&, CallArgs args) {
  if (!args.named.empty()) throw RenderError("range() takes no keyword arguments");
  std::vector<std::int64_t> n;
  // Arguments are converted before they are counted, so range(1, 2, 3, 'x') reports the type of
  // 'x', not the four arguments.
  for (const Value& v : args.positional) {
    if (!v.isInteger()) {
      throw RenderError("'" + v.typeName() + "' object cannot be interpreted as an integer");
    }
    n.push_back(v.asInt());
  }
  if (n.empty() || n.size() > 3) {
    throw RenderError("range expected 1 to 3 arguments, got " + std::to_string(n.size()));
  }
  const std::int64_t start = n.size() == 1 ? 0 : n[0];
  const std::int64_t stop = n.size() == 1 ? n[0] : n[1];
  const std::int64_t step = n.size() == 3 ? n[2] : 1;
  if (step == 0) throw RenderError("range() arg 3 must not be zero");
  // The distance in unsigned arithmetic, which cannot overflow for any bounds.
  std::uint64_t length = 0;
  // Rounds span / step up without adding to span: range(0, 10, 3) has span 10 and length 9 / 3 + 1
  // = 4, for 0, 3, 6, 9. The strict comparison keeps span at 1 or more, so span - 1 cannot wrap.
  // Bounds that run against the step leave length at 0 and give an empty list.
  if (step > 0 && stop > start) {
    const std::uint64_t span = static_cast<std::uint64_t>(stop) - static_cast<std::uint64_t>(start);
    length = (span - 1) / static_cast<std::uint64_t>(step) + 1;
  } else if (step < 0 && stop < start) {
    const std::uint64_t span = static_cast<std::uint64_t>(start) - static_cast<std::uint64_t>(stop);
    // Adding 1 before negating yields the size of step even for the lowest int64, whose negation
    // would overflow. For step -3 it is -(-2) + 1 = 3.
    length = (span - 1) / (static_cast<std::uint64_t>(-(step + 1)) + 1) + 1;
  }
  if (length > kMaxRange) {
    throw RenderError("range too big: ranges may have at most " + std::to_string(kMaxRange) +
                      " items");
  }
  ValueList items;
  items.reserve(length);
  for (std::uint64_t i = 0; i < length; ++i) {
    items.emplace_back(start + static_cast<std::int64_t>(i) * step);
  }
  return Value::list(std::move(items));
}

// The entries of dict(...) and namespace(...): an optional mapping or list
// of pairs, then keyword arguments.
DictEntries entriesOf(Renderer& r, std::string_view function, CallArgs args) {
  if (args.positional.size() > 1) {
    throw RenderError(std::string(function) + "() takes at most 1 positional argument");
  }
  DictEntries entries;
  // A repeated key keeps its first position and takes the last value: dict([('a', 1), ('b', 2)],
  // a=3) gives a: 3, b: 2. Each linear scan is charged to the budget before it runs, because n
  // distinct keys cost about n * n / 2 comparisons.
  const auto put = [&](Value key, Value value) {
    RenderBudget::chargeIterations(entries.size());
    for (auto& entry : entries) {
      if (equals(entry.first, key)) {
        entry.second = std::move(value);
        return;
      }
    }
    entries.emplace_back(std::move(key), std::move(value));
  };
  if (!args.positional.empty()) {
    const Value& source = args.positional.front();
    if (source.isDict()) {
      for (const auto& [key, value] : source.asDict()) put(key, value);
    } else {
      for (const Value& pair : r.iterate(source)) {
        const ValueList items = r.iterate(pair);
        if (items.size() != 2) {
          throw RenderError(std::string(function) +
                            "() needs a mapping or a sequence of key/value pairs");
        }
        put(items[0], items[1]);
      }
    }
  }
  // Keyword arguments go in last, so they override equal keys from the positional source.
  for (auto& [name, value] : args.named) put(Value::string(name), std::move(value));
  return entries;
}

Value dict(Renderer& r, CallArgs args) { return Value::dict(entriesOf(r, "dict", std::move(args))); }

Value makeNamespace(Renderer& r, CallArgs args) {
  auto ns = std::make_shared<Namespace>();
  for (auto& [key, value] : entriesOf(r, "namespace", std::move(args))) {
    if (!key.isString()) throw RenderError("namespace() keys must be strings");
    ns->setAttribute(key.asString(), std::move(value));
  }
  r.keepForCleanup(std::static_pointer_cast<Object>(ns));
  return Value::object(ns);
}

// Ends in a throw on every path; the Value return type is there to fit NativeFunction::Function.
Value raiseException(Renderer&, CallArgs args) {
  const BoundArgs bound("raise_exception", std::move(args), {"message"});
  throw RaisedError(bound.get(0).str());
}

Value function(const char* name, NativeFunction::Function f) {
  return Value::object(std::make_shared<NativeFunction>(name, std::move(f)));
}

}  // namespace

// Each name is given twice, as the key of the pair and as the name the NativeFunction carries, and
// the two have to be kept the same.
std::vector<std::pair<std::string, Value>> globalFunctions() {
  return {{"range", function("range", range)},
          {"dict", function("dict", dict)},
          {"namespace", function("namespace", makeNamespace)},
          {"raise_exception", function("raise_exception", raiseException)}};
}

}  // namespace tovrin::lm::jinja
