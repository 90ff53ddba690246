/*
 * Builds, reads, prints, compares and serialises the values a template works with. Strings, lists
 * and dicts hold shared constant data, so copying a value copies a pointer and no one can change
 * the contents under another holder. The factories charge the render budget, and those for lists
 * and dicts refuse nesting that is too deep, which the recursive walks for printing, comparing and
 * JSON depend on. fromJson() brings data in and toJson() writes it out. The last methods are the
 * defaults objects inherit when they do not override them.
 */
#include "template/Value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "template/PythonString.h"
#include "template/RenderBudget.h"
#include "template/RenderError.h"

namespace tovrin::lm::jinja {
namespace {

// Containers may nest this deep. Printing, comparing and serialising walk
// values recursively, so a template that wraps a list in itself in a loop
// must not be able to exhaust the stack.
constexpr std::size_t kMaxValueDepth = 512;

// Dicts with more entries than this keep an index of their string keys.
constexpr std::size_t kIndexedDictSize = 16;

void checkDepth(std::size_t depth) {
  if (depth > kMaxValueDepth) {
    throw RenderError("values nest deeper than " + std::to_string(kMaxValueDepth) + " levels");
  }
}

// Printing and serialising check the size as they go: a short list can
// hold the same long string many times.
std::string reprSequence(const ValueList& items, bool tuple) {
  std::string out(1, tuple ? '(' : '[');
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += items[i].repr();
    RenderBudget::checkTextSize(out.size());
  }
  // Python marks a tuple of one item with a trailing comma: (1,) and not (1).
  if (tuple && items.size() == 1) out += ',';
  out += tuple ? ')' : ']';
  return out;
}

std::string reprDict(const DictEntries& entries) {
  std::string out = "{";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += ", ";
    out += entries[i].first.repr();
    out += ": ";
    out += entries[i].second.repr();
    RenderBudget::checkTextSize(out.size());
  }
  return out + "}";
}

void appendJsonString(std::string& out, std::string_view text, bool ensureAscii) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto hex4 = [&](char32_t unit) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
  };
  out += '"';
  for (char32_t c : decodeUtf8(text)) {
    switch (c) {
      // `continue` applies to the for loop, so an escaped character skips the general handling
      // below.
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    // Control characters are escaped in either mode because JSON forbids them raw in strings;
    // everything from 0x7F up only when ASCII output is asked for.
    if (c < 0x20 || (ensureAscii && c >= 0x7F && c < 0x10000)) {
      hex4(c);
    } else if (ensureAscii && c >= 0x10000) {
      const char32_t v = c - 0x10000;
      hex4(0xD800 + (v >> 10));
      hex4(0xDC00 + (v & 0x3FF));
    } else {
      appendUtf8(out, c);
    }
  }
  out += '"';
}

std::string jsonNumber(const Value& value) {
  if (value.kind() == Value::Kind::Float) {
    const double d = value.asDouble();
    // These three spellings are what Python's json.dumps writes, though standard JSON has no such
    // numbers. They are handled here because formatFloat() would give Python's `nan` and `inf`.
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
    return formatFloat(d);
  }
  return std::to_string(value.asInt());
}

// JSON keys are strings, so other simple keys are turned into text as Python does: None becomes
// null and 1 becomes 1, both quoted by the caller. The keys 1 and "1" thus come out alike, and
// both entries are written.
std::string jsonKey(const Value& key) {
  switch (key.kind()) {
    case Value::Kind::String: return key.asString();
    case Value::Kind::Bool: return key.asBool() ? "true" : "false";
    case Value::Kind::None: return "null";
    case Value::Kind::Int:
    case Value::Kind::Float: return jsonNumber(key);
    default:
      throw RenderError("keys must be str, int, float, bool or None, not " + key.typeName());
  }
}

