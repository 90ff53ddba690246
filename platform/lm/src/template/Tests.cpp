// The tests of `value is name(args)`, as jinja2 defines them.
#include <cmath>
#include <unordered_map>

#include "template/BoundArgs.h"
#include "template/Builtins.h"
#include "template/LoopContext.h"
#include "template/PythonString.h"
#include "template/RenderError.h"
#include "template/Renderer.h"

namespace tovrin::lm::jinja {
namespace {

// Fetches the single argument of a two-sided test, such as the 3 in `x is divisibleby(3)`. The
// test's name goes along to the binder.
Value operand(std::string_view test, CallArgs args) {
  return BoundArgs(test, std::move(args), {"other"}).get(0);
}

// The predicate is a template argument, so each one becomes a separate function with the signature
// the table stores, and no wrapper object is needed.
template <bool (*Predicate)(const Value&)>
bool plain(Renderer&, const Value& value, CallArgs args) {
  BoundArgs("test", std::move(args), {});  // refuses arguments
  return Predicate(value);
}

bool isDefined(const Value& v) { return !v.isUndefined(); }
bool isUndefined(const Value& v) { return v.isUndefined(); }
bool isNone(const Value& v) { return v.isNone(); }
bool isBoolean(const Value& v) { return v.kind() == Value::Kind::Bool; }
// The kind is checked first because asBool() throws on a value that holds no bool. The number 1 is
// therefore not `true` here.
bool isTrue(const Value& v) { return isBoolean(v) && v.asBool(); }
bool isFalse(const Value& v) { return isBoolean(v) && !v.asBool(); }
// Compares the kind itself, so True is not an integer in this test although asInt() reads it as 1.
bool isInteger(const Value& v) { return v.kind() == Value::Kind::Int; }
bool isFloat(const Value& v) { return v.kind() == Value::Kind::Float; }
bool isNumber(const Value& v) { return v.isNumber(); }
bool isString(const Value& v) { return v.isString(); }
bool isMapping(const Value& v) { return v.isDict(); }
// Python: has len() and __getitem__, which undefined has too.
bool isSequence(const Value& v) {
  return v.isString() || v.isList() || v.isDict() || v.isUndefined();
}
// Besides the sequences, the `loop` object of a running loop counts as iterable; other objects do
// not.
bool isIterable(const Value& v) {
  return isSequence(v) ||
         (v.isObject() && dynamic_cast<const LoopContext*>(v.asObject().get()) != nullptr);
}
// Undefined counts as callable because jinja2's undefined class has a call method, even though
// calling it raises.
bool isCallable(const Value& v) {
  return v.isUndefined() || (v.isObject() && v.asObject()->isCallable());
}
bool isEscaped(const Value& v) { return v.isSafe(); }
// Judges the printed text, as jinja2 does, so a value that is not a string is tested by its str()
// form.
bool isLowerCase(const Value& v) { return jinja::isLower(v.str()); }
bool isUpperCase(const Value& v) { return jinja::isUpper(v.str()); }

// Python's `value % divisor` for the number tests.
double remainder(const Value& v, const Value& divisor, std::string_view test) {
  // The tested value is checked before the divisor, so when both are unusable the error is about
  // the value.
  for (const Value* x : {&v, &divisor}) {
    if (x->isUndefined()) x->raiseUndefined();
    if (!x->isNumber()) {
      throw RenderError("the '" + std::string(test) + "' test needs numbers, not " + x->typeName());
    }
  }
  // Must come before the integer branch, since % by zero is undefined behaviour in C++. Float
  // divisors of zero are refused here as well.
  if (divisor.asDouble() == 0.0) throw RenderError("integer division or modulo by zero");
  if (v.isInteger() && divisor.isInteger()) {
    const std::int64_t d = divisor.asInt();
    // The smallest 64-bit integer % -1 overflows in C++, and the remainder by -1 is 0 for any
    // integer, so that case skips the division.
    const std::int64_t m = d == -1 ? 0 : v.asInt() % d;
    // C++ gives the remainder the sign of the dividend, Python that of the divisor. For -7 and 3,
    // m is -1 and becomes 2; for 7 and -3, m is 1 and becomes -2. A huge result may round as a
    // double, but a nonzero one stays nonzero, so tests against 0 hold.
    return static_cast<double>(m != 0 && ((m < 0) != (d < 0)) ? m + d : m);
  }
  double m = std::fmod(v.asDouble(), divisor.asDouble());
  // The same correction for floats: -5.5 and 2 give -1.5 from fmod, then 0.5.
  if (m != 0.0 && ((m < 0) != (divisor.asDouble() < 0))) m += divisor.asDouble();
  return m;
}

bool isOdd(Renderer&, const Value& v, CallArgs args) {
  BoundArgs("odd", std::move(args), {});
  // Negative numbers work because the remainder takes the divisor's sign: -3 gives 1 and is odd.
  // 2.5 gives 0.5 and is neither odd nor even.
  return remainder(v, Value(std::int64_t{2}), "odd") == 1.0;
}
bool isEven(Renderer&, const Value& v, CallArgs args) {
  BoundArgs("even", std::move(args), {});
  return remainder(v, Value(std::int64_t{2}), "even") == 0.0;
}
bool isDivisibleBy(Renderer&, const Value& v, CallArgs args) {
  return remainder(v, operand("divisibleby", std::move(args)), "divisibleby") == 0.0;
}

bool isEqual(Renderer&, const Value& v, CallArgs args) {
  return equals(v, operand("eq", std::move(args)));
}
bool isNotEqual(Renderer&, const Value& v, CallArgs args) {
  return !equals(v, operand("ne", std::move(args)));
}
// One function body serves all four orderings; `Op` both selects the comparison and names the test
// when its argument is bound.
template <const char* Op>
bool isOrdered(Renderer&, const Value& v, CallArgs args) {
  return compare(v, operand(Op, std::move(args)), Op);
}
// Named arrays are needed because a string literal cannot be a template argument.
constexpr char kLess[] = "<";
constexpr char kLessEqual[] = "<=";
constexpr char kGreater[] = ">";
constexpr char kGreaterEqual[] = ">=";

bool isIn(Renderer& r, const Value& v, CallArgs args) {
  // The operands swap places: in `x is in(list)` the argument is the container and the tested
  // value is the needle.
  return r.contains(operand("in", std::move(args)), v);
}

bool isSameAs(Renderer&, const Value& v, CallArgs args) {
  // Identity, not equality: 1 and 1.0 are equal but not the same.
  return v.sameAs(operand("sameas", std::move(args)));
}

bool isFilter(Renderer&, const Value& v, CallArgs args) {
  BoundArgs("filter", std::move(args), {});
  // A value that is not a string is answered with false, not with an error.
  return v.isString() && findFilter(v.asString()) != nullptr;
}

bool isTest(Renderer&, const Value& v, CallArgs args) {
  BoundArgs("test", std::move(args), {});
  return v.isString() && findTest(v.asString()) != nullptr;
}

const std::unordered_map<std::string_view, TestFunction>& tests() {
  // Built on the first call and shared from then on. The keys are views of string literals, which
  // live as long as the program. Aliases such as `eq`, `equalto` and `==` point to one function.
  static const std::unordered_map<std::string_view, TestFunction> table = {
      {"defined", plain<isDefined>},
      {"undefined", plain<isUndefined>},
      {"none", plain<isNone>},
      {"boolean", plain<isBoolean>},
      {"true", plain<isTrue>},
      {"false", plain<isFalse>},
      {"integer", plain<isInteger>},
      {"float", plain<isFloat>},
      {"number", plain<isNumber>},
      {"string", plain<isString>},
      {"mapping", plain<isMapping>},
      {"sequence", plain<isSequence>},
      {"iterable", plain<isIterable>},
      {"callable", plain<isCallable>},
      {"escaped", plain<isEscaped>},
      {"lower", plain<isLowerCase>},
      {"upper", plain<isUpperCase>},
      {"odd", isOdd},
      {"even", isEven},
      {"divisibleby", isDivisibleBy},
      {"eq", isEqual},
      {"equalto", isEqual},
      {"==", isEqual},
      {"ne", isNotEqual},
      {"!=", isNotEqual},
      {"lt", isOrdered<kLess>},
      {"lessthan", isOrdered<kLess>},
      {"<", isOrdered<kLess>},
      {"le", isOrdered<kLessEqual>},
      {"<=", isOrdered<kLessEqual>},
      {"gt", isOrdered<kGreater>},
      {"greaterthan", isOrdered<kGreater>},
      {">", isOrdered<kGreater>},
      {"ge", isOrdered<kGreaterEqual>},
      {">=", isOrdered<kGreaterEqual>},
      {"in", isIn},
      {"sameas", isSameAs},
      {"filter", isFilter},
      {"test", isTest},
  };
  return table;
}

}  // namespace

TestFunction findTest(std::string_view name) {
  const auto it = tests().find(name);
  // An unknown name gives nullptr, which callers must check; isTest() relies on it.
  return it == tests().end() ? nullptr : it->second;
}

}  // namespace tovrin::lm::jinja
