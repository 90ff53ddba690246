// Methods of str, list and dict values (`text.startswith('x')`,
// `message.get('content')`). As in jinja2's immutable sandbox, methods that
// would change a list or dict are refused.
#include <algorithm>
#include <unordered_map>

#include "template/BoundArgs.h"
#include "template/Builtins.h"
#include "template/PythonString.h"
#include "template/RenderBudget.h"
#include "template/RenderError.h"
#include "template/Renderer.h"
#include "template/RuntimeObjects.h"

namespace tovrin::lm::jinja {
namespace {

using Method = Value (*)(Renderer&, const Value& self, CallArgs args);

Value text(std::string s) { return Value::string(std::move(s)); }

Value integer(std::int64_t n) { return Value(n); }

// Keeps the order and count of the parts; an empty vector gives an empty list.
ValueList strings(const std::vector<std::string>& parts) {
  ValueList out;
  out.reserve(parts.size());
  for (const std::string& part : parts) out.push_back(Value::string(part));
  return out;
}

// Fetches argument `i` for methods that accept nothing but a string there. The type check comes
// before asString(), and `method` only serves the error text.
std::string needle(const BoundArgs& args, std::size_t i, std::string_view method) {
  const Value v = args.get(i);
  if (!v.isString()) {
    throw RenderError(std::string(method) + "() argument must be str, not " + v.typeName());
  }
  return v.asString();
}

// startswith/endswith take a string or a tuple of strings.
template <bool AtStart>
Value affix(Renderer&, const Value& self, CallArgs args) {
  const char* name = AtStart ? "startswith" : "endswith";
  const BoundArgs bound(name, std::move(args), {"affix"});
  const Value affixes = bound.get(0);
  const std::string& s = self.asString();
  const auto matches = [&](const Value& candidate) {
    if (!candidate.isString()) {
      throw RenderError(std::string(name) + " first arg must be str or a tuple of str, not " +
                        candidate.typeName());
    }
    const std::string& a = candidate.asString();
    // The size test must come first: for an affix longer than the text, `s.size() - a.size()`
    // would wrap around to a huge unsigned offset and compare() would throw std::out_of_range.
    return a.size() <= s.size() &&
           (AtStart ? s.compare(0, a.size(), a) == 0 : s.compare(s.size() - a.size(), a.size(), a) == 0);
  };
  // One matching entry is enough, and an empty tuple gives false. any_of stops at the first match,
  // so an entry that is not a string raises the error only if no earlier entry matched.
  if (affixes.isTuple()) {
    return Value(std::any_of(affixes.asList().begin(), affixes.asList().end(), matches));
  }
  return Value(matches(affixes));
}

// Serves split and rsplit. A missing separator stays an empty optional, which is a different case
// from an empty string: the latter is refused here before the helpers see it. Without `maxsplit`
// the limit passed on is -1.
template <bool FromRight>
Value splitMethod(Renderer&, const Value& self, CallArgs args) {
  const BoundArgs bound(FromRight ? "rsplit" : "split", std::move(args), {"sep", "maxsplit"});
  const std::optional<std::string> sep = bound.string(0);
  if (sep && sep->empty()) throw RenderError("empty separator");
  const std::int64_t max = bound.integer(1, -1);
  return Value::list(strings(FromRight ? rsplit(self.asString(), sep, max)
                                       : split(self.asString(), sep, max)));
}

Value splitLinesMethod(Renderer&, const Value& self, CallArgs args) {
  const BoundArgs bound("splitlines", std::move(args), {"keepends"});
  return Value::list(strings(splitLines(self.asString(), bound.flag(0, false))));
}

// The two flags say which ends are trimmed: both for strip, only the left for lstrip, only the
// right for rstrip.
template <bool Left, bool Right>
Value stripMethod(Renderer&, const Value& self, CallArgs args) {
  const BoundArgs bound("strip", std::move(args), {"chars"});
  return text(strip(self.asString(), bound.string(0), Left, Right));
}

// Works out the size of the result before building it, so that an oversized replacement is
// reported to the budget before the memory is used. A negative count stands for every occurrence.
Value replaceMethod(Renderer&, const Value& self, CallArgs args) {
  const BoundArgs bound("replace", std::move(args), {"old", "new", "count"});
  const std::string old = needle(bound, 0, "replace");
  const std::string replacement = needle(bound, 1, "replace");
  const std::int64_t count = bound.integer(2, -1);
  const std::size_t occurrences = countOccurrences(self.asString(), old);
  const std::size_t replaced =
      count < 0 ? occurrences : std::min(occurrences, static_cast<std::size_t>(count));
  // Only a longer replacement can make the text grow, and the unsigned subtraction below relies on
  // this test. Replacing "X" by "123" in "aXbX" gives 4 + 2 * (3 - 1) = 8; with count 1 it is 4 +
  // 1 * 2 = 6.
  if (replacement.size() > old.size()) {
    RenderBudget::checkTextSize(self.asString().size() +
                                replaced * (replacement.size() - old.size()));
  }
  return text(replace(self.asString(), old, replacement, count));
}

// The string function is a template argument, so each instantiation is a plain function that fits
// the Method pointer type, with no captured state. The BoundArgs temporary is dropped at once; it
// is built against an empty parameter list just for its handling of the arguments.
template <std::string (*Map)(std::string_view)>
Value mapMethod(Renderer&, const Value& self, CallArgs args) {
  BoundArgs("method", std::move(args), {});
  return text(Map(self.asString()));
}

// The counterpart of mapMethod() for predicates: the same binding step, but the result is a
// boolean value.
template <bool (*Check)(std::string_view)>
Value checkMethod(Renderer&, const Value& self, CallArgs args) {
  BoundArgs("method", std::move(args), {});
  return Value(Check(self.asString()));
}

Value isSpaceMethod(Renderer&, const Value& self, CallArgs args) {
  BoundArgs("isspace", std::move(args), {});
  return Value(isAllSpace(self.asString()));
}

// One body for four methods: `Last` searches from the right, and `Raise` turns a negative result
// into an error. So find and rfind return the negative position to the template, while index and
// rindex throw.
template <bool Last, bool Raise>
Value findMethodImpl(Renderer&, const Value& self, CallArgs args) {
  const BoundArgs bound(Last ? "rfind" : "find", std::move(args), {"sub"});
  const std::string sub = needle(bound, 0, Last ? "rfind" : "find");
  const std::int64_t at = Last ? rfind(self.asString(), sub) : find(self.asString(), sub);
  if (Raise && at < 0) throw RenderError("substring not found");
  return integer(at);
}

Value countMethod(Renderer&, const Value& self, CallArgs args) {
  const BoundArgs bound("count", std::move(args), {"sub"});
  return integer(static_cast<std::int64_t>(countOccurrences(self.asString(), needle(bound, 0, "count"))));
}

// Runs in two passes. The first checks the types and adds up the exact size, which goes to the
// budget before anything is allocated; the second appends and can rely on every item being a
// string.
Value joinMethod(Renderer& r, const Value& self, CallArgs args) {
  const BoundArgs bound("join", std::move(args), {"iterable"});
  const ValueList items = r.iterate(bound.get(0));
  // The separator stands between items, hence one fewer than there are items; the empty case is
  // split off because `items.size() - 1` would wrap around. Joining "ab", "c" and "d" with ", "
  // gives 2 * 2 + 4 = 8.
  std::size_t size = items.empty() ? 0 : self.asString().size() * (items.size() - 1);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!items[i].isString()) {
      throw RenderError("sequence item " + std::to_string(i) + ": expected str instance, " +
                        items[i].typeName() + " found");
    }
    size += items[i].asString().size();
  }
  RenderBudget::checkTextSize(size);
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += self.asString();
    out += items[i].asString();
  }
  return text(std::move(out));
}

