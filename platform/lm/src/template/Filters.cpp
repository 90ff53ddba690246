// The filters of `value | name(args)`, as jinja2 defines them, with Hugging
// Face's `tojson`.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "template/BoundArgs.h"
#include "template/Builtins.h"
#include "template/LoopContext.h"
#include "template/PercentFormat.h"
#include "template/PythonString.h"
#include "template/RenderBudget.h"
#include "template/RenderError.h"
#include "template/Renderer.h"

namespace tovrin::lm::jinja {
namespace {

Value text(std::string s) { return Value::string(std::move(s)); }

// jinja2's attribute getter for map/selectattr/sort/...: "a.b.0" looks up
// each part as an item (falling back to an attribute).
Value attributeOf(Renderer& r, Value item, const Value& attribute) {
  // A non-string attribute, such as an integer, is used directly as the item key.
  if (!attribute.isString()) return r.item(item, attribute);
  for (const std::string& part : split(attribute.asString(), std::string("."), -1)) {
    // Only an all-digit part becomes an integer index: "a.b.0" looks up "a", "b" and then 0, while
    // "-1" remains a string key.
    const bool digits = !part.empty() && std::all_of(part.begin(), part.end(),
                                                     [](char c) { return c >= '0' && c <= '9'; });
    std::int64_t index = 0;
    if (digits) std::from_chars(part.data(), part.data() + part.size(), index);
    item = r.item(item, digits ? Value(index) : Value::string(part));
  }
  return item;
}

// The key jinja2 sorts and compares by: strings lower-cased unless
// case-sensitive.
Value sortKey(const Value& v, bool caseSensitive) {
  // Only strings are folded. "B" and "b" then have equal keys, and a stable sort leaves them in
  // input order.
  return !caseSensitive && v.isString() ? text(toLower(v.asString())) : v;
}

// Python's sorted(): stable, and stable in reverse too.
template <typename Key>
void stableSort(ValueList& items, bool reverse, Key key) {
  // Keys are computed once per item up front, because a key may involve an attribute lookup and
  // the sort compares items many times.
  std::vector<std::pair<Value, Value>> keyed;
  keyed.reserve(items.size());
  // Moving item here does not empty it too early: key(item) has already returned its own Value
  // before emplace_back builds the pair.
  for (Value& item : items) keyed.emplace_back(key(item), std::move(item));
  std::stable_sort(keyed.begin(), keyed.end(), [reverse](const auto& a, const auto& b) {
    // Reverse order swaps the operands instead of reversing the sorted result, so equal keys keep
    // their input order: by first letter, b1, a, b2 becomes b1, b2, a.
    return reverse ? lessThan(b.first, a.first) : lessThan(a.first, b.first);
  });
  for (std::size_t i = 0; i < items.size(); ++i) items[i] = std::move(keyed[i].second);
}

Value absFilter(Renderer&, Value v, CallArgs args) {
  // A BoundArgs with no parameters is built only for its checks: it throws if the template passed
  // an argument. The other filters without parameters do the same.
  BoundArgs("abs", std::move(args), {});
  if (v.isUndefined()) v.raiseUndefined();
  if (!v.isNumber()) throw RenderError("bad operand type for abs(): '" + v.typeName() + "'");
  if (!v.isInteger()) return Value(std::fabs(v.asDouble()));
  // The absolute value of INT64_MIN does not fit in int64, so it is refused before the negation.
  if (v.asInt() == INT64_MIN) throw RenderError("integer result too large");
  return Value(v.asInt() < 0 ? -v.asInt() : v.asInt());
}

Value attrFilter(Renderer&, Value v, CallArgs args) {
  const BoundArgs bound("attr", std::move(args), {"name"});
  const std::string name = bound.get(0).str();
  if (v.isUndefined()) v.raiseUndefined();
  // An object answers for its own attributes; other values offer only their built-in methods.
  // Items are not consulted, so a dict's key is not found this way.
  if (v.isObject()) return v.asObject()->attribute(name);
  if (auto method = findMethod(v, name)) return *method;
  return Value::undefined("'" + v.describe() + "' has no attribute '" + name + "'");
}

Value capitalizeFilter(Renderer&, Value v, CallArgs args) {
  BoundArgs("capitalize", std::move(args), {});
  return text(capitalize(v.str()));
}

Value centerFilter(Renderer&, Value v, CallArgs args) {
  const BoundArgs bound("center", std::move(args), {"width"});
  const std::string s = v.str();
  const std::int64_t width = bound.integer(0, 80);
  // Width is measured in code points, but the budget check below counts bytes; each padding space
  // is one byte.
  const std::int64_t length = static_cast<std::int64_t>(codePointCount(s));
  if (width <= length) return text(s);
  const std::int64_t margin = width - length;
  RenderBudget::checkTextSize(s.size() + static_cast<std::size_t>(margin));
  // CPython's str.center puts the odd space on the left when width is odd.
  const std::int64_t left = margin / 2 + (margin & width & 1);
  return text(std::string(static_cast<std::size_t>(left), ' ') + s +
              std::string(static_cast<std::size_t>(margin - left), ' '));
}

Value defaultFilter(Renderer&, Value v, CallArgs args) {
  const BoundArgs bound("default", std::move(args), {"default_value", "boolean"});
  // A defined but false value, such as an empty string, is replaced only when the second argument
  // is true; an undefined one is replaced in either case.
  if (v.isUndefined() || (bound.flag(1, false) && !v.truthy())) {
    return bound.get(0, text(""));
  }
  return v;
}

Value dictsortFilter(Renderer&, Value v, CallArgs args) {
  const BoundArgs bound("dictsort", std::move(args), {"case_sensitive", "by", "reverse"});
  if (v.isUndefined()) v.raiseUndefined();
  if (!v.isDict()) throw RenderError("dictsort expects a mapping, not " + v.typeName());
  const std::string by = bound.string(1).value_or("key");
  if (by != "key" && by != "value") {
    throw RenderError("You can only sort by either 'key' or 'value'");
  }
  const bool caseSensitive = bound.flag(0, false);
  ValueList pairs;
  // Each entry becomes a (key, value) tuple, so a template can unpack it in a for loop.
  for (const auto& [key, value] : v.asDict()) pairs.push_back(Value::list({key, value}, true));
  stableSort(pairs, bound.flag(2, false), [&](const Value& pair) {
    // The pair holds the key at 0 and the value at 1; `by` was checked above, so anything but
    // "key" means "value".
    return sortKey(pair.asList()[by == "key" ? 0 : 1], caseSensitive);
  });
  return Value::list(std::move(pairs));
}

Value escapeFilter(Renderer&, Value v, CallArgs args) {
  BoundArgs("escape", std::move(args), {});
  // Text already marked safe is returned untouched, which keeps escape from being applied twice.
  if (v.isSafe()) return v;
  return Value::string(escapeHtml(v.str()), true);
}

// Unlike escape, this ignores the safe mark, so text that was escaped before is escaped once more.
Value forceEscapeFilter(Renderer&, Value v, CallArgs args) {
  BoundArgs("forceescape", std::move(args), {});
  return Value::string(escapeHtml(v.str()), true);
}

Value firstFilter(Renderer& r, Value v, CallArgs args) {
  BoundArgs("first", std::move(args), {});
  // Lists answer directly, without going through the renderer's iteration. An empty sequence gives
  // an undefined value, so a default filter after this one can still replace it.
  if (v.isList()) {
    return v.asList().empty() ? Value::undefined("No first item, sequence was empty.")
                              : v.asList().front();
  }
  const ValueList items = r.iterate(v);
  return items.empty() ? Value::undefined("No first item, sequence was empty.") : items.front();
}

Value lastFilter(Renderer& r, Value v, CallArgs args) {
  BoundArgs("last", std::move(args), {});
  // The same shortcut as in first, taken from the other end.
  if (v.isList()) {
    return v.asList().empty() ? Value::undefined("No last item, sequence was empty.")
                              : v.asList().back();
  }
  const ValueList items = r.iterate(v);
  return items.empty() ? Value::undefined("No last item, sequence was empty.") : items.back();
}

// Python's float() of a string: surrounding white space, underscores between
// digits, "inf" and "nan" are accepted.
std::optional<double> parseFloat(const std::string& s) {
  std::string t = strip(s, std::nullopt, true, true);
  std::string cleaned;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '_') {
      // "1_000" passes, while "_1", "1_" and "1__0" are refused because one neighbour of an
      // underscore is not a digit.
      const bool between = i > 0 && i + 1 < t.size() && std::isdigit(static_cast<unsigned char>(t[i - 1])) &&
                           std::isdigit(static_cast<unsigned char>(t[i + 1]));
      if (!between) return std::nullopt;
      continue;
    }
    cleaned += t[i];
  }
  if (cleaned.empty()) return std::nullopt;
  const char* begin = cleaned.data();
  const char* end = begin + cleaned.size();
  // std::from_chars accepts no leading '+', so the sign is taken off here and applied to the
  // parsed result.
  const bool negative = *begin == '-';
  if (*begin == '+' || *begin == '-') ++begin;
  // Lower-cased so that spellings such as "INF" and "NaN" match too.
  const std::string rest = toLower(std::string(begin, end));
  if (rest == "inf" || rest == "infinity") return negative ? -INFINITY : INFINITY;
  if (rest == "nan") return NAN;
  double value = 0;
  const auto result = std::from_chars(begin, end, value);
  // The whole text must be consumed, so "1.5x" gives nothing. A number outside the range of
  // double, such as 1e999, gives nothing either.
  if (result.ec != std::errc() || result.ptr != end || begin == end) return std::nullopt;
  return negative ? -value : value;
}

