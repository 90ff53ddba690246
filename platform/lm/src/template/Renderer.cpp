/*
 * Runs a parsed template body against a JSON context and returns the text it writes. render
 * installs a budget and an output string, then exec runs the statements in order; statements and
 * expressions receive the renderer and use it to reach names, values and output. Names live in a
 * chain of frames starting at frame_, which Scope swaps, and write appends to out_, which
 * captureInto swaps. A RenderError raised on the way becomes a ChatTemplateError that names the
 * current line.
 */
#include "template/Renderer.h"

#include <algorithm>

#include "template/Builtins.h"
#include "template/PythonString.h"
#include "template/RenderError.h"

namespace tovrin::lm::jinja {
namespace {

// Evaluation recursion (expressions inside statements inside macro calls)
// may go this deep. The parser bounds each template's own nesting and
// macro calls are bounded by the limits, so this only catches what the two
// allow together.
constexpr std::size_t kMaxEvalDepth = 1500;

// One level of that recursion, counted in `depth` for as long as it lives.
class EvalLevel {
 public:
  // The check comes before the increment because a constructor that throws gets no destructor
  // call, so a count added first would never be taken back.
  explicit EvalLevel(std::size_t& depth) : depth_(depth) {
    if (depth_ >= kMaxEvalDepth) throw RenderError("the template nests too deeply");
    ++depth_;
  }
  ~EvalLevel() { --depth_; }
  EvalLevel(const EvalLevel&) = delete;
  EvalLevel& operator=(const EvalLevel&) = delete;

