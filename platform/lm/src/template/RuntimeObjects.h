// The objects a template can hold besides plain data: namespace() objects,
// macros, and functions the engine provides (globals such as range(), and
// methods bound to a string, list or dict).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "template/Ast.h"
#include "template/Value.h"

namespace tovrin::lm::jinja {

class Frame;

// jinja2's namespace(): the one object whose attributes templates assign.
class Namespace : public Object {
 public:
  std::string typeName() const override { return "Namespace"; }
  std::string repr() const override;
  Value attribute(std::string_view name) const override;
  bool setAttribute(std::string_view name, Value value) override;
  void clear() override { attributes_.clear(); }

 private:
  std::vector<std::pair<std::string, Value>> attributes_;
  mutable bool inRepr_ = false;  // a namespace may hold itself
};

class NativeFunction : public Object {
 public:
  using Function = std::function<Value(Renderer&, CallArgs)>;
  NativeFunction(std::string name, Function function)
      : name_(std::move(name)), function_(std::move(function)) {}
  std::string typeName() const override { return "builtin_function_or_method"; }
  std::string repr() const override { return "<built-in function " + name_ + ">"; }
  bool isCallable() const override { return true; }
  Value call(Renderer& renderer, CallArgs args) const override;

 private:
  std::string name_;
  Function function_;
};

// A macro, or the `caller` of a {% call %} block: its definition and the
// scope it was defined in, which its body reads through.
class Macro : public Object {
 public:
  Macro(const MacroDef& def, std::shared_ptr<Frame> closure)
      : def_(def), closure_(std::move(closure)) {}
  std::string typeName() const override { return "Macro"; }
  std::string repr() const override { return "<Macro '" + def_.name + "'>"; }
  bool isCallable() const override { return true; }
  Value call(Renderer& renderer, CallArgs args) const override;

 private:
  const MacroDef& def_;
  std::shared_ptr<Frame> closure_;
};

}  // namespace tovrin::lm::jinja