// `level` is the number of containers around this value. Children are indented one step further
// than the closing bracket, which returns to `level`.
void appendJson(std::string& out, const Value& value, const JsonStyle& style, std::size_t level) {
  const auto newline = [&](std::size_t depth) {
    // Checked before writing, since the indentation alone can be large: depth 3 with an indent of
    // 4 characters adds 13 bytes, counting the line break.
    RenderBudget::checkTextSize(out.size() + 1 + depth * style.indent.size());
    out += '\n';
    for (std::size_t i = 0; i < depth; ++i) out += style.indent;
  };
  switch (value.kind()) {
    case Value::Kind::None: out += "null"; return;
    case Value::Kind::Bool: out += value.asBool() ? "true" : "false"; return;
    case Value::Kind::Int:
    case Value::Kind::Float: out += jsonNumber(value); return;
    case Value::Kind::String: appendJsonString(out, value.asString(), style.ensureAscii); return;
    case Value::Kind::List: {
      const ValueList& items = value.asList();
      // Empty containers stay on one line even in indented style.
      if (items.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += style.itemSeparator;
        if (style.indented) newline(level + 1);
        appendJson(out, items[i], style, level + 1);
        RenderBudget::checkTextSize(out.size());
      }
      if (style.indented) newline(level);
      out += ']';
      return;
    }
    case Value::Kind::Dict: {
      // A copy, because sorting must not reorder the shared entries other values may be using. The
      // values inside are copied as pointers, not as whole trees.
      DictEntries entries = value.asDict();
      if (entries.empty()) {
        out += "{}";
        return;
      }
      if (style.sortKeys) {
        // Sorts by the original keys and not by their JSON text, so the integer keys 2 and 10 keep
        // their numeric order.
        std::stable_sort(entries.begin(), entries.end(),
                         [](const auto& a, const auto& b) { return lessThan(a.first, b.first); });
      }
      out += '{';
      for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) out += style.itemSeparator;
        if (style.indented) newline(level + 1);
        appendJsonString(out, jsonKey(entries[i].first), style.ensureAscii);
        out += style.keySeparator;
        appendJson(out, entries[i].second, style, level + 1);
        // Checked after each entry, so output that grows through repeated large values stops
        // early.
        RenderBudget::checkTextSize(out.size());
      }
      if (style.indented) newline(level);
      out += '}';
      return;
    }
    case Value::Kind::Undefined:
    case Value::Kind::Object:
      throw RenderError("Object of type " + value.typeName() + " is not JSON serializable");
  }
}

Value fromJsonAt(const nlohmann::json& json, std::size_t depth) {
  // Checked on the way down. Value::list() and Value::dict() check too, but only once the children
  // are built, which would be too late to protect the stack from deeply nested input.
  checkDepth(depth);
  switch (json.type()) {
    case nlohmann::json::value_t::null: return Value::none();
    case nlohmann::json::value_t::boolean: return Value(json.get<bool>());
    case nlohmann::json::value_t::number_integer: return Value(json.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: {
      const auto u = json.get<std::uint64_t>();
      // Integers are held as signed 64-bit. A larger one becomes a double and may lose its last
      // digits: 9223372036854775807 stays exact, one more does not stay an integer.
      if (u <= static_cast<std::uint64_t>(INT64_MAX)) return Value(static_cast<std::int64_t>(u));
      return Value(static_cast<double>(u));
    }
    case nlohmann::json::value_t::number_float: return Value(json.get<double>());
    case nlohmann::json::value_t::string: return Value::string(json.get<std::string>());
    case nlohmann::json::value_t::array: {
      ValueList items;
      items.reserve(json.size());
      for (const auto& item : json) items.push_back(fromJsonAt(item, depth + 1));
      return Value::list(std::move(items));
    }
    case nlohmann::json::value_t::object: {
      DictEntries entries;
      entries.reserve(json.size());
      for (const auto& [key, item] : json.items()) {
        entries.emplace_back(Value::string(key), fromJsonAt(item, depth + 1));
      }
      return Value::dict(std::move(entries));
    }
    // Covers the library's kinds that have no counterpart here, such as binary data.
    default: return Value::none();
  }
}

}  // namespace

// A default value is undefined without a message; raiseUndefined() then uses a general text.
Value::Value() : data_(UndefinedData{}) {}
Value::Value(bool value) : data_(value) {}
Value::Value(std::int64_t value) : data_(value) {}
Value::Value(double value) : data_(value) {}

Value Value::undefined(std::string message) {
  Value v;
  v.data_ = UndefinedData{std::make_shared<const std::string>(std::move(message))};
  return v;
}

Value Value::none() {
  Value v;
  v.data_ = NoneData{};
  return v;
}

Value Value::string(std::string text, bool safe) {
  // Must come before the move, after which the size of `text` can no longer be relied on.
  RenderBudget::chargeText(text.size());
  Value v;
  v.data_ = StringData{std::make_shared<const std::string>(std::move(text)), safe};
  return v;
}

Value Value::list(ValueList items, bool tuple) {
  RenderBudget::chargeIterations(items.size());
  std::size_t depth = 0;
  // Each item already stores its own depth, so one pass over the direct items is enough. In [1,
  // [2]] the inner list has depth 1 and the outer one 2.
  for (const Value& item : items) depth = std::max(depth, item.depth());
  checkDepth(depth + 1);
  Value v;
  v.data_ = ListData{std::make_shared<const ValueList>(std::move(items)), tuple, depth + 1};
  return v;
}