// Python's int() of a string in `base` (0 reads a 0b/0o/0x prefix).
std::optional<std::int64_t> parseInt(const std::string& s, std::int64_t base) {
  std::string t = strip(s, std::nullopt, true, true);
  bool negative = false;
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  if (i + 1 < t.size() && t[i] == '0') {
    // Setting bit 0x20 lower-cases an ASCII letter, so 0X, 0O and 0B are read like their
    // lower-case forms.
    const char p = static_cast<char>(t[i + 1] | 0x20);
    const std::int64_t prefixBase = p == 'b' ? 2 : p == 'o' ? 8 : p == 'x' ? 16 : 0;
    // The prefix is dropped only when it agrees with the base. "0x1f" is 31 in base 0 or 16 but
    // fails in base 10, and "0b1" in base 16 is the hex number 177.
    if (prefixBase != 0 && (base == 0 || base == prefixBase)) {
      base = prefixBase;
      i += 2;
    }
  }
  if (base == 0) base = 10;
  // std::from_chars requires a base from 2 to 36; anything else must not reach it.
  if (base < 2 || base > 36) return std::nullopt;
  std::string digits;
  for (; i < t.size(); ++i) {
    // A single underscore between characters is skipped. One that leads, trails or is followed by
    // another is kept, and then stops the parse: "1_000" is 1000, "1_" gives nothing.
    if (t[i] == '_' && !digits.empty() && i + 1 < t.size() && t[i + 1] != '_') continue;
    digits += t[i];
  }
  std::int64_t value = 0;
  const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                                      static_cast<int>(base));
  // Empty text, a number too large for int64 and trailing characters all give nothing: "12abc"
  // stops at the 'a', short of the end.
  if (digits.empty() || result.ec != std::errc() || result.ptr != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

Value floatFilter(Renderer&, Value v, CallArgs args) {
  const BoundArgs bound("float", std::move(args), {"default"});
  if (v.isUndefined()) v.raiseUndefined();
  if (v.isNumber()) return Value(v.asDouble());
  if (v.isString()) {
    if (auto parsed = parseFloat(v.asString())) return Value(*parsed);
  }
  // Unparsable text and values that are neither number nor string give the default, 0.0 unless the
  // template names one.
  return bound.get(0, Value(0.0));
}

Value intFilter(Renderer&, Value v, CallArgs args) {
  const BoundArgs bound("int", std::move(args), {"default", "base"});
  if (v.isUndefined()) v.raiseUndefined();
  if (v.isInteger()) return Value(v.asInt());
  // Converting a double outside the int64 range is undefined behaviour. The limit 9.2e18 lies just
  // under 2^63, about 9.223e18. The cast drops the fraction, so -2.7 becomes -2.
  if (v.kind() == Value::Kind::Float && std::isfinite(v.asDouble()) &&
      std::fabs(v.asDouble()) < 9.2e18) {
    return Value(static_cast<std::int64_t>(v.asDouble()));
  }
  if (v.isString()) {
    // The integer parse comes first so that large whole numbers keep every digit, which a double
    // could not promise above 2^53. Text that fails it is tried as a float, so "3.9" gives 3 and
    // "1e3" gives 1000.
    if (auto parsed = parseInt(v.asString(), bound.integer(1, 10))) return Value(*parsed);
    if (auto parsed = parseFloat(v.asString());
        parsed && std::isfinite(*parsed) && std::fabs(*parsed) < 9.2e18) {
      return Value(static_cast<std::int64_t>(*parsed));
    }
  }
  return bound.get(0, Value(std::int64_t{0}));
}

// jinja2's format: `"%s, %s"|format(a, b)` or `"%(x)s"|format(x=1)`.
Value formatFilter(Renderer&, Value v, CallArgs args) {
  if (!args.positional.empty() && !args.named.empty()) {
    throw RenderError("can't handle positional and keyword arguments at the same time");
  }
  // Named arguments become a dict for %(x)s lookups. Otherwise the positional ones become a tuple,
  // which supplies one value per conversion.
  if (!args.named.empty()) {
    DictEntries entries;
    for (auto& [name, value] : args.named) entries.emplace_back(Value::string(name), std::move(value));
    return text(percentFormat(v.str(), Value::dict(std::move(entries))));
  }
  return text(percentFormat(v.str(), Value::list(std::move(args.positional), true)));
}

Value indentFilter(Renderer&, Value v, CallArgs args) {
  const BoundArgs bound("indent", std::move(args), {"width", "first", "blank"});
  // Width is either a string used as the indentation itself or a number of spaces. integer() below
  // reads the same slot again to enforce the type; a negative number gives no indentation.
  const Value width = bound.get(0, Value(std::int64_t{4}));
  std::string indentation;
  if (width.isString()) {
    indentation = width.asString();
  } else {
    const std::int64_t n = bound.integer(0, 4);
    RenderBudget::checkTextSize(n > 0 ? static_cast<std::size_t>(n) : 0);
    indentation.assign(n > 0 ? static_cast<std::size_t>(n) : 0, ' ');
  }
  // jinja2 appends a newline before splitting so a trailing line break
  // does not produce an extra, indented empty line.
  const std::vector<std::string> lines = splitLines(v.str() + "\n", false);
  // The size is worked out and checked before out is built, because each short line can pull in a
  // whole indentation.
  std::size_t size = v.str().size() + indentation.size();
  for (const std::string& line : lines) size += line.empty() ? 1 : indentation.size() + 1;
  RenderBudget::checkTextSize(size);
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) {
      out += '\n';
      // The first line is left to the `first` flag below, and empty lines are indented only with
      // `blank`. With width 2, "a\n\nb" becomes "a\n\n  b".
      if (bound.flag(2, false) || !lines[i].empty()) out += indentation;
    }
    out += lines[i];
  }
  if (bound.flag(1, false)) out = indentation + out;
  return Value::string(std::move(out), v.isSafe());
}

