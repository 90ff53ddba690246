// The template engine's features against Python's jinja2 (the golden
// snippets), and its errors and sandbox.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "TemplateTestSupport.h"
#include "lm/ChatTemplate.h"

namespace tovrin::lm {
namespace {

// Runs short templates through parsing and rendering and compares the text, or the exact error
// message, with what is expected. Most cases go through two helpers, one returning the rendered
// text and one the error message. The golden snippets bring their own shared context and expected
// results, while the other cases write theirs out here. The last test instead keeps one parsed
// template and renders it from several threads at once.
std::string render(const std::string& source, const nlohmann::json& context = nlohmann::json::object()) {
  return ChatTemplate::parse(source).render(context);
}

// The message of the ChatTemplateError that parsing or rendering throws.
std::string failure(const std::string& source, const nlohmann::json& context = nlohmann::json::object()) {
  try {
    // Parsing and rendering happen in one call, so the caller sees only the message and tells the
    // two stages apart by its wording. Exceptions of another type are not caught and fail the
    // test.
    render(source, context);
  } catch (const ChatTemplateError& e) {
    return e.what();
  }
  // Returned rather than thrown, so a template that wrongly succeeds shows up as a readable
  // mismatch.
  return "no error";
}

TEST(ChatTemplateEngine, SnippetsRenderAsJinja2Does) {
  const nlohmann::json& context = testing::golden().at("snippet_context");
  for (const auto& item : testing::golden().at("snippets")) {
    const std::string source = item.at("template");
    SCOPED_TRACE(source);
    if (item.contains("output")) {
      EXPECT_EQ(render(source, context), item.at("output").get<std::string>());
    } else {
      // A snippet recorded without an output is one that has to fail, and either stage may raise
      // the error.
      EXPECT_THROW(render(source, context), ChatTemplateError);
    }
  }
}

TEST(ChatTemplateEngine, SyntaxErrorsNameTheLine) {
  struct Case {
    const char* source;
    const char* message;
  };
  const Case cases[] = {
      {"a\n{% if x %}\nb", "Chat template syntax error at line 3: unexpected end of template, expected 'elif' or 'else' or 'endif'"},
      {"{{ x }}\n\n{% endfor %}", "Chat template syntax error at line 3: unknown tag 'endfor'"},
      {"{{ 'open }}", "Chat template syntax error at line 1: unterminated string literal"},
      {"\n{{ (1 }}", "Chat template syntax error at line 2: unexpected '}', expected ')'"},
      {"{# never closed", "Chat template syntax error at line 1: missing end of comment tag"},
      {"{{ a !b }}", "Chat template syntax error at line 1: unexpected character '!'"},
      {"{% break %}", "Chat template syntax error at line 1: 'break' outside of a loop"},
      {"{% set true = 1 %}", "Chat template syntax error at line 1: can't assign to a constant"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure(c.source), c.message) << c.source;
}

TEST(ChatTemplateEngine, RenderErrorsNameTheLine) {
  EXPECT_EQ(failure("ok\n\n{{ message.content }}"),
            "Chat template error at line 3: 'message' is undefined");
  // Reading the absent key alone would give an undefined value that prints as nothing; it is the
  // method call on that value that fails.
  EXPECT_EQ(failure("{% set m = {} %}\n{{ m.content.strip() }}"),
            "Chat template error at line 2: 'dict object' has no attribute 'content'");
  EXPECT_EQ(failure("{{ 1 + 'a' }}"),
            "Chat template error at line 1: unsupported operand type(s) for +: 'int' and 'str'");
  EXPECT_EQ(failure("{{ messages|nosuch }}"), "Chat template error at line 1: no filter named 'nosuch'");
}

TEST(ChatTemplateEngine, RaiseExceptionPassesTheMessageOn) {
  // The text arrives exactly as the template wrote it, without the "Chat template error at line"
  // prefix that other render errors carry.
  EXPECT_EQ(failure("{{ raise_exception('Only user and assistant roles are supported!') }}"),
            "Only user and assistant roles are supported!");
}

TEST(ChatTemplateEngine, UndefinedValuesPrintEmptyAndTestFalse) {
  const nlohmann::json context = {{"message", {{"role", "user"}}}};
  // The expected text reads in order: two empty brackets, False from the defined test, d from the
  // default filter, nothing from the loop and 0 from the length.
  EXPECT_EQ(render("[{{ missing }}][{{ message.content }}]"
                   "{{ message.content is defined }}{{ missing|default('d') }}"
                   "{% for x in missing %}x{% endfor %}{{ missing|length }}",
                   context),
            "[][]Falsed0");
}

// Templates come from downloaded model folders: nothing in the language
// reaches files, the environment or the clock.
TEST(ChatTemplateEngine, OffersNoFileOrSystemAccess) {
  for (const char* tag : {"{% include 'x.jinja' %}", "{% import 'x.jinja' as x %}",
                          "{% from 'x.jinja' import y %}", "{% extends 'x.jinja' %}"}) {
    EXPECT_NE(failure(tag).find("is not supported in chat templates"), std::string::npos) << tag;
  }
  // Class access and Jinja's own globals print as nothing here, so the only text left is the False
  // of the last expression.
  EXPECT_EQ(render("{{ ''.__class__ }}{{ cycler }}{{ lipsum }}{{ self }}{{ config }}"
                   "{{ strftime_now is defined }}"),
            "False");
  EXPECT_NE(failure("{{ strftime_now('%Y') }}").find("'strftime_now' is undefined"),
            std::string::npos);
  // Changing a list that came from the context is refused as well, so a template cannot alter its
  // input this way.
  EXPECT_NE(failure("{{ messages.append(1) }}", {{"messages", nlohmann::json::array()}})
                .find("access to attribute 'append' of 'list' object is unsafe."),
            std::string::npos);
}

TEST(ChatTemplateEngine, ContextMustBeAnObject) {
  EXPECT_THROW(render("x", nlohmann::json::array()), ChatTemplateError);
}

TEST(ChatTemplateEngine, BytesThatAreNotUtf8PassThroughUnchanged) {
  // The bytes 0xE9 and 0xFF do not form valid UTF-8 here. Each counts as one character, which
  // gives the length 7: three letters, 0xE9, a space, 0xFF and the exclamation mark.
  const std::string odd = "caf\xe9 \xff!";
  EXPECT_EQ(render("{{ text }}|{{ text|trim }}|{{ text[0:3] }}|{{ text|length }}",
                   {{"text", odd}}),
            odd + "|" + odd + "|caf|7");
}

TEST(ChatTemplateEngine, OneParsedTemplateRendersOnManyThreads) {
  // The template counts messages in a namespace, so state leaking from one render into another
  // would change the number at the end, which has to be 200.
  const ChatTemplate chatTemplate = ChatTemplate::parse(
      "{% set ns = namespace(n=0) %}{% for m in messages %}{% set ns.n = ns.n + 1 %}"
      "{{ m.role }}:{{ m.content }};{% endfor %}{{ ns.n }}");
  nlohmann::json messages = nlohmann::json::array();
  for (int i = 0; i < 200; ++i) messages.push_back({{"role", "user"}, {"content", std::to_string(i)}});
  const std::string expected = chatTemplate.render({{"messages", messages}});
  std::vector<std::thread> threads;
  // Sized before the threads start, so the elements never move and each thread writes only to its
  // own.
  std::vector<std::string> results(4);
  for (std::size_t t = 0; t < results.size(); ++t) {
    // The index is captured by value because the loop variable changes while the threads run;
    // everything else is shared by reference and outlives the joins below.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) results[t] = chatTemplate.render({{"messages", messages}});
    });
  }
  for (auto& thread : threads) thread.join();
  for (const std::string& result : results) EXPECT_EQ(result, expected);
}

}  // namespace
}  // namespace tovrin::lm