Value Value::dict(DictEntries entries) {
  RenderBudget::chargeIterations(entries.size());
  std::size_t depth = 0;
  // Keys count as well, since a tuple used as a key can nest.
  for (const auto& [key, item] : entries) depth = std::max({depth, key.depth(), item.depth()});
  checkDepth(depth + 1);
  auto shared = std::make_shared<const DictEntries>(std::move(entries));
  std::shared_ptr<std::unordered_map<std::string_view, std::size_t>> index;
  // A dict of 16 entries is searched one by one; from 17 on it gets an index. The index holds
  // views into the key strings, which stay valid because the entries are constant and kept alive
  // by the same data.
  if (shared->size() > kIndexedDictSize) {
    index = std::make_shared<std::unordered_map<std::string_view, std::size_t>>();
    for (std::size_t i = 0; i < shared->size(); ++i) {
      const Value& key = (*shared)[i].first;
      // emplace() keeps the first position of a repeated key, which is also what the search
      // without an index finds. Other kinds of key are left out, so looking them up takes a scan.
      if (key.isString()) index->emplace(key.asString(), i);
    }
  }
  Value v;
  v.data_ = DictData{std::move(shared), depth + 1, std::move(index)};
  return v;
}

// Scalars and objects count as 0, so a flat list has depth 1.
std::size_t Value::depth() const {
  if (const auto* list = std::get_if<ListData>(&data_)) return list->depth;
  if (const auto* dict = std::get_if<DictData>(&data_)) return dict->depth;
  return 0;
}

Value Value::object(std::shared_ptr<Object> object) {
  Value v;
  v.data_ = std::move(object);
  return v;
}

Value Value::fromJson(const nlohmann::json& json) { return fromJsonAt(json, 0); }

// Depends on Kind listing its members in the same order as the alternatives of data_; changing one
// order without the other would mislabel values.
Value::Kind Value::kind() const { return static_cast<Kind>(data_.index()); }

bool Value::asBool() const { return std::get<bool>(data_); }

std::int64_t Value::asInt() const {
  // A bool reads as 1 or 0, as in Python. A float is not converted: std::get throws for it.
  if (const bool* b = std::get_if<bool>(&data_)) return *b ? 1 : 0;
  return std::get<std::int64_t>(data_);
}

double Value::asDouble() const {
  if (const double* d = std::get_if<double>(&data_)) return *d;
  // Goes through asInt(), so bools convert too. Integers beyond 2^53 may be rounded.
  return static_cast<double>(asInt());
}

const std::string& Value::asString() const { return *std::get<StringData>(data_).text; }
// The kind is tested first because std::get throws on any other alternative; isTuple() does the
// same.
bool Value::isSafe() const { return isString() && std::get<StringData>(data_).safe; }
const ValueList& Value::asList() const { return *std::get<ListData>(data_).items; }
bool Value::isTuple() const { return isList() && std::get<ListData>(data_).tuple; }
const DictEntries& Value::asDict() const { return *std::get<DictData>(data_).entries; }
const std::shared_ptr<Object>& Value::asObject() const {
  return std::get<std::shared_ptr<Object>>(data_);
}

void Value::raiseUndefined() const {
  // The value must be undefined, or std::get throws a variant error in place of the template
  // error.
  const auto& message = std::get<UndefinedData>(data_).message;
  throw RenderError(message ? *message : "undefined value");
}

bool Value::truthy() const {
  switch (kind()) {
    // Undefined counts as false without raising, so a template can write `if x` for a variable
    // that may not exist.
    case Kind::Undefined:
    case Kind::None: return false;
    case Kind::Bool: return asBool();
    case Kind::Int: return asInt() != 0;
    case Kind::Float: return asDouble() != 0.0;
    case Kind::String: return !asString().empty();
    case Kind::List: return !asList().empty();
    case Kind::Dict: return !asDict().empty();
    case Kind::Object: return true;
  }
  return false;
}

std::string Value::str() const {
  switch (kind()) {
    // Undefined prints as nothing, while repr() names it.
    case Kind::Undefined: return {};
    case Kind::None: return "None";
    case Kind::Bool: return asBool() ? "True" : "False";
    case Kind::Int: return std::to_string(asInt());
    case Kind::Float: return formatFloat(asDouble());
    case Kind::String: return asString();
    // str() leaves lists, dicts and objects to repr(), and repr() leaves None, bools and numbers
    // to str(). The two defaults must not cover the same kind, or they would call each other
    // without end.
    default: return repr();
  }
}

