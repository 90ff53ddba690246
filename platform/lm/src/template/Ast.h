// The syntax tree of a parsed template. Expressions evaluate to values and
// statements write output; both run against a Renderer, which holds the
// scopes, the output and the limits of one rendering.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lm/ChatTemplate.h"
#include "template/Value.h"

namespace tovrin::lm::jinja {

class Renderer;

struct Expr {
  explicit Expr(int l) : line(l) {}
  virtual ~Expr() = default;
  virtual Value eval(Renderer& r) const = 0;
  int line;
  int depth = 1;  // height of this subtree, bounded by the parser
};
using ExprPtr = std::unique_ptr<Expr>;

// What a statement asks of the enclosing loop.
enum class Flow { Normal, Break, Continue };

struct Stmt {
  explicit Stmt(int l) : line(l) {}
  virtual ~Stmt() = default;
  virtual Flow render(Renderer& r) const = 0;
  int line;
};
using StmtPtr = std::unique_ptr<Stmt>;
using Body = std::vector<StmtPtr>;

// ---- expressions ----

struct Literal : Expr {
  Literal(int l, Value v) : Expr(l), value(std::move(v)) {}
  Value eval(Renderer& r) const override;
  Value value;
};

struct ListLiteral : Expr {
  ListLiteral(int l, bool t) : Expr(l), tuple(t) {}
  Value eval(Renderer& r) const override;
  std::vector<ExprPtr> items;
  bool tuple;
};

struct DictLiteral : Expr {
  using Expr::Expr;
  Value eval(Renderer& r) const override;
  std::vector<std::pair<ExprPtr, ExprPtr>> entries;
};

struct NameRef : Expr {
  NameRef(int l, std::string n) : Expr(l), name(std::move(n)) {}
  Value eval(Renderer& r) const override;
  std::string name;
};

// `a.b`: an attribute first, then an item (jinja2's getattr).
struct AttributeRef : Expr {
  AttributeRef(int l, ExprPtr o, std::string n) : Expr(l), object(std::move(o)), name(std::move(n)) {}
  Value eval(Renderer& r) const override;
  ExprPtr object;
  std::string name;
};

// `a[b]` and `a[start:stop:step]`: an item first, then an attribute.
struct ItemRef : Expr {
  ItemRef(int l, ExprPtr o) : Expr(l), object(std::move(o)) {}
  Value eval(Renderer& r) const override;
  ExprPtr object;
  ExprPtr key;  // null for a slice
  bool slice = false;
  ExprPtr start, stop, step;  // each may be null
};

struct ArgList {
  std::vector<ExprPtr> positional;
  std::vector<std::pair<std::string, ExprPtr>> named;
  ExprPtr spread;       // *args
  ExprPtr spreadNamed;  // **kwargs
  CallArgs eval(Renderer& r) const;
};

struct CallExpr : Expr {
  CallExpr(int l, ExprPtr c) : Expr(l), callee(std::move(c)) {}
  Value eval(Renderer& r) const override;
  ExprPtr callee;
  ArgList args;
};

// `value | name(args)`; `input` is null inside {% filter %} and set blocks,
// where the captured text is the input.
struct FilterExpr : Expr {
  FilterExpr(int l, ExprPtr in, std::string n) : Expr(l), input(std::move(in)), name(std::move(n)) {}
  Value eval(Renderer& r) const override;
  Value apply(Renderer& r, Value input) const;
  ExprPtr input;
  std::string name;
  ArgList args;
};

struct TestExpr : Expr {
  TestExpr(int l, ExprPtr in, std::string n) : Expr(l), input(std::move(in)), name(std::move(n)) {}
  Value eval(Renderer& r) const override;
  ExprPtr input;
  std::string name;
  ArgList args;
};

struct UnaryExpr : Expr {
  enum class Op { Not, Negate, Plus };
  UnaryExpr(int l, Op o, ExprPtr e) : Expr(l), op(o), operand(std::move(e)) {}
  Value eval(Renderer& r) const override;
  Op op;
  ExprPtr operand;
};

struct BinaryExpr : Expr {
  enum class Op { Add, Sub, Mul, Div, FloorDiv, Mod, Pow, And, Or };
  BinaryExpr(int l, Op o, ExprPtr a, ExprPtr b)
      : Expr(l), op(o), left(std::move(a)), right(std::move(b)) {}
  Value eval(Renderer& r) const override;
  Op op;
  ExprPtr left, right;
};

// `a ~ b ~ c`: the str() of each joined.
struct ConcatExpr : Expr {
  using Expr::Expr;
  Value eval(Renderer& r) const override;
  std::vector<ExprPtr> parts;
};

// A chain such as `a < b <= c` or `x not in y`.
struct CompareExpr : Expr {
  CompareExpr(int l, ExprPtr f) : Expr(l), first(std::move(f)) {}
  Value eval(Renderer& r) const override;
  ExprPtr first;
  std::vector<std::pair<std::string, ExprPtr>> rest;  // operator, operand
};

struct CondExpr : Expr {
  using Expr::Expr;
  Value eval(Renderer& r) const override;
  ExprPtr test, then, otherwise;  // otherwise may be null
};

// ---- statements ----

// Where a `set`, `for` or `with` stores: a name, `ns.attr`, or a tuple to unpack.
struct Target {
  enum class Kind { Name, NamespaceAttribute, Tuple };
  Kind kind = Kind::Name;
  std::string name;
  std::string attribute;
  std::vector<Target> items;
};

struct OutputStmt : Stmt {
  using Stmt::Stmt;
  Flow render(Renderer& r) const override;
  struct Part {
    std::string text;  // used when expr is null
    ExprPtr expr;
  };
  std::vector<Part> parts;
};

struct IfStmt : Stmt {
  using Stmt::Stmt;
  Flow render(Renderer& r) const override;
  std::vector<std::pair<ExprPtr, Body>> branches;
  Body otherwise;
};

struct ForStmt : Stmt {
  using Stmt::Stmt;
  Flow render(Renderer& r) const override;
  Target target;
  ExprPtr iterable;
  ExprPtr filter;  // `for x in xs if cond`, may be null
  bool recursive = false;
  Body body;
  Body otherwise;
};

struct SetStmt : Stmt {
  using Stmt::Stmt;
  Flow render(Renderer& r) const override;
  Target target;
  ExprPtr value;
};

struct SetBlockStmt : Stmt {
  using Stmt::Stmt;
  Flow render(Renderer& r) const override;
  Target target;
  std::unique_ptr<FilterExpr> filter;  // a chain whose innermost input is null
  Body body;
};

// A macro, or the body of a {% call %} block (the `caller`).
struct MacroDef {
  std::string name;
  std::vector<std::string> params;
  std::vector<ExprPtr> defaults;  // for the last defaults.size() params
  Body body;
  bool catchVarargs = false;
  bool catchKwargs = false;
  bool usesCaller = false;
};

struct MacroStmt : Stmt {
  using Stmt::Stmt;
  Flow render(Renderer& r) const override;
  MacroDef def;
};

struct CallBlockStmt : Stmt {
  using Stmt::Stmt;
  Flow render(Renderer& r) const override;
  std::unique_ptr<CallExpr> call;
  MacroDef caller;
};

struct FilterBlockStmt : Stmt {
  using Stmt::Stmt;
  Flow render(Renderer& r) const override;
  std::unique_ptr<FilterExpr> filter;
  Body body;
};

// {% with %}, and the scope-only blocks such as {% generation %}.
struct WithStmt : Stmt {
  using Stmt::Stmt;
  Flow render(Renderer& r) const override;
  std::vector<std::pair<Target, ExprPtr>> assignments;
  Body body;
};

struct LoopControlStmt : Stmt {
  LoopControlStmt(int l, Flow f) : Stmt(l), flow(f) {}
  Flow render(Renderer& r) const override;
  Flow flow;
};

}  // namespace tovrin::lm::jinja

namespace tovrin::lm {

struct ChatTemplate::Node {
  jinja::Body body;
};

}  // namespace tovrin::lm
