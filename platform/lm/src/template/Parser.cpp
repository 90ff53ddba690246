/*
 * Turns template source into a statement tree by recursive descent. The constructor tokenizes the
 * whole source, and parse() then moves one cursor forward with at most one token of lookahead and
 * no backtracking. subparse() collects text and print tags and hands block tags to
 * parseStatement(), whose handlers come back to subparse() for their bodies. Expressions descend
 * from parseCondexpr() through one method per precedence level to parsePrimary(). The nesting,
 * loop and loaded-name records are shared by all these methods, and the first error is thrown and
 * ends the parse.
 */
#include "template/Parser.h"

#include <algorithm>
#include <initializer_list>

#include "template/Lexer.h"
#include "template/RenderError.h"

namespace tovrin::lm::jinja {
namespace {

// Blocks inside blocks and sub-expressions inside brackets may nest this
// deep; real chat templates stay below 15.
constexpr int kMaxNesting = 100;
// Height of one expression tree (`a + b + c` chains count one per operator).
constexpr int kMaxExpressionDepth = 256;

// Tags that get a message of their own instead of "unknown tag". parseStatement() looks here only
// after its handled tags, so a tag that gains a handler should leave this list.
const char* const kUnsupportedTags[] = {"block", "extends", "include", "import", "from",
                                        "autoescape"};

// A missing child, such as an absent else branch or slice bound, counts as height 0.
int depthOf(const ExprPtr& e) { return e ? e->depth : 0; }

// The list is not a node itself, so it adds no level: the result is the height of its tallest
// argument, or 0 without arguments.
int depthOf(const ArgList& args) {
  int depth = std::max(depthOf(args.spread), depthOf(args.spreadNamed));
  for (const ExprPtr& e : args.positional) depth = std::max(depth, depthOf(e));
  for (const auto& [name, e] : args.named) depth = std::max(depth, depthOf(e));
  return depth;
}

// Wording for error messages. Names and operators fall to the default and show their own text, so
// a message may read "expected 'in', got 'end of statement block'".
std::string describe(const Token& token) {
  switch (token.type) {
    case TokenType::End: return "end of template";
    case TokenType::Data: return "template data";
    case TokenType::VariableBegin: return "begin of print statement";
    case TokenType::VariableEnd: return "end of print statement";
    case TokenType::BlockBegin: return "begin of statement block";
    case TokenType::BlockEnd: return "end of statement block";
    case TokenType::String: return "string";
    case TokenType::Integer: return "integer";
    case TokenType::Float: return "float";
    default: return token.text;
  }
}

class Parser {
 public:
  explicit Parser(std::string_view source) : tokens_(tokenize(source)) {}

  // With no end tags subparse() returns only at the end of the source, so the check after it is a
  // backstop. A stray `{% endif %}` is reported earlier, by parseStatement(), as an unknown tag.
  Body parse() {
    Body body = subparse({});
    if (current().type != TokenType::End) fail("unexpected " + describe(current()));
    return body;
  }

 private:
  // ---- token stream ----

  const Token& current() const { return tokens_[pos_]; }
  // Stays on the last token when there is no following one, so lookahead needs no bounds check by
  // the caller.
  const Token& look() const { return tokens_[std::min(pos_ + 1, tokens_.size() - 1)]; }
  // Returns the token being left behind, and does not move past the last one. The references from
  // here and from current() stay valid after further moves because tokens_ does not change after
  // construction; many methods hold one across next().
  const Token& next() {
    const Token& token = tokens_[pos_];
    if (pos_ + 1 < tokens_.size()) ++pos_;
    return token;
  }
  // Consumes the operator only on a match, so callers can try alternatives one after the other.
  // skipName() follows the same rule.
  bool skipOperator(std::string_view op) {
    if (!current().isOperator(op)) return false;
    next();
    return true;
  }
  bool skipName(std::string_view name) {
    if (!current().isName(name)) return false;
    next();
    return true;
  }
  // Returns the consumed token so that callers can take its text or line. On a mismatch the cursor
  // has not moved, and fail() reports the line of the offending token.
  const Token& expect(TokenType type, std::string_view what) {
    if (current().type != type) {
      fail("expected " + std::string(what) + ", got '" + describe(current()) + "'");
    }
    return next();
  }
  void expectOperator(std::string_view op) {
    if (!current().isOperator(op)) {
      fail("expected '" + std::string(op) + "', got '" + describe(current()) + "'");
    }
    next();
  }
  void expectName(std::string_view name) {
    if (!current().isName(name)) {
      fail("expected '" + std::string(name) + "', got '" + describe(current()) + "'");
    }
    next();
  }
  // Uses the line of the current token. Code that has already moved past the culprit calls
  // throwSyntaxError() with a saved line instead.
  [[noreturn]] void fail(const std::string& detail) const {
    throwSyntaxError(current().line, detail);
  }

  // Counts one level of source nesting for as long as it lives.
  class Nesting {
   public:
    explicit Nesting(Parser& p) : p_(p) {
      // Statement bodies and expressions draw on the same counter, which bounds how deep the
      // parser's own calls recurse through them. The top-level body takes the first level, and the
      // 101st open level fails.
      if (++p_.nesting_ > kMaxNesting) {
        p_.fail("the template nests deeper than " + std::to_string(kMaxNesting) + " levels");
      }
    }
    ~Nesting() { --p_.nesting_; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;

   private:
    Parser& p_;
  };

