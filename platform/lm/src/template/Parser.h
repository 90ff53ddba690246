// Builds the syntax tree from tokens with jinja2's grammar and operator
// precedence. Source nesting (blocks inside blocks, expressions inside
// expressions) is bounded, so a hostile template cannot exhaust the stack
// while it is parsed or rendered.
#pragma once

#include <string_view>

#include "template/Ast.h"

namespace tovrin::lm::jinja {

// Throws ChatTemplateError naming the line for a syntax error.
Body parseTemplate(std::string_view source);

}  // namespace tovrin::lm::jinja
