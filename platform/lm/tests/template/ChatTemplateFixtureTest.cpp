// The real chat templates render byte for byte as Python's jinja2 renders
// them (golden.json, written by make_golden.py).
#include <gtest/gtest.h>

#include "foundation/Sha256.h"
#include "lm/ChatTemplate.h"
#include "TemplateTestSupport.h"

namespace tovrin::lm {
namespace {

using testing::golden;
using testing::goldenTemplateSource;

// Checks full chat templates against recorded results and against prompts spelled out in the
// tests. The recorded hashes tie the golden file to the template sources, so a changed template is
// reported as such and not only as a puzzling difference in output. The golden renders then cover
// many contexts, while the handwritten prompts pin down the turn markers, the thinking switch and
// the templates' own error messages.
TEST(ChatTemplateFixtures, GoldenOutputsWereMadeFromTheseTemplates) {
  for (const auto& [name, entry] : golden().at("templates").items()) {
    EXPECT_EQ(foundation::Sha256::hex(foundation::Sha256::of(goldenTemplateSource(name))),
              entry.at("sha256").get<std::string>())
        << name << " changed since golden.json was made; run tests/template/make_golden.py";
  }
}

TEST(ChatTemplateFixtures, RenderAsJinja2Does) {
  for (const auto& item : golden().at("renders")) {
    const std::string name = item.at("template");
    SCOPED_TRACE(name + ": " + item.at("name").get<std::string>());
    // Parsed outside the check for exceptions, so a syntax error fails the test and cannot pass
    // for the render error that an entry without output expects.
    const ChatTemplate chatTemplate = ChatTemplate::parse(goldenTemplateSource(name));
    if (item.contains("output")) {
      EXPECT_EQ(chatTemplate.render(item.at("context")), item.at("output").get<std::string>());
    } else {
      EXPECT_THROW(chatTemplate.render(item.at("context")), ChatTemplateError);
    }
  }
}

// Ends on a user turn with add_generation_prompt set, so the template has to open the assistant's
// reply. The system turn is optional, and the thinking flag is passed in either case.
nlohmann::json conversation(bool system, bool thinking) {
  nlohmann::json messages = nlohmann::json::array();
  if (system) messages.push_back({{"role", "system"}, {"content", "You are helpful."}});
  messages.push_back({{"role", "user"}, {"content", "Hi"}});
  messages.push_back({{"role", "assistant"}, {"content", "Hello!"}});
  messages.push_back({{"role", "user"}, {"content", "2+2?"}});
  return {{"messages", messages}, {"add_generation_prompt", true}, {"bos_token", "<bos>"},
          {"eos_token", "<eos>"}, {"enable_thinking", thinking}};
}

// The prompt formats the runtime relies on, written out by hand.
TEST(ChatTemplateFixtures, PromptsHaveTheModelsTurnFormat) {
  const ChatTemplate qwen = ChatTemplate::parse(goldenTemplateSource("qwen3_5"));
  const std::string qwenHistory =
      "<|im_start|>system\nYou are helpful.<|im_end|>\n<|im_start|>user\nHi<|im_end|>\n"
      "<|im_start|>assistant\nHello!<|im_end|>\n<|im_start|>user\n2+2?<|im_end|>\n";
  // With thinking off the prompt already holds a closed, empty think block, so the reply starts
  // after it. With thinking on the block is left open for the model to fill.
  EXPECT_EQ(qwen.render(conversation(true, false)),
            qwenHistory + "<|im_start|>assistant\n<think>\n\n</think>\n\n");
  EXPECT_EQ(qwen.render(conversation(true, true)),
            qwenHistory + "<|im_start|>assistant\n<think>\n");

  const ChatTemplate gemma = ChatTemplate::parse(goldenTemplateSource("gemma4"));
  const std::string gemmaTurns =
      "<|turn>user\nHi<turn|>\n<|turn>model\nHello!<turn|>\n<|turn>user\n2+2?<turn|>\n";
  // Here the switch works differently: thinking off writes an empty thought channel into the
  // model's turn, while thinking on puts a marker at the start of the system turn and leaves the
  // model's turn bare.
  EXPECT_EQ(gemma.render(conversation(true, false)),
            "<bos><|turn>system\nYou are helpful.<turn|>\n" + gemmaTurns +
                "<|turn>model\n<|channel>thought\n<channel|>");
  EXPECT_EQ(gemma.render(conversation(true, true)),
            "<bos><|turn>system\n<|think|>You are helpful.<turn|>\n" + gemmaTurns +
                "<|turn>model\n");
  // Without a system message and with thinking off, no system turn is written at all.
  EXPECT_EQ(gemma.render(conversation(false, false)),
            "<bos>" + gemmaTurns + "<|turn>model\n<|channel>thought\n<channel|>");
}

TEST(ChatTemplateFixtures, TemplateErrorsCarryTheTemplatesOwnMessage) {
  const auto messageOf = [](const std::string& name, const nlohmann::json& messages) {
    try {
      ChatTemplate::parse(goldenTemplateSource(name))
          .render({{"messages", messages}, {"add_generation_prompt", true}});
    } catch (const ChatTemplateError& e) {
      // The explicit std::string keeps the lambda's return type the same on both paths; a bare
      // what() would make it const char* here.
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(messageOf("qwen3_5", nlohmann::json::array()), "No messages provided.");
  // The list is not empty, so it passes the check above and fails on the missing user turn
  // instead.
  EXPECT_EQ(messageOf("qwen3_5", {{{"role", "system"}, {"content", "x"}}}),
            "No user query found in messages.");
  EXPECT_EQ(messageOf("gemma3", {{{"role", "assistant"}, {"content", "x"}}}),
            "Conversation roles must alternate user/assistant/user/assistant/...");
}

}  // namespace
}  // namespace tovrin::lm
