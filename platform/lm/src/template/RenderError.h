// Internal failures of the template engine, before ChatTemplate turns them
// into the ChatTemplateError the caller sees.
#pragma once

#include <string>

#include "lm/ChatTemplate.h"

namespace tovrin::lm::jinja {

// A failure while rendering; the renderer prefixes the line it happened on.
class RenderError : public ChatTemplateError {
 public:
  using ChatTemplateError::ChatTemplateError;
};

// raise_exception() in a template: its message reaches the caller unchanged,
// as the template's author wrote it.
class RaisedError : public ChatTemplateError {
 public:
  using ChatTemplateError::ChatTemplateError;
};

// Malformed template source.
[[noreturn]] inline void throwSyntaxError(int line, const std::string& detail) {
  throw ChatTemplateError("Chat template syntax error at line " + std::to_string(line) + ": " +
                          detail);
}

}  // namespace tovrin::lm::jinja
