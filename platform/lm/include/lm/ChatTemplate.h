// A sandboxed engine for the Jinja subset that models' chat templates use.
// Templates reach no files, no environment and no system calls; rendering is
// bounded in loop iterations, recursion depth and output size.
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tovrin::lm {

class ChatTemplateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TemplateLimits {
  std::size_t maxLoopIterations = 1'000'000;
  std::size_t maxRecursionDepth = 64;
  std::size_t maxOutputBytes = 64 * 1024 * 1024;
};

class ChatTemplate {
 public:
  // Parses the template source; a syntax error throws ChatTemplateError.
  static ChatTemplate parse(std::string_view source);

  // Renders with `context` (an object: "messages", "add_generation_prompt",
  // "bos_token", "eos_token" and any extra variables). Errors raised by the
  // template itself, and exceeded limits, throw ChatTemplateError.
  std::string render(const nlohmann::json& context, const TemplateLimits& limits = {}) const;

  struct Node;

 private:
  explicit ChatTemplate(std::shared_ptr<const Node> root) : root_(std::move(root)) {}
  std::shared_ptr<const Node> root_;
};

}  // namespace tovrin::lm