 private:
  std::size_t& depth_;
};

// A missing element is an undefined value, not an error, so a template can still test for it. The
// message is prepared here, while the object and key are at hand.
Value noElement(const Value& object, const Value& key) {
  if (key.isString()) {
    return Value::undefined("'" + object.describe() + "' has no attribute '" + key.asString() + "'");
  }
  return Value::undefined(object.describe() + " has no element " + key.repr());
}

// Python's slice.indices(): clamps start/stop to the length for `step`.
struct SliceRange {
  std::int64_t start, stop, step;
  std::size_t count;
};

SliceRange sliceRange(std::size_t length, const Value& start, const Value& stop,
                      const Value& step) {
  for (const Value* v : {&start, &stop, &step}) {
    if (!v->isNone() && !v->isInteger()) {
      throw RenderError("slice indices must be integers or None");
    }
  }
  const std::int64_t len = static_cast<std::int64_t>(length);
  const std::int64_t s = step.isNone() ? 1 : step.asInt();
  if (s == 0) throw RenderError("slice step cannot be zero");
  // Negative positions count from the end, and what is still out of range moves to the nearest
  // limit. Going backwards the limits are -1 and len - 1, because -1 is then the stop just before
  // the first element.
  const auto clamp = [&](const Value& v, std::int64_t fallback) {
    if (v.isNone()) return fallback;
    std::int64_t i = v.asInt();
    if (i < 0) i = std::max(i + len, s < 0 ? std::int64_t{-1} : std::int64_t{0});
    return std::min(i, s < 0 ? len - 1 : len);
  };
  // An absent stop going backwards is -1 and bypasses the clamp, where an explicit -1 would mean
  // the last element. For length 5, [::-1] gives start 4, stop -1 and count 5; [1:5:2] gives (5 -
  // 1 - 1) / 2 + 1 = 2, elements 1 and 3.
  SliceRange r{clamp(start, s < 0 ? len - 1 : 0), clamp(stop, s < 0 ? -1 : len), s, 0};
  if (s > 0 && r.stop > r.start) r.count = static_cast<std::size_t>((r.stop - r.start - 1) / s + 1);
  if (s < 0 && r.start > r.stop) {
    r.count = static_cast<std::size_t>((r.start - r.stop - 1) / -s + 1);
  }
  return r;
}

// Does not clamp: with length 3, -1 becomes 2 but -4 becomes -1, so the caller must check the
// range. The key must be an integer.
std::int64_t normalizeIndex(const Value& key, std::size_t length) {
  std::int64_t i = key.asInt();
  if (i < 0) i += static_cast<std::int64_t>(length);
  return i;
}

}  // namespace

// ---- Frame ----

const Value* Frame::find(std::string_view name) const {
  // Searches from the innermost frame outwards, so an inner variable hides an outer one. The
  // pointer refers into the frame, and a later set can overwrite what it points to; lookup
  // therefore returns a copy.
  for (const Frame* f = this; f != nullptr; f = f->parent_.get()) {
    for (const auto& [n, v] : f->vars_) {
      if (n == name) return &v;
    }
  }
  return nullptr;
}

// Writes to this frame alone. A name that exists in a parent is hidden, not changed, so an
// assignment in an inner scope ends with that scope.
void Frame::set(std::string_view name, Value value) {
  for (auto& [n, v] : vars_) {
    if (n == name) {
      v = std::move(value);
      return;
    }
  }
  vars_.emplace_back(std::string(name), std::move(value));
}

void Frame::clear() {
  vars_.clear();
  parent_.reset();
}

// ---- Renderer ----

Renderer::Renderer(const TemplateLimits& limits, const nlohmann::json& context) : limits_(limits) {
  // A null context (`render({})`) has no variables.
  if (!context.is_object() && !context.is_null()) {
    throw ChatTemplateError("The chat template context must be an object.");
  }
  auto globals = std::make_shared<Frame>(nullptr);
  // Built-in functions go in first, so a context entry of the same name replaces the built-in.
  for (auto& [name, value] : globalFunctions()) globals->set(name, std::move(value));
  try {
    if (context.is_object()) {
      for (const auto& [key, value] : context.items()) globals->set(key, Value::fromJson(value));
    }
  } catch (const RenderError& e) {
    // No statement has run yet, so this message carries no line number.
    throw ChatTemplateError(std::string("The chat template context cannot be used: ") + e.what());
  }
  // The template's own top-level variables go into a child frame, leaving the globals unchanged.
  frame_ = std::make_shared<Frame>(globals);
  keepForCleanup(frame_);
}

Renderer::~Renderer() {
  // Frames and objects that own each other through shared pointers would not be freed by
  // themselves, so their contents are dropped here. The lists hold weak pointers, and those
  // already gone are skipped. The locked pointer keeps a frame alive while its own variables are
  // destroyed.
  for (const auto& weak : closureFrames_) {
    if (auto frame = weak.lock()) frame->clear();
  }
  for (const auto& weak : objects_) {
    if (auto object = weak.lock()) object->clear();
  }
}

std::string Renderer::render(const Body& body) {
  RenderBudget budget(limits_);
  std::string output;
  out_ = &output;
  try {
    // The returned flow is ignored: one other than Normal that gets this far just ends the output
    // early.
    exec(body);
  } catch (const RaisedError&) {
    throw;
  } catch (const RenderError& e) {
    throw ChatTemplateError("Chat template error at line " + std::to_string(line_) + ": " +
                            e.what());
  }
  return output;
}

Value Renderer::eval(const Expr& expr) {
  const EvalLevel level(evalDepth_);
  return expr.eval(*this);
}

Flow Renderer::exec(const Body& body) {
  const EvalLevel level(evalDepth_);
  for (const StmtPtr& stmt : body) {
    // Set before the statement runs, so that an error inside it is reported with this line.
    line_ = stmt->line;
    const Flow flow = stmt->render(*this);
    // A flow other than Normal skips the rest of the body and is handed to the enclosing
    // statement, which decides what to do with it.
    if (flow != Flow::Normal) return flow;
  }
  return Flow::Normal;
}

std::string Renderer::capture(const Body& body) {
  std::string buffer;
  captureInto(buffer, [&] { exec(body); });
  return buffer;
}

void Renderer::captureInto(std::string& buffer, const std::function<void()>& work) {
  // Output goes to `buffer` until this function ends. Restore puts the old target back on an
  // exception too, so out_ is not left pointing at a buffer that may be gone. Captures can nest,
  // since each remembers the target it replaced.
  std::string* outer = std::exchange(out_, &buffer);
  struct Restore {
    std::string*& out;
    std::string* outer;
    ~Restore() { out = outer; }
  } restore{out_, outer};
  work();
}

void Renderer::write(std::string_view text) {
  // Compares with the room left rather than adding sizes, which could overflow: with a limit of
  // 100 and 90 bytes written, 11 more fail. The min stops the subtraction from wrapping. Inside a
  // capture, the size measured is that of the capture buffer.
  if (text.size() > limits_.maxOutputBytes - std::min(out_->size(), limits_.maxOutputBytes)) {
    throw RenderError("the template's output exceeded " + std::to_string(limits_.maxOutputBytes) +
                      " bytes");
  }
  RenderBudget::chargeText(text.size());
  out_->append(text);
}

// An unknown name does not fail here; the error comes when the undefined value is used in a way
// that raises it, such as being called.
Value Renderer::lookup(std::string_view name) const {
  if (const Value* v = frame_->find(name)) return *v;
  return Value::undefined("'" + std::string(name) + "' is undefined");
}

void Renderer::assign(const Target& target, const Value& value) {
  switch (target.kind) {
    case Target::Kind::Name:
      frame_->set(target.name, value);
      return;
    case Target::Kind::NamespaceAttribute: {
      // The name is looked up through the outer frames as well, so unlike a plain assignment this
      // can change something outside the current scope. An unknown name is no object and fails
      // with the same error.
      const Value object = lookup(target.name);
      if (!object.isObject() || !object.asObject()->setAttribute(target.attribute, value)) {
        throw RenderError("cannot assign attribute on non-namespace object");
      }
      return;
    }
    case Target::Kind::Tuple: {
      // Unpacks whatever iterate accepts, so "ab" fills two names. The count is checked before the
      // first assignment, and nested tuples recurse: [1, [2, 3]] fits the target a, (b, c).
      const ValueList items = iterate(value);
      if (items.size() != target.items.size()) {
        throw RenderError(items.size() > target.items.size()
                              ? "too many values to unpack (expected " +
                                    std::to_string(target.items.size()) + ")"
                              : "not enough values to unpack (expected " +
                                    std::to_string(target.items.size()) + ", got " +
                                    std::to_string(items.size()) + ")");
      }
      for (std::size_t i = 0; i < items.size(); ++i) assign(target.items[i], items[i]);
      return;
    }
  }
}

// Makes `frame` current and holds the old one until destruction. Scopes must end in reverse order,
// or the wrong frame would be restored.
Renderer::Scope::Scope(Renderer& r, std::shared_ptr<Frame> frame)
    : r_(r), previous_(std::exchange(r.frame_, std::move(frame))) {}

Renderer::Scope::~Scope() { r_.frame_ = std::move(previous_); }

std::shared_ptr<Frame> Renderer::newFrame(std::shared_ptr<Frame> parent) {
  return std::make_shared<Frame>(std::move(parent));
}

void Renderer::keepForCleanup(const std::shared_ptr<Frame>& frame) {
  closureFrames_.push_back(frame);
}

void Renderer::keepForCleanup(const std::shared_ptr<Object>& object) {
  objects_.push_back(object);
}

// With a limit of 3, a fourth nested call throws. Depth alone would not stop a macro that calls
// itself twice per level, so a call also counts as an iteration.
Renderer::CallDepth::CallDepth(Renderer& r) : r_(r) {
  if (r_.callDepth_ >= r_.limits_.maxRecursionDepth) {
    throw RenderError("macro calls nest deeper than " +
                      std::to_string(r_.limits_.maxRecursionDepth) + " levels");
  }
  ++r_.callDepth_;
  RenderBudget::chargeIterations(1);
}

Renderer::CallDepth::~CallDepth() { --r_.callDepth_; }

Value Renderer::attribute(const Value& object, std::string_view name) {
  switch (object.kind()) {
    case Value::Kind::Undefined: object.raiseUndefined();
    case Value::Kind::Object: return object.asObject()->attribute(name);
    case Value::Kind::Dict:
    case Value::Kind::String:
    case Value::Kind::List:
      // Methods win over keys here, so d.items is the method even when the dict has an "items"
      // key. item() goes the other way: d['items'] tries the key first.
      if (auto method = findMethod(object, name)) return *method;
      if (object.isDict()) {
        if (const Value* v = object.find(name)) return *v;
      }
      return noElement(object, Value::string(std::string(name)));
    default: return noElement(object, Value::string(std::string(name)));
  }
}

Value Renderer::item(const Value& object, const Value& key) {
  switch (object.kind()) {
    case Value::Kind::Undefined: object.raiseUndefined();
    case Value::Kind::Dict:
      if (const Value* v = object.find(key)) return *v;
      break;
    case Value::Kind::List:
      if (key.isInteger()) {
        const std::int64_t i = normalizeIndex(key, object.asList().size());
        if (i >= 0 && i < static_cast<std::int64_t>(object.asList().size())) {
          return object.asList()[static_cast<std::size_t>(i)];
        }
        return noElement(object, key);
      }
      break;
    case Value::Kind::String:
      if (key.isInteger()) {
        // The whole string is decoded to reach one code point, so its full size is charged for
        // each access. "abc"[-1] becomes index 2 and gives "c".
        RenderBudget::chargeText(object.asString().size());
        const std::u32string text = decodeUtf8(object.asString());
        const std::int64_t i = normalizeIndex(key, text.size());
        if (i >= 0 && i < static_cast<std::int64_t>(text.size())) {
          return Value::string(encodeUtf8(std::u32string_view(text).substr(
              static_cast<std::size_t>(i), 1)));
        }
        return noElement(object, key);
      }
      break;
    case Value::Kind::Object:
      if (key.isString()) return object.asObject()->attribute(key.asString());
      break;
    default: break;
  }
  // jinja2 falls back to an attribute (a method) for a string key.
  if (key.isString() && (object.isDict() || object.isString() || object.isList())) {
    if (auto method = findMethod(object, key.asString())) return *method;
  }
  return noElement(object, key);
}

Value Renderer::slice(const Value& object, const Value& start, const Value& stop,
                      const Value& step) {
  if (object.isUndefined()) object.raiseUndefined();
  if (object.isList()) {
    const ValueList& items = object.asList();
    const SliceRange range = sliceRange(items.size(), start, stop, step);
    ValueList out;
    out.reserve(range.count);
    // Positions are computed from the clamped range, so they need no further check: "hello"[::-1]
    // takes 4, 3, 2, 1 and 0.
    for (std::size_t k = 0; k < range.count; ++k) {
      out.push_back(items[static_cast<std::size_t>(range.start + static_cast<std::int64_t>(k) *
                                                                      range.step)]);
    }
    return Value::list(std::move(out), object.isTuple());
  }
  if (object.isString()) {
    RenderBudget::chargeText(object.asString().size());
    const std::u32string text = decodeUtf8(object.asString());
    const SliceRange range = sliceRange(text.size(), start, stop, step);
    std::u32string out;
    out.reserve(range.count);
    for (std::size_t k = 0; k < range.count; ++k) {
      out.push_back(text[static_cast<std::size_t>(range.start + static_cast<std::int64_t>(k) *
                                                                     range.step)]);
    }
    return Value::string(encodeUtf8(out));
  }
  // jinja2 slices with Python's own subscript, so other values fail.
  if (object.isDict()) throw RenderError("unhashable type: 'slice'");
  throw RenderError("'" + object.typeName() + "' object is not subscriptable");
}

Value Renderer::call(const Value& callee, CallArgs args) {
  // Tested first so that the error speaks of the undefined value rather than of a type that cannot
  // be called.
  if (callee.isUndefined()) callee.raiseUndefined();
  if (!callee.isObject() || !callee.asObject()->isCallable()) {
    throw RenderError("'" + callee.typeName() + "' object is not callable");
  }
  return callee.asObject()->call(*this, std::move(args));
}

// Returns a new list, so changing the original during a loop does not affect the loop. An
// undefined value gives no elements, a dict gives its keys, and a string gives one string per code
// point.
ValueList Renderer::iterate(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Undefined: return {};
    case Value::Kind::List:
      RenderBudget::chargeIterations(value.asList().size());
      return value.asList();
    case Value::Kind::Dict: {
      RenderBudget::chargeIterations(value.asDict().size());
      ValueList keys;
      keys.reserve(value.asDict().size());
      for (const auto& [key, v] : value.asDict()) keys.push_back(key);
      return keys;
    }
    case Value::Kind::String: {
      ValueList chars;
      std::string one;
      for (char32_t c : decodeUtf8(value.asString())) {
        one.clear();
        appendUtf8(one, c);
        chars.push_back(Value::string(one));
      }
      RenderBudget::chargeIterations(chars.size());
      return chars;
    }
    default: throw RenderError("'" + value.typeName() + "' object is not iterable");
  }
}