// Removes the affix at most once and returns the value itself when it does not match.
template <bool Prefix>
Value removeAffix(Renderer&, const Value& self, CallArgs args) {
  const BoundArgs bound(Prefix ? "removeprefix" : "removesuffix", std::move(args), {"affix"});
  const std::string affix = needle(bound, 0, Prefix ? "removeprefix" : "removesuffix");
  const std::string& s = self.asString();
  // No size test is needed here: compare() clamps the range to the end of the text, so a longer
  // prefix simply differs. The suffix case subtracts sizes and does need one.
  if (Prefix && s.compare(0, affix.size(), affix) == 0) return text(s.substr(affix.size()));
  if (!Prefix && affix.size() <= s.size() &&
      s.compare(s.size() - affix.size(), affix.size(), affix) == 0) {
    return text(s.substr(0, s.size() - affix.size()));
  }
  return self;
}

// The result is a tuple of three in every case. For "a=b=c" and "=", partition gives "a", "=",
// "b=c" and rpartition gives "a=b", "=", "c".
template <bool FromRight>
Value partitionMethod(Renderer&, const Value& self, CallArgs args) {
  const BoundArgs bound(FromRight ? "rpartition" : "partition", std::move(args), {"sep"});
  const std::string sep = needle(bound, 0, "partition");
  if (sep.empty()) throw RenderError("empty separator");
  const std::string& s = self.asString();
  const std::size_t at = FromRight ? s.rfind(sep) : s.find(sep);
  // Without a match the whole text goes where the unsearched rest would be: first for partition,
  // last for rpartition.
  if (at == std::string::npos) {
    return Value::list(FromRight ? ValueList{text(""), text(""), self}
                                 : ValueList{self, text(""), text("")},
                       true);
  }
  return Value::list({text(s.substr(0, at)), text(sep), text(s.substr(at + sep.size()))}, true);
}