  // Records the height of a new node over its children.
  template <typename T>
  std::unique_ptr<T> nest(std::unique_ptr<T> node, int childDepth) {
    // Separate from Nesting, because a chain such as `a + b + c` is parsed in a loop without
    // recursion and yet makes the tree one level higher per operator. Children own their subtrees,
    // so even destroying a tree recurses to its height. `childDepth` must be read before the
    // children are moved into the node.
    node->depth = childDepth + 1;
    if (node->depth > kMaxExpressionDepth) {
      throwSyntaxError(node->line, "an expression nests deeper than " +
                                       std::to_string(kMaxExpressionDepth) + " levels");
    }
    return node;
  }

  // ---- statements ----

  // Statements up to one of `endTags` (left as the current token) or the end.
  Body subparse(std::initializer_list<std::string_view> endTags) {
    Nesting nesting(*this);
    Body body;
    std::unique_ptr<OutputStmt> output;
    // Adjacent text and print tags become parts of one OutputStmt, created on the first part and
    // carrying that part's line.
    const auto addPart = [&](OutputStmt::Part part, int line) {
      if (!output) output = std::make_unique<OutputStmt>(line);
      output->parts.push_back(std::move(part));
    };
    // Moving from `output` leaves it null, so the next part starts a new statement.
    const auto flush = [&] {
      if (output) body.push_back(std::move(output));
    };
    while (current().type != TokenType::End) {
      const Token& token = current();
      if (token.type == TokenType::Data) {
        addPart({token.text, nullptr}, token.line);
        next();
      } else if (token.type == TokenType::VariableBegin) {
        next();
        const int line = current().line;
        // A bare comma list prints as a tuple, so `{{ a, b }}` is valid, while an empty `{{ }}`
        // fails inside parseTuple().
        addPart({{}, parseTuple(false, true, {}, false)}, line);
        expect(TokenType::VariableEnd, "end of print statement");
      } else if (token.type == TokenType::BlockBegin) {
        // Must come before both the return and the push below: otherwise text in front of an end
        // tag would be lost, and text in front of a nested block would land after it.
        flush();
        next();
        // End tags are tested before parseStatement() sees the name, which would reject them. The
        // `{%` is already consumed, so the caller finds the tag name as the current token and can
        // tell `else` from `endfor`.
        for (std::string_view end : endTags) {
          if (current().isName(end)) return body;
        }
        body.push_back(parseStatement());
        // Statement handlers stop in front of the closing `%}`, and this is where it is consumed.
        // A handler that took it itself would fail here.
        expect(TokenType::BlockEnd, "end of statement block");
      } else {
        fail("unexpected " + describe(token));
      }
    }
    flush();
    // The source ended inside an open block. At the top level there are no end tags, and reaching
    // the end is the normal way out.
    if (endTags.size() > 0) {
      std::string expected;
      for (std::string_view end : endTags) {
        expected += (expected.empty() ? "'" : " or '") + std::string(end) + "'";
      }
      fail("unexpected end of template, expected " + expected);
    }
    return body;
  }

  // The body after the current tag's header, up to one of `endTags`; when
  // `drop` the end tag is consumed.
  Body parseStatements(std::initializer_list<std::string_view> endTags, bool drop) {
    // Accepts an optional colon after the header, as in `{% if x: %}`.
    skipOperator(":");
    expect(TokenType::BlockEnd, "end of statement block");
    Body body = subparse(endTags);
    // Consumes only the tag name; its `%}` is left for subparse(). Without `drop` the caller reads
    // the name to choose the next branch, and the following parseStatements() call takes the `%}`.
    if (drop) next();
    return body;
  }

  // Expects the cursor on the tag name, and leaves it there for the handler, which consumes it and
  // takes the line from it. There is no return at the end because fail() does not return.
  StmtPtr parseStatement() {
    const Token& token = current();
    if (token.type != TokenType::Name) fail("tag name expected");
    const std::string& tag = token.text;
    if (tag == "for") return parseFor();
    if (tag == "if") return parseIf();
    if (tag == "set") return parseSet();
    if (tag == "macro") return parseMacro();
    if (tag == "call") return parseCallBlock();
    if (tag == "filter") return parseFilterBlock();
    if (tag == "with") return parseWith();
    if (tag == "print") return parsePrint();
    if (tag == "generation") return parseGeneration();
    if (tag == "break" || tag == "continue") {
      // loopDepth_ counts the loops open in the current macro or template body, so a break inside
      // an `if` within a loop is still accepted.
      if (loopDepth_ == 0) fail("'" + tag + "' outside of a loop");
      const int line = next().line;
      return std::make_unique<LoopControlStmt>(line, tag == "break" ? Flow::Break : Flow::Continue);
    }
    for (const char* unsupported : kUnsupportedTags) {
      if (tag == unsupported) fail("the '" + tag + "' tag is not supported in chat templates");
    }
    fail("unknown tag '" + tag + "'");
  }