Value itemsFilter(Renderer&, Value v, CallArgs args) {
  BoundArgs("items", std::move(args), {});
  // An undefined mapping gives no pairs, so a loop over it runs zero times instead of failing.
  if (v.isUndefined()) return Value::list({});
  if (!v.isDict()) throw RenderError("Can only get item pairs from a mapping.");
  ValueList pairs;
  for (const auto& [key, value] : v.asDict()) pairs.push_back(Value::list({key, value}, true));
  return Value::list(std::move(pairs));
}

Value joinFilter(Renderer& r, Value v, CallArgs args) {
  const BoundArgs bound("join", std::move(args), {"d", "attribute"});
  const std::string separator = bound.get(0, text("")).str();
  ValueList items = r.iterate(v);
  // The empty case is separate because items.size() - 1 would wrap round. Three items of two bytes
  // joined by ", " need 2 * 2 + 6 = 10 bytes.
  std::size_t size = items.empty() ? 0 : separator.size() * (items.size() - 1);
  std::vector<std::string> parts;
  parts.reserve(items.size());
  for (Value& item : items) {
    // With an attribute given, the looked-up value is joined in place of the item.
    if (bound.has(1)) item = attributeOf(r, item, bound.get(1));
    parts.push_back(item.str());
    size += parts.back().size();
    // Checked inside the loop, so an oversized join stops before the remaining items are turned
    // into text.
    RenderBudget::checkTextSize(size);
  }
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return text(std::move(out));
}

