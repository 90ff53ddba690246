// The values a template computes with, behaving as the Python objects that
// jinja2 would hold: None, bool, int, float, str (optionally marked safe, as
// markupsafe.Markup), list, tuple, dict (insertion-ordered), jinja2's default
// Undefined, and runtime objects (namespaces, macros, loops, methods).
//
// Values are immutable and cheap to copy: containers are shared. Only
// runtime objects (a namespace) change in place, as they do in jinja2.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace tovrin::lm::jinja {

class Object;
class Renderer;
class Value;

using ValueList = std::vector<Value>;
using DictEntries = std::vector<std::pair<Value, Value>>;

// Arguments of a call, a filter or a test, as Python receives them.
struct CallArgs {
  std::vector<Value> positional;
  std::vector<std::pair<std::string, Value>> named;
};

class Value {
 public:
  enum class Kind { Undefined, None, Bool, Int, Float, String, List, Dict, Object };

  // An undefined value; `message` is the error any use other than printing,
  // testing or iterating raises.
  static Value undefined(std::string message);
  static Value none();
  static Value string(std::string text, bool safe = false);
  static Value list(ValueList items, bool tuple = false);
  // Keys must be unique.
  static Value dict(DictEntries entries);
  static Value object(std::shared_ptr<Object> object);
  static Value fromJson(const nlohmann::json& json);

  Value();  // an undefined value
  explicit Value(bool value);
  explicit Value(std::int64_t value);
  explicit Value(double value);

  Kind kind() const;
  bool isUndefined() const { return kind() == Kind::Undefined; }
  bool isNone() const { return kind() == Kind::None; }
  bool isString() const { return kind() == Kind::String; }
  bool isList() const { return kind() == Kind::List; }
  bool isDict() const { return kind() == Kind::Dict; }
  bool isObject() const { return kind() == Kind::Object; }
  // int or bool (bool is an int in Python), and int, bool or float.
  bool isInteger() const { return kind() == Kind::Int || kind() == Kind::Bool; }
  bool isNumber() const { return isInteger() || kind() == Kind::Float; }

  bool asBool() const;
  std::int64_t asInt() const;  // int or bool
  double asDouble() const;     // any number
  const std::string& asString() const;
  bool isSafe() const;
  const ValueList& asList() const;
  bool isTuple() const;
  const DictEntries& asDict() const;
  const std::shared_ptr<Object>& asObject() const;

  // Raises the error stored in an undefined value.
  [[noreturn]] void raiseUndefined() const;

  bool truthy() const;
  std::string str() const;   // Python's str()
  std::string repr() const;  // Python's repr()
  // Python's type name ("int", "str", "NoneType", ...) and jinja2's
  // description of an object in messages ("dict object", "None").
  std::string typeName() const;
  std::string describe() const;

  // The value of `key` in a dict, or nullptr.
  const Value* find(const Value& key) const;
  const Value* find(std::string_view key) const;

  // Identity as Python's `is` sees it for the values templates compare.
  bool sameAs(const Value& other) const;

 private:
  // How deeply containers nest inside this value (0 for a scalar).
  std::size_t depth() const;

  struct UndefinedData {
    std::shared_ptr<const std::string> message;
  };
  struct NoneData {};
  struct StringData {
    std::shared_ptr<const std::string> text;
    bool safe = false;
  };
  struct ListData {
    std::shared_ptr<const ValueList> items;
    bool tuple = false;
    std::size_t depth = 1;
  };
  struct DictData {
    std::shared_ptr<const DictEntries> entries;
    std::size_t depth = 1;
    // Positions of string keys, for dicts large enough to need it.
    std::shared_ptr<const std::unordered_map<std::string_view, std::size_t>> index;
  };
  std::variant<UndefinedData, NoneData, bool, std::int64_t, double, StringData, ListData, DictData,
               std::shared_ptr<Object>>
      data_;
};

// Python's ==, and its <, <=, > and >= (`op` is one of those four); values
// that cannot be ordered raise an error.
bool equals(const Value& a, const Value& b);
bool compare(const Value& a, const Value& b, std::string_view op);
inline bool lessThan(const Value& a, const Value& b) { return compare(a, b, "<"); }

// Python's float repr ("1.0", "1e-05", "1e+16").
std::string formatFloat(double value);

// Options of json.dumps as chat templates pass them to `tojson`.
struct JsonStyle {
  bool ensureAscii = false;
  std::string indent;  // used only when `indented`
  bool indented = false;
  std::string itemSeparator = ", ";
  std::string keySeparator = ": ";
  bool sortKeys = false;
};

// Python's json.dumps(value, ...) byte for byte.
std::string toJson(const Value& value, const JsonStyle& style);

// Attributes, calls and iteration of runtime objects.
class Object {
 public:
  virtual ~Object() = default;
  virtual std::string typeName() const = 0;
  virtual std::string repr() const;
  // An undefined value when there is no such attribute.
  virtual Value attribute(std::string_view name) const;
  // Returns false when the object takes no attribute assignment.
  virtual bool setAttribute(std::string_view name, Value value);
  virtual bool isCallable() const { return false; }
  virtual Value call(Renderer& renderer, CallArgs args) const;
  // Drops the values the object holds, breaking reference cycles once a
  // rendering is over.
  virtual void clear() {}
};

}  // namespace tovrin::lm::jinja
