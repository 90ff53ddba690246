// Evaluation of expressions, with Python's operator semantics.
#include <cmath>

#include "template/Ast.h"
#include "template/PercentFormat.h"
#include "template/PythonString.h"
#include "template/RenderBudget.h"
#include "template/RenderError.h"
#include "template/Renderer.h"

namespace tovrin::lm::jinja {
namespace {

// And and Or have no symbol because BinaryExpr::eval settles them before arithmetic() is reached.
const char* symbol(BinaryExpr::Op op) {
  switch (op) {
    case BinaryExpr::Op::Add: return "+";
    case BinaryExpr::Op::Sub: return "-";
    case BinaryExpr::Op::Mul: return "*";
    case BinaryExpr::Op::Div: return "/";
    case BinaryExpr::Op::FloorDiv: return "//";
    case BinaryExpr::Op::Mod: return "%";
    case BinaryExpr::Op::Pow: return "**";
    default: return "?";
  }
}

[[noreturn]] void unsupported(BinaryExpr::Op op, const Value& a, const Value& b) {
  throw RenderError("unsupported operand type(s) for " + std::string(symbol(op)) + ": '" +
                    a.typeName() + "' and '" + b.typeName() + "'");
}

[[noreturn]] void overflow() { throw RenderError("integer result too large"); }

// Joins two strings or two sequences of the same kind. Number pairs do not come here, since
// arithmetic() keeps them for its overflow-checked path.
Value add(const Value& a, const Value& b) {
  if (a.isString() && b.isString()) {
    // markupsafe: adding plain text to safe text escapes the plain text.
    const bool safe = a.isSafe() || b.isSafe();
    // Only the side not marked safe is escaped, and the result is then safe as a whole. When
    // neither side is safe, both are joined unchanged and the result stays plain.
    const std::string& left = safe && !a.isSafe() ? escapeHtml(a.asString()) : a.asString();
    const std::string& right = safe && !b.isSafe() ? escapeHtml(b.asString()) : b.asString();
    RenderBudget::checkTextSize(left.size() + right.size());
    return Value::string(left + right, safe);
  }
  // A list and a tuple do not mix, as in Python; that pair falls through to the concatenation
  // error below.
  if (a.isList() && b.isList() && a.isTuple() == b.isTuple()) {
    ValueList items = a.asList();
    items.insert(items.end(), b.asList().begin(), b.asList().end());
    return Value::list(std::move(items), a.isTuple());
  }
  if (a.isString() || a.isList()) {
    throw RenderError("can only concatenate " + a.typeName() + " (not \"" + b.typeName() +
                      "\") to " + a.typeName());
  }
  unsupported(BinaryExpr::Op::Add, a, b);
}

// The caller guarantees that sequence is a string or a list. A zero or negative count gives an
// empty sequence of the same kind.
Value repeat(const Value& sequence, std::int64_t count) {
  const std::size_t times = count > 0 ? static_cast<std::size_t>(count) : 0;
  if (sequence.isString()) {
    const std::string& text = sequence.asString();
    // The product could wrap round to a small number and pass the check, so the test divides
    // instead and reports a size that cannot be represented as SIZE_MAX.
    if (times > 0 && text.size() > SIZE_MAX / times) RenderBudget::checkTextSize(SIZE_MAX);
    RenderBudget::checkTextSize(text.size() * times);
    std::string out;
    out.reserve(text.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += text;
    return Value::string(std::move(out), sequence.isSafe());
  }
  const ValueList& items = sequence.asList();
  // The same wrap guard as for text, but list growth is charged as iterations, one for each
  // element copied.
  if (times > 0 && items.size() > SIZE_MAX / times) RenderBudget::chargeIterations(SIZE_MAX);
  RenderBudget::chargeIterations(items.size() * times);
  ValueList out;
  out.reserve(items.size() * times);
  for (std::size_t i = 0; i < times; ++i) out.insert(out.end(), items.begin(), items.end());
  return Value::list(std::move(out), sequence.isTuple());
}

// C++ division truncates toward zero while Python's rounds down. For -7 // 2 the quotient is -3
// with a remainder and the signs differ, so it drops to -4. The caller must have ruled out b == 0.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  // This quotient would be 2^63, one more than int64 can hold, and the division itself would be
  // undefined behaviour.
  if (b == -1 && a == INT64_MIN) overflow();
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// fmod gives the sign of a, Python the sign of b. For -7.5 % 2.0 fmod yields -1.5, and adding b
// gives 0.5. A zero result takes its sign from b as well.
double floatMod(double a, double b) {
  const double m = std::fmod(a, b);
  if (m == 0.0) return std::copysign(0.0, b);
  return (m < 0) != (b < 0) ? m + b : m;
}

Value power(const Value& a, const Value& b) {
  if (a.isInteger() && b.isInteger() && b.asInt() >= 0) {
    std::int64_t result = 1;
    std::int64_t base = a.asInt();
    // Exponentiation by squaring. For 3 ** 5 the result becomes 3 and base 9, then base 81, then
    // the result 3 * 81 = 243.
    for (std::int64_t e = b.asInt(); e > 0; e >>= 1) {
      if ((e & 1) != 0 && __builtin_mul_overflow(result, base, &result)) overflow();
      // The last squaring is skipped because nothing would use it, yet it could overflow: 2 ** 32
      // fits, but one more squaring of the base would need 2^64.
      if (e > 1 && __builtin_mul_overflow(base, base, &base)) overflow();
    }
    return Value(result);
  }
  // Reached when an operand is a float or the integer exponent is negative, so 2 ** -1 gives 0.5.
  const double base = a.asDouble();
  const double exponent = b.asDouble();
  if (base == 0.0 && exponent < 0) throw RenderError("0.0 cannot be raised to a negative power");
  // Python would give a complex number, which templates have no use for.
  if (base < 0 && exponent != std::floor(exponent)) {
    throw RenderError("a negative number cannot be raised to a fractional power");
  }
  return Value(std::pow(base, exponent));
}

// The order of the cases matters: string formatting, undefined operands, concatenation and
// repetition are settled first, so that only numbers reach the code after the isNumber test.
Value arithmetic(BinaryExpr::Op op, const Value& a, const Value& b) {
  using Op = BinaryExpr::Op;
  // str % anything is formatting, even with an undefined right side.
  if (op == Op::Mod && a.isString()) return Value::string(percentFormat(a.asString(), b));
  // Checked before the type dispatch, so that the error is about the undefined value and not about
  // unsupported operand types.
  if (a.isUndefined()) a.raiseUndefined();
  if (b.isUndefined()) b.raiseUndefined();
  if (op == Op::Add && !(a.isNumber() && b.isNumber())) return add(a, b);
  if (op == Op::Mul) {
    // Either side may be the sequence, but the count must be an integer; "ab" * 2.0 ends in the
    // unsupported-operand error.
    if ((a.isString() || a.isList()) && b.isInteger()) return repeat(a, b.asInt());
    if (a.isInteger() && (b.isString() || b.isList())) return repeat(b, a.asInt());
  }
  if (!a.isNumber() || !b.isNumber()) unsupported(op, a, b);
  if (op == Op::Pow) return power(a, b);
  // True division gives a float even for two integers: 6 / 3 is 2.0.
  if (op == Op::Div) {
    if (b.asDouble() == 0.0) throw RenderError("division by zero");
    return Value(a.asDouble() / b.asDouble());
  }
  if (a.isInteger() && b.isInteger()) {
    const std::int64_t x = a.asInt();
    const std::int64_t y = b.asInt();
    std::int64_t r = 0;
    switch (op) {
      case Op::Add:
        if (__builtin_add_overflow(x, y, &r)) overflow();
        return Value(r);
      case Op::Sub:
        if (__builtin_sub_overflow(x, y, &r)) overflow();
        return Value(r);
      case Op::Mul:
        if (__builtin_mul_overflow(x, y, &r)) overflow();
        return Value(r);
      case Op::FloorDiv:
        if (y == 0) throw RenderError("integer division or modulo by zero");
        return Value(floorDiv(x, y));
      case Op::Mod:
        if (y == 0) throw RenderError("integer division or modulo by zero");
        // The remainder is 0 for every x, but floorDiv would raise an overflow for INT64_MIN, so
        // this case is answered without it.
        if (y == -1) return Value(std::int64_t{0});
        // The remainder follows from the floored quotient and takes the sign of y: for -7 % 2 it
        // is -7 - (-4 * 2) = 1.
        return Value(x - floorDiv(x, y) * y);
      default: break;
    }
  }
  // At least one operand is a float here, so both are computed as doubles.
  const double x = a.asDouble();
  const double y = b.asDouble();
  switch (op) {
    case Op::Add: return Value(x + y);
    case Op::Sub: return Value(x - y);
    case Op::Mul: return Value(x * y);
    case Op::FloorDiv:
      if (y == 0.0) throw RenderError("float floor division by zero");
      return Value(std::floor(x / y));
    case Op::Mod:
      if (y == 0.0) throw RenderError("float modulo");
      return Value(floatMod(x, y));
    default: unsupported(op, a, b);
  }
}

}  // namespace

Value Literal::eval(Renderer&) const { return value; }

Value ListLiteral::eval(Renderer& r) const {
  ValueList values;
  values.reserve(items.size());
  for (const ExprPtr& item : items) values.push_back(r.eval(*item));
  return Value::list(std::move(values), tuple);
}

Value DictLiteral::eval(Renderer& r) const {
  DictEntries out;
  for (const auto& [keyExpr, valueExpr] : entries) {
    Value key = r.eval(*keyExpr);
    Value value = r.eval(*valueExpr);
    // Keys follow Python's hashing rule at the top level: a tuple may be a key, a list or dict may
    // not.
    if (key.isList() && !key.isTuple()) throw RenderError("unhashable type: 'list'");
    if (key.isDict()) throw RenderError("unhashable type: 'dict'");
    // A repeated key keeps its first position and takes the last value.
    RenderBudget::chargeIterations(out.size());
    // Entries are searched linearly, which is why the line above charges the entries held so far.
    // Four distinct keys cost 0 + 1 + 2 + 3 = 6 iterations.
    const auto it = std::find_if(out.begin(), out.end(),
                                 [&](const auto& entry) { return equals(entry.first, key); });
    if (it != out.end()) {
      it->second = std::move(value);
    } else {
      out.emplace_back(std::move(key), std::move(value));
    }
  }
  return Value::dict(std::move(out));
}

Value NameRef::eval(Renderer& r) const { return r.lookup(name); }

Value AttributeRef::eval(Renderer& r) const { return r.attribute(r.eval(*object), name); }

Value ItemRef::eval(Renderer& r) const {
  const Value target = r.eval(*object);
  if (!slice) return r.item(target, r.eval(*key));
  // A bound left out of the slice is passed on as None, so a[1:] and a[1:None] reach the renderer
  // alike.
  const auto part = [&](const ExprPtr& e) { return e ? r.eval(*e) : Value::none(); };
  return r.slice(target, part(start), part(stop), part(step));
}

// Spread values follow the written ones, so f(1, *[2, 3]) passes 1, 2, 3. Repeated keywords are
// kept side by side here; a callee that binds through BoundArgs rejects them.
CallArgs ArgList::eval(Renderer& r) const {
  CallArgs args;
  for (const ExprPtr& e : positional) args.positional.push_back(r.eval(*e));
  if (spread) {
    for (Value& v : r.iterate(r.eval(*spread))) args.positional.push_back(std::move(v));
  }
  for (const auto& [name, e] : named) args.named.emplace_back(name, r.eval(*e));
  if (spreadNamed) {
    const Value extra = r.eval(*spreadNamed);
    if (!extra.isDict()) throw RenderError("argument after ** must be a mapping");
    for (const auto& [key, value] : extra.asDict()) {
      if (!key.isString()) throw RenderError("keywords must be strings");
      args.named.emplace_back(key.asString(), value);
    }
  }
  return args;
}

Value CallExpr::eval(Renderer& r) const {
  const Value target = r.eval(*callee);
  return r.call(target, args.eval(r));
}

Value FilterExpr::eval(Renderer& r) const {
  Value in = input ? r.eval(*input) : Value();
  return r.filter(name, std::move(in), args.eval(r));
}

// Walks down to the innermost filter, whose input is null, and feeds the captured text in there.
// For {% filter upper|trim %} the outer node is trim, so upper runs first and trim gets its
// result.
Value FilterExpr::apply(Renderer& r, Value in) const {
  if (const auto* inner = dynamic_cast<const FilterExpr*>(input.get())) {
    in = inner->apply(r, std::move(in));
  }
  return r.filter(name, std::move(in), args.eval(r));
}

Value TestExpr::eval(Renderer& r) const {
  const Value in = r.eval(*input);
  return Value(r.test(name, in, args.eval(r)));
}

Value UnaryExpr::eval(Renderer& r) const {
  const Value value = r.eval(*operand);
  // Comes before the undefined check, so `not x` works on an undefined x, while - and + raise an
  // error.
  if (op == Op::Not) return Value(!value.truthy());
  if (value.isUndefined()) value.raiseUndefined();
  if (!value.isNumber()) {
    throw RenderError(std::string("bad operand type for unary ") + (op == Op::Negate ? "-" : "+") +
                      ": '" + value.typeName() + "'");
  }
  if (op == Op::Plus) return value.isInteger() ? Value(value.asInt()) : value;
  if (!value.isInteger()) return Value(-value.asDouble());
  // Negating INT64_MIN would give 2^63, which int64 cannot hold.
  if (value.asInt() == INT64_MIN) overflow();
  return Value(-value.asInt());
}

Value BinaryExpr::eval(Renderer& r) const {
  Value a = r.eval(*left);
  // As in Python, the result is one of the operands and not a boolean, and the right side is
  // evaluated only when the left does not decide: name or "user" gives name itself when it is
  // truthy.
  if (op == Op::And) return a.truthy() ? r.eval(*right) : a;
  if (op == Op::Or) return a.truthy() ? a : r.eval(*right);
  const Value b = r.eval(*right);
  return arithmetic(op, a, b);
}

Value ConcatExpr::eval(Renderer& r) const {
  std::string out;
  for (const ExprPtr& part : parts) {
    out += r.eval(*part).str();
    // Checked after each part, so an oversized join stops before the remaining parts are
    // evaluated.
    RenderBudget::checkTextSize(out.size());
  }
  return Value::string(std::move(out));
}

// Each comparison takes the previous right operand as its left one, so an operand is evaluated at
// most once. In 1 < 3 < 2 the first test holds, then 3 < 2 fails; operands after a failed test are
// not evaluated.
Value CompareExpr::eval(Renderer& r) const {
  Value a = r.eval(*first);
  for (const auto& [op, operand] : rest) {
    Value b = r.eval(*operand);
    bool holds = false;
    if (op == "==") {
      holds = equals(a, b);
    } else if (op == "!=") {
      holds = !equals(a, b);
    } else if (op == "in") {
      // contains() takes the container first, so the operands are swapped.
      holds = r.contains(b, a);
    } else if (op == "not in") {
      holds = !r.contains(b, a);
    } else {
      holds = compare(a, b, op);
    }
    if (!holds) return Value(false);
    a = std::move(b);
  }
  return Value(true);
}

Value CondExpr::eval(Renderer& r) const {
  if (r.eval(*test).truthy()) return r.eval(*then);
  if (otherwise) return r.eval(*otherwise);
  // A missing else is not an error in itself: the undefined value carries the explanation to
  // whatever later uses it.
  return Value::undefined("the inline if-expression on line " + std::to_string(line) +
                          " evaluated to false and no else section was defined.");
}

}  // namespace tovrin::lm::jinja