std::string Value::repr() const {
  switch (kind()) {
    case Kind::Undefined: return "Undefined";
    case Kind::String:
      // Strings marked safe show as jinja2's Markup type, matching typeName().
      return isSafe() ? "Markup(" + pythonRepr(asString()) + ")" : pythonRepr(asString());
    case Kind::List: return reprSequence(asList(), isTuple());
    case Kind::Dict: return reprDict(asDict());
    case Kind::Object: return asObject()->repr();
    default: return str();
  }
}

std::string Value::typeName() const {
  switch (kind()) {
    case Kind::Undefined: return "Undefined";
    case Kind::None: return "NoneType";
    case Kind::Bool: return "bool";
    case Kind::Int: return "int";
    case Kind::Float: return "float";
    case Kind::String: return isSafe() ? "Markup" : "str";
    case Kind::List: return isTuple() ? "tuple" : "list";
    case Kind::Dict: return "dict";
    case Kind::Object: return asObject()->typeName();
  }
  return {};
}

std::string Value::describe() const { return isNone() ? "None" : typeName() + " object"; }

// The value must be a dict. A string key takes the faster path; others are compared with equals(),
// so 1 finds an entry stored under 1.0, as in Python. The returned pointer lasts as long as the
// dict's entries do.
const Value* Value::find(const Value& key) const {
  if (key.isString()) return find(key.asString());
  for (const auto& [k, v] : asDict()) {
    if (equals(k, key)) return &v;
  }
  return nullptr;
}

const Value* Value::find(std::string_view key) const {
  const DictData& dict = std::get<DictData>(data_);
  if (dict.index) {
    const auto it = dict.index->find(key);
    // The index holds all string keys of the dict, so a miss is final and needs no scan.
    return it == dict.index->end() ? nullptr : &(*dict.entries)[it->second].second;
  }
  for (const auto& [k, v] : *dict.entries) {
    if (k.isString() && k.asString() == key) return &v;
  }
  return nullptr;
}

// Stands in for Python's `is`. Containers are compared by the address of their shared data: copies
// of one list are the same, two lists built separately with equal items are not. Scalars and
// strings go by value, and undefined is not even the same as itself.
bool Value::sameAs(const Value& other) const {
  if (kind() != other.kind()) return false;
  switch (kind()) {
    case Kind::List: return &asList() == &other.asList();
    case Kind::Dict: return &asDict() == &other.asDict();
    case Kind::Object: return asObject() == other.asObject();
    case Kind::Undefined: return false;
    default: return equals(*this, other);
  }
}

bool equals(const Value& a, const Value& b) {
  using Kind = Value::Kind;
  if (a.isNumber() && b.isNumber()) {
    // Two integers are compared as integers, because as doubles 2^53 and 2^53 + 1 would look
    // equal. Mixed numbers are compared as doubles, so 1 equals 1.0.
    if (a.isInteger() && b.isInteger()) return a.asInt() == b.asInt();
    return a.asDouble() == b.asDouble();
  }
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::Undefined:
    case Kind::None: return true;
    case Kind::String:
      // Charged just for equal lengths, since strings of different length are told apart without
      // reading their text.
      if (a.asString().size() == b.asString().size()) RenderBudget::chargeText(a.asString().size());
      return a.asString() == b.asString();
    case Kind::List: {
      // As in Python, (1, 2) and [1, 2] are not equal.
      if (a.isTuple() != b.isTuple() || a.asList().size() != b.asList().size()) return false;
      RenderBudget::chargeIterations(a.asList().size());
      return std::equal(a.asList().begin(), a.asList().end(), b.asList().begin(),
                        [](const Value& x, const Value& y) { return equals(x, y); });
    }
    case Kind::Dict: {
      if (a.asDict().size() != b.asDict().size()) return false;
      RenderBudget::chargeIterations(a.asDict().size());
      // Order does not matter: with equal sizes it is enough that each entry of `a` has an equal
      // value under the same key in `b`.
      return std::all_of(a.asDict().begin(), a.asDict().end(), [&](const auto& entry) {
        const Value* other = b.find(entry.first);
        return other != nullptr && equals(entry.second, *other);
      });
    }
    case Kind::Object: return a.asObject() == b.asObject();
    default: return false;
  }
}