  StmtPtr parseFor() {
    auto stmt = std::make_unique<ForStmt>(next().line);
    stmt->target = parseAssignTarget({"in"});
    expectName("in");
    // Inline conditions are switched off here, so that in `for x in xs if x.ok` the `if` is left
    // over for the filter below. With them on, it would be read as part of the iterable.
    stmt->iterable = parseTuple(false, false, {"recursive"}, false);
    if (skipName("if")) stmt->filter = parseExpression(true);
    stmt->recursive = skipName("recursive");
    ++loopDepth_;
    stmt->body = parseStatements({"endfor", "else"}, false);
    // Lowered before the else branch is parsed, since that branch is not part of the loop: a
    // `break` there is valid only if another loop encloses this one.
    --loopDepth_;
    // next() consumes whichever tag ended the body: `endfor` finishes the statement, and `else`
    // leads to one more body.
    if (next().text == "else") stmt->otherwise = parseStatements({"endfor"}, true);
    return stmt;
  }

  StmtPtr parseIf() {
    auto stmt = std::make_unique<IfStmt>(next().line);
    while (true) {
      // Runs once for `if` and again for each `elif`, so the branches are stored in source order.
      // Both `else` and `endif` leave the loop, which is why no `elif` can follow an `else`.
      ExprPtr test = parseTuple(false, false, {}, false);
      Body body = parseStatements({"elif", "else", "endif"}, false);
      stmt->branches.emplace_back(std::move(test), std::move(body));
      const std::string tag = next().text;
      if (tag == "elif") continue;
      if (tag == "else") stmt->otherwise = parseStatements({"endif"}, true);
      break;
    }
    return stmt;
  }

  // The token after the target decides the form: `=` makes an assignment, where `{% set x = 1, 2
  // %}` stores a tuple, and otherwise everything up to `endset` is the value.
  StmtPtr parseSet() {
    const int line = next().line;
    Target target = parseAssignTarget({}, true);
    if (skipOperator("=")) {
      auto stmt = std::make_unique<SetStmt>(line);
      stmt->target = std::move(target);
      stmt->value = parseTuple(false, true, {}, false);
      return stmt;
    }
    auto stmt = std::make_unique<SetBlockStmt>(line);
    stmt->target = std::move(target);
    // The filters of `{% set x | upper %}` have no input expression, so the chain starts from
    // null. The `|` test matters because parseFilterChain() returns null when there is no filter.
    if (current().isOperator("|")) stmt->filter = parseFilterChain(nullptr, false);
    stmt->body = parseStatements({"endset"}, true);
    return stmt;
  }

  // The parameter list of a macro or call block.
  void parseSignature(MacroDef& def) {
    expectOperator("(");
    while (!current().isOperator(")")) {
      if (!def.params.empty()) expectOperator(",");
      // A name is required after every comma, so unlike call arguments a parameter list cannot end
      // in a comma.
      def.params.push_back(expect(TokenType::Name, "a parameter name").text);
      if (skipOperator("=")) {
        def.defaults.push_back(parseExpression(true));
      } else if (!def.defaults.empty()) {
        // Keeps defaults on the trailing parameters, so they can be matched from the right without
        // storing positions: for `(a, b=1, c=2)` there are three params and two defaults, and
        // defaults[0] belongs to `b`.
        fail("non-default argument follows default argument");
      }
    }
    expectOperator(")");
  }

  // The body of a macro; notes which of the implicit `varargs`, `kwargs` and
  // `caller` it uses, since jinja2 only accepts extra arguments then.
  void parseMacroBody(MacroDef& def, std::string_view endTag) {
    // Names read from here on belong to the body. Those from the default values were recorded
    // earlier and do not count.
    const std::size_t firstName = loadedNames_.size();
    const int outerLoops = loopDepth_;
    // A macro body starts outside any loop, even when the macro is written inside one, so `break`
    // cannot reach across its border. The old count is put back afterwards.
    loopDepth_ = 0;
    def.body = parseStatements({endTag}, true);
    loopDepth_ = outerLoops;
    // A declared parameter of that name is an ordinary argument and does not switch on the
    // implicit one. Reads inside nested macros count too, because they go into the same list;
    // assignment targets are not recorded there.
    const auto used = [&](std::string_view name) {
      const bool explicitParam =
          std::find(def.params.begin(), def.params.end(), name) != def.params.end();
      return !explicitParam && std::find(loadedNames_.begin() + static_cast<std::ptrdiff_t>(firstName),
                                         loadedNames_.end(), name) != loadedNames_.end();
    };
    def.catchVarargs = used("varargs");
    def.catchKwargs = used("kwargs");
    def.usesCaller = used("caller");
  }

  StmtPtr parseMacro() {
    auto stmt = std::make_unique<MacroStmt>(next().line);
    stmt->def.name = expect(TokenType::Name, "a macro name").text;
    parseSignature(stmt->def);
    parseMacroBody(stmt->def, "endmacro");
    return stmt;
  }

