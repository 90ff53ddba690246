/*
 * Parses template source into a shared syntax tree. Each render call builds its own Renderer from
 * the limits and context, so scopes and output do not carry over between renderings.
 */
#include "lm/ChatTemplate.h"

#include "template/Ast.h"
#include "template/Parser.h"
#include "template/Renderer.h"

namespace tovrin::lm {

ChatTemplate ChatTemplate::parse(std::string_view source) {
  auto root = std::make_shared<Node>();
  root->body = jinja::parseTemplate(source);
  return ChatTemplate(std::move(root));
}

std::string ChatTemplate::render(const nlohmann::json& context, const TemplateLimits& limits) const {
  jinja::Renderer renderer(limits, context);
  return renderer.render(root_->body);
}

}  // namespace tovrin::lm