// `op` must be one of <, <=, > and >=; the helper treats whatever is not one of the first three as
// >=.
bool compare(const Value& a, const Value& b, std::string_view op) {
  const auto apply = [op](const auto& x, const auto& y) {
    if (op == "<") return x < y;
    if (op == "<=") return x <= y;
    if (op == ">") return x > y;
    return x >= y;
  };
  if (a.isNumber() && b.isNumber()) {
    // Kept in integers for the same reason as in equals(): large neighbours would merge as
    // doubles.
    if (a.isInteger() && b.isInteger()) return apply(a.asInt(), b.asInt());
    return apply(a.asDouble(), b.asDouble());
  }
  if (a.isString() && b.isString()) {
    // The shorter length bounds how many characters a comparison can read.
    RenderBudget::chargeText(std::min(a.asString().size(), b.asString().size()));
    return apply(a.asString(), b.asString());
  }
  if (a.isList() && b.isList() && a.isTuple() == b.isTuple()) {
    // Python compares sequences at their first difference, else by length.
    const ValueList& x = a.asList();
    const ValueList& y = b.asList();
    // [1, 5] < [1, 7, 0] is decided by 5 and 7; [1, 2] < [1, 2, 0] by the lengths 2 and 3. Equal
    // items are passed over without being ordered, so [None, 1] < [None, 2] works although None
    // itself has no order.
    for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
      if (!equals(x[i], y[i])) return compare(x[i], y[i], op);
    }
    return apply(x.size(), y.size());
  }
  // An undefined operand reports its own message, which says what was missing, ahead of the
  // general type error.
  if (a.isUndefined()) a.raiseUndefined();
  if (b.isUndefined()) b.raiseUndefined();
  throw RenderError("'" + std::string(op) + "' not supported between instances of '" +
                    a.typeName() + "' and '" + b.typeName() + "'");
}

// Writes a float the way Python's repr() does: the shortest digits that read back as the same
// value, and at least `.0` in plain notation.
std::string formatFloat(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buffer[64];
  // Without a precision argument, to_chars produces the shortest text that reads back exactly.
  // That is at most 24 characters for a double, so the buffer suffices and the result needs no
  // error check.
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  // text is "[-]d[.ddd]e±XX": collect the significant digits and the exponent.
  const bool negative = text.front() == '-';
  const std::size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(negative ? 1 : 0, e - (negative ? 1 : 0))) {
    if (c != '.') digits += c;
  }
  // atoi accepts the sign, so "+05" gives 5 and "-05" gives -5.
  const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // Python writes the point after `point` digits and switches to exponent
  // notation outside 1e-4 <= |value| < 1e16.
  const int point = exponent + 1;
  std::string out = negative ? "-" : "";
  // 1e16 has exponent 16 and point 17, so it prints as 1e+16; 1e-5 has point -4 and prints as
  // 1e-05. 0.0001 has point -3 and stays in plain notation.
  if (point <= -4 || point > 16) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    const int shown = point - 1;
    out += shown < 0 ? "e-" : "e+";
    const std::string magnitude = std::to_string(std::abs(shown));
    // Python shows at least two exponent digits, hence the padding.
    out += (magnitude.size() < 2 ? "0" : "") + magnitude;
  } else if (point <= 0) {
    // For 0.0001 the point is -3, so three zeros go between "0." and the digit 1.
    out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) < digits.size()) {
    // The point falls inside the digits: 12.5 has digits 125 and point 2.
    out += digits.substr(0, static_cast<std::size_t>(point)) + "." +
           digits.substr(static_cast<std::size_t>(point));
  } else {
    // The digits end before the point, so zeros fill the gap: 1500 has digits 15 and point 4 and
    // prints as 1500.0. Zero has the single digit 0 and point 1, giving 0.0.
    out += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
  }
  return out;
}

std::string toJson(const Value& value, const JsonStyle& style) {
  std::string out;
  appendJson(out, value, style, 0);
  return out;
}

std::string Object::repr() const { return "<" + typeName() + " object>"; }

Value Object::attribute(std::string_view name) const {
  // A missing attribute is a value and not an error, so templates can ask whether it is defined.
  // The message is raised once something needs the value.
  return Value::undefined("'" + typeName() + " object' has no attribute '" + std::string(name) +
                          "'");
}

// False tells the caller that the assignment was refused; Namespace overrides this to accept it.
bool Object::setAttribute(std::string_view, Value) { return false; }

Value Object::call(Renderer&, CallArgs) const {
  throw RenderError("'" + typeName() + "' object is not callable");
}

}  // namespace tovrin::lm::jinja