  // Handles `{% call(x) f(y) %}`: the optional signature and the body form a macro named `caller`,
  // and the expression between them is the call that goes with it.
  StmtPtr parseCallBlock() {
    auto stmt = std::make_unique<CallBlockStmt>(next().line);
    stmt->caller.name = "caller";
    if (current().isOperator("(")) parseSignature(stmt->caller);
    ExprPtr call = parseExpression(true);
    auto* asCall = dynamic_cast<CallExpr*>(call.get());
    // The outermost node must be the call itself: `{% call f() | upper %}` yields a filter node
    // and is refused.
    if (asCall == nullptr) throwSyntaxError(stmt->line, "expected a call after 'call'");
    // `asCall` points at the same object, so `call` has to give up ownership before the statement
    // takes it. Releasing only after the check lets a rejected expression be freed normally.
    call.release();
    stmt->call.reset(asCall);
    parseMacroBody(stmt->caller, "endcall");
    return stmt;
  }

  StmtPtr parseFilterBlock() {
    auto stmt = std::make_unique<FilterBlockStmt>(next().line);
    // The first filter name follows the tag directly, without a `|`. The innermost filter keeps a
    // null input, as the text to be filtered is the body.
    stmt->filter = parseFilterChain(nullptr, true);
    stmt->body = parseStatements({"endfilter"}, true);
    return stmt;
  }

  StmtPtr parseWith() {
    auto stmt = std::make_unique<WithStmt>(next().line);
    // The header may be empty, giving a plain scope. Targets may unpack, as in `{% with a, b =
    // pair %}`; the value is a single expression, because a comma after it starts the next
    // assignment.
    while (current().type != TokenType::BlockEnd) {
      if (!stmt->assignments.empty()) expectOperator(",");
      Target target = parseAssignTarget({});
      expectOperator("=");
      stmt->assignments.emplace_back(std::move(target), parseExpression(true));
    }
    stmt->body = parseStatements({"endwith"}, true);
    return stmt;
  }

  // Produces the same node type as `{{ ... }}`, with one part per expression. Here commas separate
  // the parts, where in `{{ a, b }}` they build a tuple.
  StmtPtr parsePrint() {
    auto stmt = std::make_unique<OutputStmt>(next().line);
    while (current().type != TokenType::BlockEnd) {
      if (!stmt->parts.empty()) expectOperator(",");
      stmt->parts.push_back({{}, parseExpression(true)});
    }
    return stmt;
  }

  // Hugging Face's {% generation %} marks the assistant's part of the
  // prompt; rendering only needs its body, in a scope of its own.
  StmtPtr parseGeneration() {
    auto stmt = std::make_unique<WithStmt>(next().line);
    stmt->body = parseStatements({"endgeneration"}, true);
    return stmt;
  }

  // A name, `ns.attr` (with `withNamespace`), or names to unpack.
  Target parseAssignTarget(std::initializer_list<std::string_view> extraEnd,
                           bool withNamespace = false) {
    // Lookahead is needed because a plain name starts the same way. Only one dot is accepted: in
    // `ns.a.b` the second dot is left over and fails in the caller.
    if (withNamespace && current().type == TokenType::Name && look().isOperator(".")) {
      Target target;
      target.kind = Target::Kind::NamespaceAttribute;
      target.name = next().text;
      next();
      target.attribute = expect(TokenType::Name, "an attribute name").text;
      return target;
    }
    Target tuple;
    tuple.kind = Target::Kind::Tuple;
    bool isTuple = false;
    // The comma, not the number of names, makes a tuple: `x` gives a plain name, while `x,` gives
    // a tuple of one. The end test after the comma is what allows the trailing comma, as in `for
    // x, in pairs`.
    while (true) {
      if (!tuple.items.empty()) expectOperator(",");
      if (isTupleEnd(extraEnd)) break;
      tuple.items.push_back(parseTargetAtom());
      if (!current().isOperator(",")) break;
      isTuple = true;
    }
    if (tuple.items.empty()) fail("expected an assignment target");
    if (!isTuple) return std::move(tuple.items.front());
    return tuple;
  }

  Target parseTargetAtom() {
    // Parentheses allow nested unpacking such as `for a, (b, c) in rows`. Around a single name
    // they change nothing.
    if (skipOperator("(")) {
      Target inner = parseAssignTarget({});
      expectOperator(")");
      return inner;
    }
    const Token& token = expect(TokenType::Name, "a name to assign to");
    // parsePrimary() reads these words as literals without looking up a variable, so a value
    // assigned to them could not be read back. The two places must name the same words.
    static const std::string_view kConstants[] = {"true", "false", "True", "False", "none", "None"};
    for (std::string_view constant : kConstants) {
      if (token.text == constant) throwSyntaxError(token.line, "can't assign to a constant");
    }
    Target target;
    target.name = token.text;
    return target;
  }

  // ---- expressions ----

  bool isTupleEnd(std::initializer_list<std::string_view> extraEnd) const {
    // Asked after a comma, or at the very start, to see whether another item follows. `extraEnd`
    // holds words that end the list in one context only, such as `in` after loop targets.
    const Token& token = current();
    if (token.type == TokenType::VariableEnd || token.type == TokenType::BlockEnd ||
        token.isOperator(")")) {
      return true;
    }
    return std::any_of(extraEnd.begin(), extraEnd.end(),
                       [&](std::string_view name) { return token.isName(name); });
  }