bool Renderer::contains(const Value& container, const Value& needle) {
  switch (container.kind()) {
    case Value::Kind::Undefined: return false;
    case Value::Kind::String:
      if (!needle.isString()) {
        if (needle.isUndefined()) needle.raiseUndefined();
        throw RenderError("'in <string>' requires string as left operand, not " +
                          needle.typeName());
      }
      RenderBudget::chargeText(container.asString().size());
      return container.asString().find(needle.asString()) != std::string::npos;
    case Value::Kind::List:
      RenderBudget::chargeIterations(container.asList().size());
      return std::any_of(container.asList().begin(), container.asList().end(),
                         [&](const Value& item) { return equals(item, needle); });
    case Value::Kind::Dict:
      // A tuple also counts as a list here but may be a key, so it has to be let through. For a
      // dict, `in` tests the keys, not the values.
      if ((needle.isList() && !needle.isTuple()) || needle.isDict()) {
        throw RenderError("unhashable type: '" + needle.typeName() + "'");
      }
      return container.find(needle) != nullptr;
    default:
      throw RenderError("argument of type '" + container.typeName() + "' is not iterable");
  }
}

Value Renderer::filter(std::string_view name, Value input, CallArgs args) {
  const FilterFunction function = findFilter(name);
  if (function == nullptr) throw RenderError("no filter named '" + std::string(name) + "'");
  // The input is charged before the filter runs, so repeated filters over a large text use up the
  // budget even if their results are short.
  if (input.isString()) RenderBudget::chargeText(input.asString().size());
  return function(*this, std::move(input), std::move(args));
}

bool Renderer::test(std::string_view name, const Value& input, CallArgs args) {
  const TestFunction function = findTest(name);
  if (function == nullptr) throw RenderError("no test named '" + std::string(name) + "'");
  return function(*this, input, std::move(args));
}

}  // namespace tovrin::lm::jinja