Value lengthFilter(Renderer&, Value v, CallArgs args) {
  BoundArgs("length", std::move(args), {});
  switch (v.kind()) {
    case Value::Kind::Undefined: return Value(std::int64_t{0});
    case Value::Kind::String:
      // Length counts code points and not bytes, so a two-byte letter counts as one.
      return Value(static_cast<std::int64_t>(codePointCount(v.asString())));
    case Value::Kind::List: return Value(static_cast<std::int64_t>(v.asList().size()));
    case Value::Kind::Dict: return Value(static_cast<std::int64_t>(v.asDict().size()));
    default:
      // The loop variable is the one kind of object with a length here; it reports it through its
      // own attribute.
      if (v.isObject() && dynamic_cast<const LoopContext*>(v.asObject().get()) != nullptr) {
        return v.asObject()->attribute("length");
      }
      throw RenderError("object of type '" + v.typeName() + "' has no len()");
  }
}

Value listFilter(Renderer& r, Value v, CallArgs args) {
  BoundArgs("list", std::move(args), {});
  return Value::list(r.iterate(v));
}

// The mapping is a template argument, so lower, upper and title each become a plain function that
// fits FilterFunction and can stand in the table.
template <std::string (*Map)(std::string_view)>
Value caseFilter(Renderer&, Value v, CallArgs args) {
  BoundArgs("filter", std::move(args), {});
  return text(Map(v.str()));
}