// Returns the zero-based position of the first item that equals() accepts, and throws if there is
// none, so templates cannot test for absence with a sentinel value.
Value listIndex(Renderer&, const Value& self, CallArgs args) {
  const BoundArgs bound("index", std::move(args), {"value"});
  const ValueList& items = self.asList();
  const auto it = std::find_if(items.begin(), items.end(),
                               [&](const Value& v) { return equals(v, bound.get(0)); });
  if (it == items.end()) throw RenderError(bound.get(0).repr() + " is not in list");
  return integer(it - items.begin());
}

// Uses the same equals() as listIndex(), but no match is an ordinary result of 0.
Value listCount(Renderer&, const Value& self, CallArgs args) {
  const BoundArgs bound("count", std::move(args), {"value"});
  return integer(std::count_if(self.asList().begin(), self.asList().end(),
                               [&](const Value& v) { return equals(v, bound.get(0)); }));
}

// Serves `copy` for both lists and dicts. Returning the value itself is enough because the method
// tables hold nothing that changes a list or dict.
Value sameValue(Renderer&, const Value& self, CallArgs args) {
  BoundArgs("copy", std::move(args), {});
  return self;
}

// Builds a new list of (key, value) tuples in the dict's iteration order, rather than a view onto
// the dict.
Value dictItems(Renderer&, const Value& self, CallArgs args) {
  BoundArgs("items", std::move(args), {});
  ValueList pairs;
  pairs.reserve(self.asDict().size());
  for (const auto& [key, value] : self.asDict()) pairs.push_back(Value::list({key, value}, true));
  return Value::list(std::move(pairs));
}

// Keys and values come out in the same order as the pairs of dictItems(), since both walk
// asDict().
template <bool Keys>
Value dictView(Renderer&, const Value& self, CallArgs args) {
  BoundArgs(Keys ? "keys" : "values", std::move(args), {});
  ValueList out;
  out.reserve(self.asDict().size());
  for (const auto& [key, value] : self.asDict()) out.push_back(Keys ? key : value);
  return Value::list(std::move(out));
}

Value dictGet(Renderer&, const Value& self, CallArgs args) {
  const BoundArgs bound("get", std::move(args), {"key", "default"});
  // The pointer tells a missing key from a stored none: a key whose value is none returns that
  // none, not the default. Without a default a missing key gives none.
  const Value* found = self.find(bound.get(0));
  return found ? *found : bound.get(1, Value::none());
}

using Table = std::unordered_map<std::string_view, Method>;