  // Expressions separated by commas become a tuple; `explicitParentheses`
  // allows the empty tuple `()`.
  ExprPtr parseTuple(bool simplified, bool withCondexpr,
                     std::initializer_list<std::string_view> extraEnd, bool explicitParentheses) {
    const int line = current().line;
    std::vector<ExprPtr> items;
    bool isTuple = false;
    while (true) {
      if (!items.empty()) expectOperator(",");
      if (isTupleEnd(extraEnd)) break;
      items.push_back(simplified ? parsePrimary() : parseExpression(withCondexpr));
      if (!current().isOperator(",")) break;
      isTuple = true;
    }
    if (!isTuple) {
      // A single item without a comma is returned as it is, so `(a)` is just `a` and `(a,)` is a
      // tuple. With no items, only the parenthesised form goes on to build an empty tuple.
      if (!items.empty()) return std::move(items.front());
      if (!explicitParentheses) fail("expected an expression, got '" + describe(current()) + "'");
    }
    auto tuple = std::make_unique<ListLiteral>(line, true);
    int depth = 0;
    for (const ExprPtr& item : items) depth = std::max(depth, depthOf(item));
    tuple->items = std::move(items);
    return nest(std::move(tuple), depth);
  }

  ExprPtr parseExpression(bool withCondexpr) {
    // Bracketed parts, call arguments and else branches come back through here, so one guard
    // covers these kinds of recursion.
    Nesting nesting(*this);
    return withCondexpr ? parseCondexpr() : parseOr();
  }

  ExprPtr parseCondexpr() {
    const int line = current().line;
    ExprPtr expr = parseOr();
    // The else branch is a full expression of its own, so `a if p else b if q else c` groups as `a
    // if p else (b if q else c)`. Without `else` the otherwise branch stays null. The condition
    // itself is read by parseOr(), so it cannot hold another inline `if` without parentheses.
    while (skipName("if")) {
      auto cond = std::make_unique<CondExpr>(line);
      cond->test = parseOr();
      if (skipName("else")) cond->otherwise = parseExpression(true);
      cond->then = std::move(expr);
      const int depth =
          std::max({depthOf(cond->test), depthOf(cond->then), depthOf(cond->otherwise)});
      expr = nest(std::move(cond), depth);
    }
    return expr;
  }

  ExprPtr binary(int line, BinaryExpr::Op op, ExprPtr left, ExprPtr right) {
    // Read before the operands are moved into the node.
    const int depth = std::max(depthOf(left), depthOf(right));
    return nest(std::make_unique<BinaryExpr>(line, op, std::move(left), std::move(right)), depth);
  }

  // The loop groups from the left: `a or b or c` becomes `(a or b) or c`. Operands come from
  // parseAnd(), which makes `and` bind tighter.
  ExprPtr parseOr() {
    ExprPtr left = parseAnd();
    while (current().isName("or")) {
      const int line = next().line;
      left = binary(line, BinaryExpr::Op::Or, std::move(left), parseAnd());
    }
    return left;
  }

  ExprPtr parseAnd() {
    ExprPtr left = parseNot();
    while (current().isName("and")) {
      const int line = next().line;
      left = binary(line, BinaryExpr::Op::And, std::move(left), parseNot());
    }
    return left;
  }

  ExprPtr parseNot() {
    if (current().isName("not")) {
      const int line = next().line;
      // `not not x` recurses without passing through parseExpression(), so it needs its own guard.
      // The operand reaches down to comparisons: `not a == b` means `not (a == b)`.
      Nesting nesting(*this);
      ExprPtr operand = parseNot();
      const int depth = operand->depth;
      return nest(std::make_unique<UnaryExpr>(line, UnaryExpr::Op::Not, std::move(operand)), depth);
    }
    return parseCompare();
  }

  // Keeps a chain flat instead of nesting it: `1 < x < 5` becomes the first operand 1 and the
  // pairs ("<", x) and ("<", 5). However long the chain is, it adds one level of height.
  ExprPtr parseCompare() {
    const int line = current().line;
    ExprPtr first = parseMath1();
    std::vector<std::pair<std::string, ExprPtr>> rest;
    while (true) {
      const Token& token = current();
      static const std::string_view kOperators[] = {"==", "!=", "<", "<=", ">", ">="};
      if (token.type == TokenType::Operator &&
          std::find(std::begin(kOperators), std::end(kOperators), token.text) !=
              std::end(kOperators)) {
        const std::string op = next().text;
        rest.emplace_back(op, parseMath1());
      } else if (skipName("in")) {
        rest.emplace_back("in", parseMath1());
      } else if (token.isName("not") && look().isName("in")) {
        next();
        next();
        rest.emplace_back("not in", parseMath1());
      } else {
        break;
      }
    }
    if (rest.empty()) return first;
    int depth = depthOf(first);
    for (const auto& [op, operand] : rest) depth = std::max(depth, depthOf(operand));
    auto compare = std::make_unique<CompareExpr>(line, std::move(first));
    compare->rest = std::move(rest);
    return nest(std::move(compare), depth);
  }

