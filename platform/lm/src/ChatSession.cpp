/*
 * Each call builds its message list locally and passes it on with the stored parameters and
 * template context, so a turn changes no member of the session.
 */
#include "lm/Runtime.h"

#include <utility>

namespace tovrin::lm {

ChatSession::ChatSession(std::shared_ptr<ModelContainer> container, std::string instructions,
                         GenerateParameters parameters, Json templateContext)
    : container_(std::move(container)),
      instructions_(std::move(instructions)),
      parameters_(parameters),
      templateContext_(std::move(templateContext)) {}

std::string ChatSession::respond(std::string_view userText, std::stop_token stop) {
  std::vector<ChatMessage> messages;
  // Empty instructions add no system message, so the list then begins with the user's turn.
  if (!instructions_.empty()) messages.push_back({"system", instructions_});
  messages.push_back({"user", std::string(userText)});
  return container_->generate(messages, parameters_, templateContext_, stop);
}

}  // namespace tovrin::lm