// Built on the first call and kept for the life of the program. The keys are views of string
// literals, so they stay valid as long as the table. Some names share an implementation: casefold
// behaves as lower, and isdigit, isdecimal and isnumeric are one check.
const Table& stringMethods() {
  static const Table table = {
      {"startswith", affix<true>},
      {"endswith", affix<false>},
      {"split", splitMethod<false>},
      {"rsplit", splitMethod<true>},
      {"splitlines", splitLinesMethod},
      {"strip", stripMethod<true, true>},
      {"lstrip", stripMethod<true, false>},
      {"rstrip", stripMethod<false, true>},
      {"replace", replaceMethod},
      {"lower", mapMethod<toLower>},
      {"casefold", mapMethod<toLower>},
      {"upper", mapMethod<toUpper>},
      {"title", mapMethod<toTitle>},
      {"capitalize", mapMethod<capitalize>},
      {"find", findMethodImpl<false, false>},
      {"rfind", findMethodImpl<true, false>},
      {"index", findMethodImpl<false, true>},
      {"rindex", findMethodImpl<true, true>},
      {"count", countMethod},
      {"join", joinMethod},
      {"isdigit", checkMethod<isDigits>},
      {"isdecimal", checkMethod<isDigits>},
      {"isnumeric", checkMethod<isDigits>},
      {"isalpha", checkMethod<isAlpha>},
      {"isalnum", checkMethod<isAlnum>},
      {"islower", checkMethod<isLower>},
      {"isupper", checkMethod<isUpper>},
      {"isspace", isSpaceMethod},
      {"removeprefix", removeAffix<true>},
      {"removesuffix", removeAffix<false>},
      {"partition", partitionMethod<false>},
      {"rpartition", partitionMethod<true>},
  };
  return table;
}

const Table& listMethods() {
  static const Table table = {{"index", listIndex}, {"count", listCount}, {"copy", sameValue}};
  return table;
}

const Table& dictMethods() {
  static const Table table = {{"items", dictItems},
                              {"keys", dictView<true>},
                              {"values", dictView<false>},
                              {"get", dictGet},
                              {"copy", sameValue}};
  return table;
}

// Methods that change the object in place; the sandbox refuses them.
bool mutates(const Value& self, std::string_view name) {
  static const std::string_view kList[] = {"append", "reverse", "insert", "sort", "extend",
                                           "remove", "pop", "clear"};
  static const std::string_view kDict[] = {"clear", "pop", "popitem", "setdefault", "update"};
  if (self.isList()) return std::find(std::begin(kList), std::end(kList), name) != std::end(kList);
  if (self.isDict()) return std::find(std::begin(kDict), std::end(kDict), name) != std::end(kDict);
  return false;
}

}  // namespace

// Has three outcomes: a function bound to `self`, an undefined value carrying the refusal message
// for a changing method, or nullopt when the name is no method of this type. The refusal is not
// thrown here, so merely looking up `append` does not end the rendering.
std::optional<Value> findMethod(const Value& self, std::string_view name) {
  const Table* table = self.isString() ? &stringMethods()
                       : self.isList() ? &listMethods()
                       : self.isDict() ? &dictMethods()
                                       : nullptr;
  if (table == nullptr) return std::nullopt;
  const auto it = table->find(name);
  if (it != table->end()) {
    // The function holds its own `self` and the method pointer, so it can be stored in a variable
    // and called later.
    return Value::object(std::make_shared<NativeFunction>(
        std::string(name), [self, method = it->second](Renderer& r, CallArgs args) {
          // The charge falls on every call, not on the lookup, and before the method runs. A
          // stored method called in a loop therefore pays for the text or list size each time.
          if (self.isString()) RenderBudget::chargeText(self.asString().size());
          if (self.isList()) RenderBudget::chargeIterations(self.asList().size());
          return method(r, self, std::move(args));
        }));
  }
  // Reached only for names missing from the table, so a name listed in both places would be
  // callable.
  if (mutates(self, name)) {
    return Value::undefined("access to attribute '" + std::string(name) + "' of '" +
                            self.typeName() + "' object is unsafe.");
  }
  return std::nullopt;
}

}  // namespace tovrin::lm::jinja