  // Operands come from parseConcat(), so `~` binds tighter than `+` and `-`: `a + b ~ c` means `a
  // + (b ~ c)`.
  ExprPtr parseMath1() {
    ExprPtr left = parseConcat();
    while (current().isOperator("+") || current().isOperator("-")) {
      const Token& token = next();
      const auto op = token.text == "+" ? BinaryExpr::Op::Add : BinaryExpr::Op::Sub;
      left = binary(token.line, op, std::move(left), parseConcat());
    }
    return left;
  }

  ExprPtr parseConcat() {
    const int line = current().line;
    ExprPtr first = parseMath2();
    if (!current().isOperator("~")) return first;
    // Collects `a ~ b ~ c` as three parts of one node, so a long concatenation grows in width and
    // not in height.
    auto concat = std::make_unique<ConcatExpr>(line);
    concat->parts.push_back(std::move(first));
    while (skipOperator("~")) concat->parts.push_back(parseMath2());
    int depth = 0;
    for (const ExprPtr& part : concat->parts) depth = std::max(depth, depthOf(part));
    return nest(std::move(concat), depth);
  }

  // `*`, `/`, `//` and `%` share one level and group from the left: `a / b * c` means `(a / b) *
  // c`.
  ExprPtr parseMath2() {
    ExprPtr left = parsePow();
    while (true) {
      const Token& token = current();
      BinaryExpr::Op op;
      if (token.isOperator("*")) {
        op = BinaryExpr::Op::Mul;
      } else if (token.isOperator("/")) {
        op = BinaryExpr::Op::Div;
      } else if (token.isOperator("//")) {
        op = BinaryExpr::Op::FloorDiv;
      } else if (token.isOperator("%")) {
        op = BinaryExpr::Op::Mod;
      } else {
        break;
      }
      const int line = next().line;
      left = binary(line, op, std::move(left), parsePow());
    }
    return left;
  }

  // Groups from the left, unlike Python: `2 ** 3 ** 2` is read as `(2 ** 3) ** 2`, which is 64 and
  // not 512. Signs belong to the operands, so `-2 ** 2` is `(-2) ** 2`.
  ExprPtr parsePow() {
    ExprPtr left = parseUnary(true);
    while (current().isOperator("**")) {
      const int line = next().line;
      left = binary(line, BinaryExpr::Op::Pow, std::move(left), parseUnary(true));
    }
    return left;
  }

  ExprPtr parseUnary(bool withFilter) {
    const Token& token = current();
    ExprPtr node;
    if (token.isOperator("-") || token.isOperator("+")) {
      const int line = next().line;
      const auto op = token.text == "-" ? UnaryExpr::Op::Negate : UnaryExpr::Op::Plus;
      Nesting nesting(*this);
      // Filters are held back from the operand so that they apply to the signed value: `-x|abs`
      // filters `-x`. Attributes, subscripts and calls still bind tighter than the sign, so `-x.y`
      // negates `x.y`.
      ExprPtr operand = parseUnary(false);
      const int depth = operand->depth;
      node = nest(std::make_unique<UnaryExpr>(line, op, std::move(operand)), depth);
    } else {
      node = parsePrimary();
    }
    node = parsePostfix(std::move(node));
    if (withFilter) node = parseFilterExpr(std::move(node));
    return node;
  }

  ExprPtr parsePrimary() {
    const Token& token = current();
    const int line = token.line;
    switch (token.type) {
      case TokenType::Name: {
        next();
        if (token.text == "true" || token.text == "True") {
          return std::make_unique<Literal>(line, Value(true));
        }
        if (token.text == "false" || token.text == "False") {
          return std::make_unique<Literal>(line, Value(false));
        }
        if (token.text == "none" || token.text == "None") {
          return std::make_unique<Literal>(line, Value::none());
        }
        // parseMacroBody() searches this list to find which implicit names a body reads, so each
        // variable reference has to be recorded.
        loadedNames_.push_back(token.text);
        return std::make_unique<NameRef>(line, token.text);
      }
      case TokenType::String: {
        // Neighbouring string literals are joined, so `'a' 'b'` is the single value "ab".
        std::string text;
        while (current().type == TokenType::String) text += next().text;
        return std::make_unique<Literal>(line, Value::string(std::move(text)));
      }
      case TokenType::Integer:
        next();
        return std::make_unique<Literal>(line, Value(token.integer));
      case TokenType::Float:
        next();
        return std::make_unique<Literal>(line, Value(token.number));
      default: break;
    }
    if (skipOperator("(")) {
      // Parentheses leave no node of their own; they only steer the grouping. `()` is the empty
      // tuple.
      ExprPtr inner = parseTuple(false, true, {}, true);
      expectOperator(")");
      return inner;
    }
    if (token.isOperator("[")) return parseList();
    if (token.isOperator("{")) return parseDict();
    fail("unexpected '" + describe(token) + "'");
  }

  ExprPtr parseList() {
    const int line = next().line;
    auto list = std::make_unique<ListLiteral>(line, false);
    int depth = 0;
    while (!current().isOperator("]")) {
      if (!list->items.empty()) expectOperator(",");
      // Allows a trailing comma: `[1, 2,]` has two items. parseDict() does the same with `}`.
      if (current().isOperator("]")) break;
      list->items.push_back(parseExpression(true));
      depth = std::max(depth, list->items.back()->depth);
    }
    expectOperator("]");
    return nest(std::move(list), depth);
  }