// jinja2's title filter: upper-case the first letter after the start, white
// space, '-', '(', '{', '[' or '<', lower-case the rest.
std::string titleWords(std::string_view s) {
  std::string out;
  // Starts true so that the first character is upper-cased. "foo-bar (baz)" becomes "Foo-Bar
  // (Baz)", while the letter after an apostrophe, as in "it's", stays lower-case.
  bool wordStart = true;
  for (char32_t c : decodeUtf8(s)) {
    std::string one;
    appendUtf8(one, c);
    out += wordStart ? toUpper(one) : toLower(one);
    wordStart = isPythonSpace(c) || c == '-' || c == '(' || c == '{' || c == '[' || c == '<';
  }
  return out;
}

Value mapFilter(Renderer& r, Value v, CallArgs args) {
  // jinja2 maps lazily: a false value (None, 0, '') gives nothing.
  ValueList items = v.truthy() ? r.iterate(v) : ValueList{};
  // Two forms share this filter: map(attribute="x") looks up an attribute, map("upper") applies a
  // filter. The first is chosen only when there are no positional arguments.
  const auto attribute = std::find_if(args.named.begin(), args.named.end(),
                                      [](const auto& e) { return e.first == "attribute"; });
  if (args.positional.empty() && attribute != args.named.end()) {
    const BoundArgs bound("map", std::move(args), {"attribute", "default"});
    for (Value& item : items) {
      item = attributeOf(r, item, bound.get(0));
      // The default replaces only an undefined result; a found None or empty string is kept.
      if (item.isUndefined() && bound.has(1)) item = bound.get(1);
    }
    return Value::list(std::move(items));
  }
  // Comes before the argument checks, so an empty input gives an empty list even when no filter
  // name was passed.
  if (items.empty()) return Value::list({});
  if (args.positional.empty()) throw RenderError("map requires a filter argument");
  const Value name = args.positional.front();
  if (!name.isString()) throw RenderError("map expects a filter name");
  // The name is taken off the front, and what remains goes to the named filter. args is not moved
  // in the loop because each item needs the same arguments.
  args.positional.erase(args.positional.begin());
  for (Value& item : items) item = r.filter(name.asString(), item, args);
  return Value::list(std::move(items));
}

