// Execution of statements: output, conditions, loops, assignments, macros
// and call, filter and with blocks.
#include "template/Ast.h"
#include "template/LoopContext.h"
#include "template/RenderError.h"
#include "template/Renderer.h"
#include "template/RuntimeObjects.h"

namespace tovrin::lm::jinja {
namespace {

// Runs the loop over `iterable` with `outer` as the enclosing scope; a
// recursive loop comes back here, one level deeper, through loop(...).
void runLoop(const ForStmt& stmt, Renderer& r, const Value& iterable, std::size_t depth0,
             const std::shared_ptr<Frame>& outer) {
  LoopContext::Accept accept;
  if (stmt.filter) {
    // The filter gets a frame of its own for each item, so the target names it binds do not leak
    // into `outer`.
    accept = [&stmt, &r, outer](const Value& item) {
      Renderer::Scope scope(r, r.newFrame(outer));
      r.assign(stmt.target, item);
      return r.eval(*stmt.filter).truthy();
    };
  }
  LoopContext::Recurse recurse;
  if (stmt.recursive) {
    // Nested items run under `outer`, not under the iteration that called loop(...), so they do
    // not see that iteration's variables. The output is captured and returned as text because
    // loop(...) is an expression. The first nested level has depth0 1.
    recurse = [&stmt, depth0, outer](Renderer& renderer, const Value& items) {
      Renderer::CallDepth depth(renderer);
      std::string text;
      renderer.captureInto(text, [&] { runLoop(stmt, renderer, items, depth0 + 1, outer); });
      return text;
    };
  }
  auto loop = std::make_shared<LoopContext>(r.iterate(iterable), std::move(accept), depth0,
                                            std::move(recurse));
  // Iteration frames hold the loop object while its callbacks hold `outer`, so references can form
  // a cycle if a template stores it further out.
  r.keepForCleanup(std::static_pointer_cast<Object>(loop));
  const Value loopValue = Value::object(loop);
  bool iterated = false;
  Value item;
  // advance() hands over the next item, so `iterated` stays false when there is none to visit, and
  // the else branch runs.
  while (loop->advance(item)) {
    iterated = true;
    // A fresh frame for each item drops the assignments of the previous one.
    Renderer::Scope scope(r, r.newFrame(outer));
    r.assign(stmt.target, item);
    r.frame()->set("loop", loopValue);
    if (r.exec(stmt.body) == Flow::Break) break;
  }
  if (!iterated && !stmt.otherwise.empty()) {
    Renderer::Scope scope(r, r.newFrame(outer));
    r.exec(stmt.otherwise);
  }
}

}  // namespace

Flow OutputStmt::render(Renderer& r) const {
  for (const Part& part : parts) {
    if (!part.expr) {
      r.write(part.text);
      continue;
    }
    // Set before evaluating, so that an error in the expression is reported on its own line and
    // not on that of an earlier part.
    r.at(part.expr->line);
    r.write(r.eval(*part.expr).str());
  }
  return Flow::Normal;
}

Flow IfStmt::render(Renderer& r) const {
  for (const auto& [test, body] : branches) {
    r.at(test->line);
    // The body's flow is passed on, which lets a break inside an if reach the loop around it.
    if (r.eval(*test).truthy()) return r.exec(body);
  }
  return r.exec(otherwise);
}

Flow ForStmt::render(Renderer& r) const {
  // Evaluated in the enclosing scope before a loop frame exists, so the iterable cannot see the
  // loop's own target names.
  const Value items = r.eval(*iterable);
  runLoop(*this, r, items, 0, r.frame());
  return Flow::Normal;
}

Flow SetStmt::render(Renderer& r) const {
  r.assign(target, r.eval(*value));
  return Flow::Normal;
}

Flow SetBlockStmt::render(Renderer& r) const {
  Value text = Value::string(r.capture(body));
  // Rendering the body may have moved the current line; this sets it back so errors in the filter
  // or the assignment name this statement.
  r.at(line);
  r.assign(target, filter ? filter->apply(r, std::move(text)) : std::move(text));
  return Flow::Normal;
}

Flow MacroStmt::render(Renderer& r) const {
  // The frame stores the macro and the macro holds the frame as its closure. That cycle would keep
  // both alive, so the frame is registered to be cleared when rendering ends.
  r.keepForCleanup(r.frame());
  r.frame()->set(def.name, Value::object(std::make_shared<Macro>(def, r.frame())));
  return Flow::Normal;
}

Flow CallBlockStmt::render(Renderer& r) const {
  r.keepForCleanup(r.frame());
  const Value callee = r.eval(*call->callee);
  CallArgs args = call->args.eval(r);
  // The block's body becomes a macro passed as the keyword `caller`. Its closure is the current
  // frame, so the body reads the variables visible where the block stands, not those of the called
  // macro.
  args.named.emplace_back("caller", Value::object(std::make_shared<Macro>(caller, r.frame())));
  r.at(line);
  r.write(r.call(callee, std::move(args)).str());
  return Flow::Normal;
}

Flow FilterBlockStmt::render(Renderer& r) const {
  Value text = Value::string(r.capture(body));
  r.at(line);
  r.write(filter->apply(r, std::move(text)).str());
  return Flow::Normal;
}

Flow WithStmt::render(Renderer& r) const {
  std::vector<Value> values;
  // All values are evaluated before the new frame exists, so in `with a = 1, b = a` the second
  // reads the outer a, not the 1.
  for (const auto& [target, expr] : assignments) values.push_back(r.eval(*expr));
  Renderer::Scope scope(r, r.newFrame(r.frame()));
  for (std::size_t i = 0; i < assignments.size(); ++i) r.assign(assignments[i].first, values[i]);
  return r.exec(body);
}

// Does nothing but report the flow, which the enclosing bodies hand up to the nearest loop.
Flow LoopControlStmt::render(Renderer&) const { return flow; }

}  // namespace tovrin::lm::jinja