  ExprPtr parseDict() {
    const int line = next().line;
    auto dict = std::make_unique<DictLiteral>(line);
    int depth = 0;
    while (!current().isOperator("}")) {
      if (!dict->entries.empty()) expectOperator(",");
      if (current().isOperator("}")) break;
      ExprPtr key = parseExpression(true);
      expectOperator(":");
      ExprPtr value = parseExpression(true);
      depth = std::max({depth, key->depth, value->depth});
      // Entries stay in source order, and equal keys are not merged here, since keys may be
      // expressions whose values are not known yet.
      dict->entries.emplace_back(std::move(key), std::move(value));
    }
    expectOperator("}");
    return nest(std::move(dict), depth);
  }

  // Each step wraps the node built so far, so in `a.b[0](x)` the call is outermost and `a`
  // innermost.
  ExprPtr parsePostfix(ExprPtr node) {
    while (true) {
      if (current().isOperator(".") || current().isOperator("[")) {
        node = parseSubscript(std::move(node));
      } else if (current().isOperator("(")) {
        node = parseCall(std::move(node));
      } else {
        return node;
      }
    }
  }

  // Filters and tests can alternate, each applying to the result so far: `x|length is odd` tests
  // the filtered value. parseTest() consumes its own arguments before the loop goes on.
  ExprPtr parseFilterExpr(ExprPtr node) {
    while (true) {
      if (current().isOperator("|")) {
        node = parseFilterChain(std::move(node), false);
      } else if (current().isName("is")) {
        node = parseTest(std::move(node));
      } else if (current().isOperator("(")) {
        node = parseCall(std::move(node));
      } else {
        return node;
      }
    }
  }

  // `a.b` becomes an AttributeRef, while `a['b']` and `a.0` become an ItemRef, the latter with the
  // integer 0 as its key. The height of the object is read before it is moved away.
  ExprPtr parseSubscript(ExprPtr node) {
    const Token& token = next();
    const int line = token.line;
    if (token.text == ".") {
      const Token& attribute = next();
      const int depth = node->depth;
      if (attribute.type == TokenType::Name) {
        return nest(std::make_unique<AttributeRef>(line, std::move(node), attribute.text), depth);
      }
      if (attribute.type != TokenType::Integer) {
        throwSyntaxError(attribute.line, "expected name or number");
      }
      auto item = std::make_unique<ItemRef>(line, std::move(node));
      item->key = std::make_unique<Literal>(line, Value(attribute.integer));
      return nest(std::move(item), depth);
    }
    auto item = std::make_unique<ItemRef>(line, std::move(node));
    std::vector<ExprPtr> keys;
    while (!current().isOperator("]")) {
      // A comma is due once a key or a slice has been read. A slice has to stand alone, so
      // anything after its comma is refused here, and parseSubscribed() refuses a slice that
      // follows a key.
      if (!keys.empty() || item->slice) expectOperator(",");
      if (item->slice) fail("a slice cannot be part of a tuple subscript");
      parseSubscribed(*item, keys);
    }
    expectOperator("]");
    int depth = std::max({depthOf(item->object), depthOf(item->start), depthOf(item->stop),
                          depthOf(item->step)});
    // One key is used directly, while `a[1, 2]` gets a tuple as its key. With neither key nor
    // slice the brackets were empty, which is an error.
    if (keys.size() == 1) {
      item->key = std::move(keys.front());
    } else if (keys.size() > 1) {
      auto tuple = std::make_unique<ListLiteral>(line, true);
      tuple->items = std::move(keys);
      int tupleDepth = 0;
      for (const ExprPtr& k : tuple->items) tupleDepth = std::max(tupleDepth, depthOf(k));
      item->key = nest(std::move(tuple), tupleDepth);
    } else if (!item->slice) {
      fail("expected subscript expression");
    }
    // The key was still null when the height was first taken, so it is added here.
    depth = std::max(depth, depthOf(item->key));
    return nest(std::move(item), depth);
  }

  // One entry between brackets: a key (added to `keys`) or a slice (stored
  // in `item`).
  void parseSubscribed(ItemRef& item, std::vector<ExprPtr>& keys) {
    ExprPtr start;
    // A leading colon means there is no start. After a first expression the colon decides whether
    // it was a key or the start of a slice.
    if (!current().isOperator(":")) {
      start = parseExpression(true);
      if (!current().isOperator(":")) {
        keys.push_back(std::move(start));
        return;
      }
    }
    if (!keys.empty()) fail("a slice cannot be part of a tuple subscript");
    next();  // the ':'
    item.slice = true;
    item.start = std::move(start);
    const auto atEnd = [&] { return current().isOperator("]") || current().isOperator(","); };
    // Parts left out stay null: `[1:]` has only a start, and `[:5:2]` has stop 5 and step 2.
    if (!current().isOperator(":") && !atEnd()) item.stop = parseExpression(true);
    if (skipOperator(":") && !atEnd()) item.step = parseExpression(true);
  }