// One body serves max and min; Max only selects the direction of the comparison and the name used
// in errors.
template <bool Max>
Value extremeFilter(Renderer& r, Value v, CallArgs args) {
  const BoundArgs bound(Max ? "max" : "min", std::move(args), {"case_sensitive", "attribute"});
  const ValueList items = r.iterate(v);
  if (items.empty()) return Value::undefined("No aggregated item, sequence was empty.");
  const auto key = [&](const Value& item) {
    return sortKey(bound.has(1) ? attributeOf(r, item, bound.get(1)) : item, bound.flag(0, false));
  };
  // best points into items, which is const and lives until the return has copied the value.
  const Value* best = &items.front();
  Value bestKey = key(*best);
  for (const Value& item : items) {
    Value k = key(item);
    // The comparison is strict, so the first of several equal keys wins: "b" and "B" tie without
    // case sensitivity, and the earlier one is returned in its original spelling.
    if (Max ? lessThan(bestKey, k) : lessThan(k, bestKey)) {
      best = &item;
      bestKey = std::move(k);
    }
  }
  return *best;
}

// select/reject (`Attribute` false) and selectattr/rejectattr (true).
template <bool Keep, bool Attribute>
Value selectFilter(Renderer& r, Value v, CallArgs args) {
  ValueList items = v.truthy() ? r.iterate(v) : ValueList{};
  Value attribute;
  // Positional arguments are taken from the front in order: the attribute, the test name, then the
  // test's own arguments. selectattr("role", "equalto", "user") runs the test equalto on each
  // item's role with "user" as the remaining argument.
  if (Attribute) {
    if (args.positional.empty()) throw RenderError("Missing parameter for attribute name");
    attribute = args.positional.front();
    args.positional.erase(args.positional.begin());
  }
  std::optional<std::string> test;
  if (!args.positional.empty()) {
    if (!args.positional.front().isString()) throw RenderError("the test name must be a string");
    test = args.positional.front().asString();
    args.positional.erase(args.positional.begin());
  }
  ValueList kept;
  for (const Value& item : items) {
    const Value subject = Attribute ? attributeOf(r, item, attribute) : item;
    // Without a test name, the truthiness of the subject decides.
    const bool passes = test ? r.test(*test, subject, args) : subject.truthy();
    // Keep is false for the reject forms. The whole item is kept, even when only its attribute was
    // tested.
    if (passes == Keep) kept.push_back(item);
  }
  return Value::list(std::move(kept));
}

Value replaceFilter(Renderer&, Value v, CallArgs args) {
  const BoundArgs bound("replace", std::move(args), {"old", "new", "count"});
  const std::string s = v.str();
  const std::string old = bound.get(0).str();
  const std::string replacement = bound.get(1).str();
  const std::int64_t count = bound.integer(2, -1);
  const std::size_t occurrences = countOccurrences(s, old);
  // A negative count means no limit. Otherwise no more than the occurrences present can be
  // replaced, which keeps the size estimate exact.
  const std::size_t replaced =
      count < 0 ? occurrences : std::min(occurrences, static_cast<std::size_t>(count));
  // Only growth needs a check, and the unsigned subtraction would wrap if the replacement were
  // shorter. Replacing "a" by "bcd" in "aaa" needs 3 + 3 * 2 = 9 bytes.
  if (replacement.size() > old.size()) {
    RenderBudget::checkTextSize(s.size() + replaced * (replacement.size() - old.size()));
  }
  return text(replace(s, old, replacement, count));
}

Value reverseFilter(Renderer& r, Value v, CallArgs args) {
  BoundArgs("reverse", std::move(args), {});
  if (v.isString()) {
    // Reversed by code point, because reversing the bytes would break multi-byte characters. A
    // string comes back as a string, other input as a list.
    std::u32string cps = decodeUtf8(v.asString());
    std::reverse(cps.begin(), cps.end());
    return text(encodeUtf8(cps));
  }
  ValueList items = r.iterate(v);
  std::reverse(items.begin(), items.end());
  return Value::list(std::move(items));
}

// Python's round(x, n) for a float: round half to even on the exact binary
// value, which is what printf's correctly rounded conversion gives.
double roundCommon(double x, std::int64_t precision) {
  // Infinities and NaN have no digits to round and are returned unchanged.
  if (!std::isfinite(x)) return x;
  if (precision > 300) return x;
  // A negative precision rounds to the left of the decimal point: 1250.0 at -2 is 12.5 in
  // hundreds, which rounds to the even 12 and gives 1200.0.
  if (precision < 0) {
    const double scale = std::pow(10.0, static_cast<double>(-precision));
    return std::nearbyint(x / scale) * scale;
  }
  char buffer[512];
  // Going through decimal text avoids the error of scaling by a power of ten: 2.675 is stored
  // slightly below that value, so two places give 2.67.
  std::snprintf(buffer, sizeof buffer, "%.*f", static_cast<int>(precision), x);
  return std::strtod(buffer, nullptr);
}

