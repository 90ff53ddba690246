// One rendering of a parsed template: its scopes, its output and its limits,
// and the Python semantics of attribute access, subscripts, calls and
// iteration that jinja2's sandboxed environment gives templates.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lm/ChatTemplate.h"
#include "template/Ast.h"
#include "template/RenderBudget.h"
#include "template/Value.h"

namespace tovrin::lm::jinja {

// Variables of one scope. A loop iteration, a macro call and a `with` block
// each get a new frame whose parent is the scope they were written in, so
// assignments stay inside and reads see outward (as jinja2 scopes do).
class Frame {
 public:
  explicit Frame(std::shared_ptr<Frame> parent) : parent_(std::move(parent)) {}
  const Value* find(std::string_view name) const;
  void set(std::string_view name, Value value);
  void clear();

 private:
  std::shared_ptr<Frame> parent_;
  std::vector<std::pair<std::string, Value>> vars_;
};

class Renderer {
 public:
  Renderer(const TemplateLimits& limits, const nlohmann::json& context);
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  std::string render(const Body& body);

  // ---- evaluation ----
  Value eval(const Expr& expr);
  Flow exec(const Body& body);
  // Renders `body` (or whatever `work` writes) into a string instead of the
  // output.
  std::string capture(const Body& body);
  void captureInto(std::string& buffer, const std::function<void()>& work);
  void write(std::string_view text);
  // The line errors are reported on.
  void at(int line) { line_ = line; }

  // ---- scopes ----
  const std::shared_ptr<Frame>& frame() const { return frame_; }
  Value lookup(std::string_view name) const;
  void assign(const Target& target, const Value& value);
  // Makes `frame` the current scope while it lives.
  class Scope {
   public:
    Scope(Renderer& r, std::shared_ptr<Frame> frame);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    Renderer& r_;
    std::shared_ptr<Frame> previous_;
  };
  std::shared_ptr<Frame> newFrame(std::shared_ptr<Frame> parent);
  // Frames captured by macros and objects that templates can change hold
  // references that may form cycles; they are cleared when rendering ends.
  void keepForCleanup(const std::shared_ptr<Frame>& frame);
  void keepForCleanup(const std::shared_ptr<Object>& object);

  // ---- limits ----
  // Counts one level of macro (or recursive loop) calls while it lives.
  class CallDepth {
   public:
    explicit CallDepth(Renderer& r);
    ~CallDepth();
    CallDepth(const CallDepth&) = delete;
    CallDepth& operator=(const CallDepth&) = delete;

   private:
    Renderer& r_;
  };

  // ---- Python semantics ----
  Value attribute(const Value& object, std::string_view name);
  Value item(const Value& object, const Value& key);
  Value slice(const Value& object, const Value& start, const Value& stop, const Value& step);
  Value call(const Value& callee, CallArgs args);
  // The elements a `for` loop visits: a list's items, a dict's keys, a
  // string's characters; nothing for undefined; an error otherwise.
  ValueList iterate(const Value& value);
  bool contains(const Value& container, const Value& needle);
  Value filter(std::string_view name, Value input, CallArgs args);
  bool test(std::string_view name, const Value& input, CallArgs args);

 private:
  TemplateLimits limits_;
  std::shared_ptr<Frame> frame_;
  std::string* out_ = nullptr;
  int line_ = 1;
  std::size_t callDepth_ = 0;
  std::size_t evalDepth_ = 0;
  std::vector<std::weak_ptr<Frame>> closureFrames_;
  std::vector<std::weak_ptr<Object>> objects_;
};

}  // namespace tovrin::lm::jinja
