// Splits template source into tokens the way jinja2's lexer does with the
// settings Hugging Face chat templates are rendered with: trim_blocks and
// lstrip_blocks on, the trailing newline of the source dropped, "\r\n" and
// "\r" read as "\n", and the whitespace control marks `{%-`, `-%}`, `{{-`,
// `-}}`, `{#-`, `-#}` and `{%+`, `+%}`.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin::lm::jinja {

enum class TokenType {
  Data,           // text outside tags
  VariableBegin,  // {{
  VariableEnd,    // }}
  BlockBegin,     // {%
  BlockEnd,       // %}
  Name,
  String,
  Integer,
  Float,
  Operator,
  End,            // end of the source
};

struct Token {
  TokenType type = TokenType::End;
  std::string text;  // data, name, string value or operator
  std::int64_t integer = 0;
  double number = 0.0;
  int line = 1;

  bool is(TokenType t, std::string_view value) const { return type == t && text == value; }
  bool isOperator(std::string_view op) const { return is(TokenType::Operator, op); }
  bool isName(std::string_view name) const { return is(TokenType::Name, name); }
};

// Throws ChatTemplateError naming the line for malformed source (an
// unterminated tag, comment or string, an unexpected character).
std::vector<Token> tokenize(std::string_view source);

}  // namespace tovrin::lm::jinja