Value roundFilter(Renderer&, Value v, CallArgs args) {
  const BoundArgs bound("round", std::move(args), {"precision", "method"});
  const std::int64_t precision = bound.integer(0, 0);
  const std::string method = bound.string(1).value_or("common");
  if (v.isUndefined()) v.raiseUndefined();
  if (!v.isNumber()) throw RenderError("round() needs a number, not " + v.typeName());
  if (method == "common") {
    if (v.isInteger()) return Value(v.asInt());
    return Value(roundCommon(v.asDouble(), precision));
  }
  if (method != "ceil" && method != "floor") {
    throw RenderError("method must be common, ceil or floor");
  }
  // ceil and floor work on the scaled value: 2.341 at precision 2 becomes 234.1, ceil gives 235,
  // and the result is 2.35. The result is a float even for an integer input.
  const double scale = std::pow(10.0, static_cast<double>(precision));
  const double scaled = v.asDouble() * scale;
  return Value((method == "ceil" ? std::ceil(scaled) : std::floor(scaled)) / scale);
}

Value safeFilter(Renderer&, Value v, CallArgs args) {
  BoundArgs("safe", std::move(args), {});
  // Only the mark changes, not the text; escape and string concatenation then leave this text
  // unescaped.
  return Value::string(v.str(), true);
}

Value sortFilter(Renderer& r, Value v, CallArgs args) {
  const BoundArgs bound("sort", std::move(args), {"reverse", "case_sensitive", "attribute"});
  ValueList items = r.iterate(v);
  // The indices follow the parameter list above, where `reverse` comes first, so sort(true) sorts
  // in descending order.
  stableSort(items, bound.flag(0, false), [&](const Value& item) {
    return sortKey(bound.has(2) ? attributeOf(r, item, bound.get(2)) : item, bound.flag(1, false));
  });
  return Value::list(std::move(items));
}

Value stringFilter(Renderer&, Value v, CallArgs args) {
  BoundArgs("string", std::move(args), {});
  // A string is returned as it is, so a safe mark survives the filter.
  return v.isString() ? v : text(v.str());
}

Value sumFilter(Renderer& r, Value v, CallArgs args) {
  const BoundArgs bound("sum", std::move(args), {"attribute", "start"});
  // An empty input returns the start value unchanged.
  Value total = bound.get(1, Value(std::int64_t{0}));
  for (const Value& raw : r.iterate(v)) {
    const Value item = bound.has(0) ? attributeOf(r, raw, bound.get(0)) : raw;
    if (item.isUndefined()) item.raiseUndefined();
    if (!item.isNumber() || !total.isNumber()) {
      throw RenderError("unsupported operand type(s) for +: '" + total.typeName() + "' and '" +
                        item.typeName() + "'");
    }
    std::int64_t sum = 0;
    // The total stays an integer while both sides are integers and the sum fits. On overflow, or
    // with a float, it continues as a double and stays one from then on.
    if (total.isInteger() && item.isInteger() &&
        !__builtin_add_overflow(total.asInt(), item.asInt(), &sum)) {
      total = Value(sum);
    } else {
      total = Value(total.asDouble() + item.asDouble());
    }
  }
  return total;
}

// Hugging Face's tojson: json.dumps(value, ensure_ascii=False, indent=...,
// separators=..., sort_keys=...) with no HTML escaping.
Value tojsonFilter(Renderer&, Value v, CallArgs args) {
  const BoundArgs bound("tojson", std::move(args),
                        {"ensure_ascii", "indent", "separators", "sort_keys"});
  JsonStyle style;
  style.ensureAscii = bound.flag(0, false);
  style.sortKeys = bound.flag(3, false);
  const Value indent = bound.get(1, Value::none());
  if (indent.isString()) {
    style.indented = true;
    style.indent = indent.asString();
  } else if (!indent.isNone()) {
    const std::int64_t n = bound.integer(1, 0);
    RenderBudget::checkTextSize(n > 0 ? static_cast<std::size_t>(n) : 0);
    // Zero or a negative number still turns indentation on: each element gets its own line, with
    // nothing in front of it.
    style.indented = true;
    style.indent.assign(n > 0 ? static_cast<std::size_t>(n) : 0, ' ');
  }
  // With indentation, json.dumps ends a line with a bare comma. This must come before the
  // separators are read, since an explicit pair overrides it.
  if (style.indented) style.itemSeparator = ",";
  const Value separators = bound.get(2, Value::none());
  if (!separators.isNone()) {
    // Either a list or a tuple is accepted, as long as it holds exactly two strings: the item
    // separator, then the key separator.
    if (!separators.isList() || separators.asList().size() != 2 ||
        !separators.asList()[0].isString() || !separators.asList()[1].isString()) {
      throw RenderError("tojson separators must be a pair of strings");
    }
    style.itemSeparator = separators.asList()[0].asString();
    style.keySeparator = separators.asList()[1].asString();
  }
  return text(toJson(v, style));
}

