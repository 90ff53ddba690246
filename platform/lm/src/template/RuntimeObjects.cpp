/*
 * Gives namespace objects, engine functions and macros their behaviour at run time. A namespace is
 * an ordered list of name and value pairs searched from the front, and an engine function hands
 * its arguments to the callable it stores. A macro call binds its arguments in a new frame under
 * the scope the macro was defined in: positional ones first, then keywords, then leftovers. It
 * then makes that frame current, fills in defaults and captures the body as a string.
 */
#include "template/RuntimeObjects.h"

#include <algorithm>

#include "template/RenderBudget.h"
#include "template/RenderError.h"
#include "template/Renderer.h"

namespace tovrin::lm::jinja {

std::string Namespace::repr() const {
  // A namespace that holds itself gets back here while it is being printed; the short form ends
  // that recursion.
  if (inRepr_) return "<Namespace {...}>";
  inRepr_ = true;
  // The destructor clears the flag on an exception as well, otherwise every later print of this
  // namespace would give the short form.
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{inRepr_};
  std::string out = "<Namespace {";
  for (std::size_t i = 0; i < attributes_.size(); ++i) {
    if (i > 0) out += ", ";
    out += Value::string(attributes_[i].first).repr() + ": " + attributes_[i].second.repr();
    RenderBudget::checkTextSize(out.size());
  }
  return out + "}>";
}

Value Namespace::attribute(std::string_view name) const {
  for (const auto& [n, v] : attributes_) {
    if (n == name) return v;
  }
  return Object::attribute(name);
}

bool Namespace::setAttribute(std::string_view name, Value value) {
  for (auto& [n, v] : attributes_) {
    if (n == name) {
      // Overwriting in place keeps the order of first assignment, which repr() shows.
      v = std::move(value);
      return true;
    }
  }
  attributes_.emplace_back(std::string(name), std::move(value));
  return true;
}

Value NativeFunction::call(Renderer& renderer, CallArgs args) const {
  return function_(renderer, std::move(args));
}

Value Macro::call(Renderer& renderer, CallArgs args) const {
  // Counted before any binding, so a default expression that calls the macro again is counted too.
  Renderer::CallDepth depth(renderer);
  const std::size_t count = def_.params.size();
  auto frame = renderer.newFrame(closure_);
  std::vector<bool> bound(count, false);
  for (std::size_t i = 0; i < count && i < args.positional.size(); ++i) {
    frame->set(def_.params[i], args.positional[i]);
    bound[i] = true;
  }
  auto& named = args.named;
  // Moves the keyword argument `name` into `out`; false when there is none.
  const auto take = [&](std::string_view name, Value& out) {
    const auto it = std::find_if(named.begin(), named.end(),
                                 [&](const auto& entry) { return entry.first == name; });
    if (it == named.end()) return false;
    out = std::move(it->second);
    // Erasing what was used leaves in `named` just the arguments no parameter took, which the
    // kwargs step below collects or rejects.
    named.erase(it);
    return true;
  };
  // As jinja2 does: keyword arguments fill only the parameters that the
  // positional ones left open.
  bool callerIsParam = false;
  if (args.positional.size() < count) {
    // With parameters a and b, the call m(1, a=2) does not look at the keyword a; it stays in
    // `named` as a leftover.
    for (std::size_t i = args.positional.size(); i < count; ++i) {
      if (def_.params[i] == "caller") callerIsParam = true;
      Value value;
      if (take(def_.params[i], value)) {
        frame->set(def_.params[i], std::move(value));
        bound[i] = true;
      }
    }
  } else {
    callerIsParam = std::find(def_.params.begin(), def_.params.end(), "caller") != def_.params.end();
  }
  // `caller` must be taken out before the leftovers are handled, or a body that uses it would see
  // it land in kwargs or be refused. When it is a declared parameter it is bound like the others.
  if (def_.usesCaller && !callerIsParam) {
    Value caller;
    frame->set("caller", take("caller", caller) ? std::move(caller)
                                                : Value::undefined("No caller defined"));
  }
  if (def_.catchKwargs) {
    DictEntries kwargs;
    for (auto& [name, value] : named) kwargs.emplace_back(Value::string(name), std::move(value));
    frame->set("kwargs", Value::dict(std::move(kwargs)));
  } else if (!named.empty()) {
    if (std::any_of(named.begin(), named.end(),
                    [](const auto& entry) { return entry.first == "caller"; })) {
      throw RenderError("macro '" + def_.name +
                        "' was invoked with two values for the special caller argument");
    }
    throw RenderError("macro '" + def_.name + "' takes no keyword argument '" +
                      named.front().first + "'");
  }
  if (def_.catchVarargs) {
    // With one parameter, m(1, 2, 3) gives varargs the tuple (2, 3).
    ValueList rest;
    for (std::size_t i = count; i < args.positional.size(); ++i) rest.push_back(args.positional[i]);
    frame->set("varargs", Value::list(std::move(rest), true));
  } else if (args.positional.size() > count) {
    throw RenderError("macro '" + def_.name + "' takes not more than " + std::to_string(count) +
                      " argument(s)");
  }
  Renderer::Scope scope(renderer, frame);
  // Defaults belong to the last parameters: with three parameters and one default this is 2, so
  // the third parameter reads defaults[0].
  const std::size_t firstDefault = count - def_.defaults.size();
  // This runs inside the new scope and from left to right, so a default can read the parameters
  // before it. A parameter with neither argument nor default is no error here; it becomes
  // undefined with its own message.
  for (std::size_t i = 0; i < count; ++i) {
    if (bound[i]) continue;
    frame->set(def_.params[i],
               i >= firstDefault
                   ? renderer.eval(*def_.defaults[i - firstDefault])
                   : Value::undefined("parameter '" + def_.params[i] + "' was not provided"));
  }
  return Value::string(renderer.capture(def_.body));
}

}  // namespace tovrin::lm::jinja