  // Enforces the order of arguments: positional ones come before any named or spread ones, named
  // ones may still follow `*args`, and nothing may follow `**kwargs`. Each kind of spread is
  // accepted once. A trailing comma is allowed.
  ArgList parseCallArgs() {
    ArgList args;
    expectOperator("(");
    bool requireComma = false;
    while (!current().isOperator(")")) {
      if (requireComma) {
        expectOperator(",");
        if (current().isOperator(")")) break;
      }
      const auto ensure = [&](bool ok) {
        if (!ok) fail("invalid syntax for function call expression");
      };
      if (skipOperator("*")) {
        ensure(!args.spread && !args.spreadNamed);
        args.spread = parseExpression(true);
      } else if (skipOperator("**")) {
        ensure(!args.spreadNamed);
        args.spreadNamed = parseExpression(true);
      } else if (current().type == TokenType::Name && look().isOperator("=")) {
        ensure(!args.spreadNamed);
        std::string key = next().text;
        next();
        args.named.emplace_back(std::move(key), parseExpression(true));
      } else {
        ensure(!args.spread && !args.spreadNamed && args.named.empty());
        args.positional.push_back(parseExpression(true));
      }
      requireComma = true;
    }
    expectOperator(")");
    return args;
  }

  ExprPtr parseCall(ExprPtr callee) {
    const int line = current().line;
    auto call = std::make_unique<CallExpr>(line, std::move(callee));
    call->args = parseCallArgs();
    // The callee was moved into the node at construction, so its height is read from there and not
    // from the parameter.
    const int depth = std::max(depthOf(call->callee), depthOf(call->args));
    return nest(std::move(call), depth);
  }

  // Dots are part of the name of a filter or test, so `x|a.b` applies a filter called "a.b" and
  // does not read `b` from the result of `a`.
  std::string parseDottedName() {
    std::string name = expect(TokenType::Name, "a name").text;
    while (skipOperator(".")) name += "." + expect(TokenType::Name, "a name").text;
    return name;
  }

  // `| a | b(x)`; with `startInline` the first filter has no leading `|`
  // ({% filter name %}).
  std::unique_ptr<FilterExpr> parseFilterChain(ExprPtr node, bool startInline) {
    std::unique_ptr<FilterExpr> filter;
    while (current().isOperator("|") || startInline) {
      if (!startInline) next();
      startInline = false;
      const int line = current().line;
      std::string name = parseDottedName();
      // The first filter takes `node`, and each later one takes the filter before it: `x|a|b(1)`
      // becomes `b` with argument 1 over `a` over `x`. Arguments are parsed after the input is in
      // place, so the height is computed from both.
      ExprPtr input = filter ? ExprPtr(std::move(filter)) : std::move(node);
      const int inputDepth = depthOf(input);
      auto outer = std::make_unique<FilterExpr>(line, std::move(input), std::move(name));
      if (current().isOperator("(")) outer->args = parseCallArgs();
      const int argsDepth = depthOf(outer->args);
      filter = nest(std::move(outer), std::max(inputDepth, argsDepth));
    }
    // Null if the chain was empty, so callers look for the `|` first unless they set
    // `startInline`.
    return filter;
  }

  // Reads `x is name`, with arguments in parentheses or as one bare value, as in `x is divisibleby
  // 3`.
  ExprPtr parseTest(ExprPtr node) {
    const int line = next().line;
    const bool negated = skipName("not");
    auto test = std::make_unique<TestExpr>(line, std::move(node), parseDottedName());
    const Token& token = current();
    if (token.isOperator("(")) {
      test->args = parseCallArgs();
    } else if ((token.type == TokenType::Name || token.type == TokenType::String ||
                token.type == TokenType::Integer || token.type == TokenType::Float ||
                token.isOperator("(") || token.isOperator("[") || token.isOperator("{")) &&
               !token.isName("else") && !token.isName("or") && !token.isName("and")) {
      if (token.isName("is")) fail("you cannot chain multiple tests with 'is'");
      // A bare argument is a primary with its postfixes and no operators: `x is divisibleby n + 1`
      // is read as `(x is divisibleby n) + 1`.
      test->args.positional.push_back(parsePostfix(parsePrimary()));
    }
    const int depth = std::max(depthOf(test->input), depthOf(test->args));
    ExprPtr result = nest(std::move(test), depth);
    // `x is not defined` is built as the plain test wrapped in a Not node, one level higher, so
    // TestExpr needs no negated form.
    if (!negated) return result;
    const int negatedDepth = result->depth;
    return nest(std::make_unique<UnaryExpr>(line, UnaryExpr::Op::Not, std::move(result)),
                negatedDepth);
  }

  std::vector<Token> tokens_;
  std::size_t pos_ = 0;
  int nesting_ = 0;
  int loopDepth_ = 0;
  // Names of variables read so far, in source order with repeats. It only grows, so an index into
  // it marks a point in the source.
  std::vector<std::string> loadedNames_;
};

}  // namespace

// The Parser lives for this one call, so no state passes from one template to the next.
Body parseTemplate(std::string_view source) { return Parser(source).parse(); }

}  // namespace tovrin::lm::jinja