Value trimFilter(Renderer&, Value v, CallArgs args) {
  const BoundArgs bound("trim", std::move(args), {"chars"});
  // Without `chars`, or with None, string() gives nothing and strip() falls back to its default
  // set.
  return text(strip(v.str(), bound.string(0), true, true));
}

Value uniqueFilter(Renderer& r, Value v, CallArgs args) {
  const BoundArgs bound("unique", std::move(args), {"case_sensitive", "attribute"});
  ValueList seen;
  ValueList out;
  for (const Value& item : r.iterate(v)) {
    // Items are compared by key but returned whole, so "A" and "a" count as one and the first
    // spelling is kept.
    Value key =
        sortKey(bound.has(1) ? attributeOf(r, item, bound.get(1)) : item, bound.flag(0, false));
    // Keys are held to Python's rule for set members, which refuses lists and dicts but takes
    // tuples.
    if ((key.isList() && !key.isTuple()) || key.isDict()) {
      throw RenderError("unhashable type: '" + key.typeName() + "'");
    }
    // Each item is compared with the keys seen so far, so that many iterations are charged before
    // the search.
    RenderBudget::chargeIterations(seen.size());
    if (std::none_of(seen.begin(), seen.end(), [&](const Value& s) { return equals(s, key); })) {
      seen.push_back(std::move(key));
      out.push_back(item);
    }
  }
  return Value::list(std::move(out));
}

const std::unordered_map<std::string_view, FilterFunction>& filters() {
  // Built on the first call and shared afterwards. The keys are views of string literals, so they
  // stay valid for the life of the program. Aliases such as d and default point to the same
  // function.
  static const std::unordered_map<std::string_view, FilterFunction> table = {
      {"abs", absFilter},
      {"attr", attrFilter},
      {"capitalize", capitalizeFilter},
      {"center", centerFilter},
      {"count", lengthFilter},
      {"d", defaultFilter},
      {"default", defaultFilter},
      {"dictsort", dictsortFilter},
      {"e", escapeFilter},
      {"escape", escapeFilter},
      {"first", firstFilter},
      {"float", floatFilter},
      {"forceescape", forceEscapeFilter},
      {"format", formatFilter},
      {"indent", indentFilter},
      {"int", intFilter},
      {"items", itemsFilter},
      {"join", joinFilter},
      {"last", lastFilter},
      {"length", lengthFilter},
      {"list", listFilter},
      {"lower", caseFilter<toLower>},
      {"map", mapFilter},
      {"max", extremeFilter<true>},
      {"min", extremeFilter<false>},
      {"reject", selectFilter<false, false>},
      {"rejectattr", selectFilter<false, true>},
      {"replace", replaceFilter},
      {"reverse", reverseFilter},
      {"round", roundFilter},
      {"safe", safeFilter},
      {"select", selectFilter<true, false>},
      {"selectattr", selectFilter<true, true>},
      {"sort", sortFilter},
      {"string", stringFilter},
      {"sum", sumFilter},
      {"title", caseFilter<titleWords>},
      {"tojson", tojsonFilter},
      {"trim", trimFilter},
      {"unique", uniqueFilter},
      {"upper", caseFilter<toUpper>},
  };
  return table;
}

}  // namespace

FilterFunction findFilter(std::string_view name) {
  const auto it = filters().find(name);
  return it == filters().end() ? nullptr : it->second;
}

}  // namespace tovrin::lm::jinja
