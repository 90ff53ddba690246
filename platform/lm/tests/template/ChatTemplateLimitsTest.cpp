// Hostile templates: endless loops, runaway recursion, huge output and deep
// nesting end in a clear ChatTemplateError, never a hang or a crash.
#include <gtest/gtest.h>
#include <pthread.h>

#include <string>

#include "lm/ChatTemplate.h"

namespace tovrin::lm {
namespace {

// Feeds the template engine sources and contexts built to exhaust time, memory or stack, and
// checks that each ends in an error naming the limit it hit. The helper parses and renders under
// given limits and returns the message, so one comparison covers both stages. Some tests tighten a
// single limit to find its exact edge, others rely on the defaults. Refusals by the parser and by
// the renderer are told apart by the prefix of the message.
std::string failure(const std::string& source, const TemplateLimits& limits = {},
                    const nlohmann::json& context = nlohmann::json::object()) {
  try {
    ChatTemplate::parse(source).render(context, limits);
  } catch (const ChatTemplateError& e) {
    return e.what();
  }
  return "no error";
}

std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

TemplateLimits smallOutput() {
  TemplateLimits limits;
  // This is the 65536 that the messages below quote.
  limits.maxOutputBytes = 64 * 1024;
  return limits;
}

TEST(ChatTemplateLimits, RunawayRenderingStops) {
  // The message is a fragment to be found anywhere in the error, and empty braces for the limits
  // mean the defaults.
  struct Case {
    const char* name;
    std::string source;
    TemplateLimits limits;
    const char* message;
  };
  // The cases show what counts towards each limit. Calling f(60) nests only 61 macros, under the
  // 64 allowed, but would make about 2^60 calls, so calls have to use up the loop budget too.
  // Doubling a list runs just 200 rounds, so the copied elements must count as well. Doubling a
  // string passes 65536 characters in the seventeenth round without printing anything, so the
  // output limit also covers strings being built. A string of 60000 fits that limit, yet copying
  // or indexing it 100000 times runs into a separate bound on the bytes processed.
  const Case cases[] = {
      {"nested loops", "{% for a in range(100000) %}{% for b in range(100000) %}{% endfor %}{% endfor %}",
       {}, "exceeded its limit of 1000000 loop iterations"},
      {"exponential macro calls",
       "{% macro f(n) %}{% if n > 0 %}{{ f(n - 1) }}{{ f(n - 1) }}{% endif %}{% endmacro %}{{ f(60) }}",
       {}, "loop iterations"},
      {"doubling a list",
       "{% set ns = namespace(l=[1]) %}{% for i in range(200) %}{% set ns.l = ns.l + ns.l %}{% endfor %}",
       {}, "loop iterations"},
      {"endless recursion", "{% macro f() %}{{ f() }}{% endmacro %}{{ f() }}", {},
       "macro calls nest deeper than 64 levels"},
      {"endless recursive loop", "{% for x in [1] recursive %}{{ loop([1]) }}{% endfor %}", {},
       "macro calls nest deeper than 64 levels"},
      {"endless caller", "{% macro m() %}{{ caller() }}{% endmacro %}"
                         "{% macro f() %}{% call m() %}{{ f() }}{% endcall %}{% endmacro %}{{ f() }}",
       {}, "nest deeper"},
      {"too much output", "{% for i in range(100000) %}{{ 'x' * 1000 }}{% endfor %}", smallOutput(),
       "output exceeded 65536 bytes"},
      {"doubling a string",
       "{% set ns = namespace(s='x') %}{% for i in range(100) %}{% set ns.s = ns.s ~ ns.s %}{% endfor %}",
       smallOutput(), "output exceeded 65536 bytes"},
      {"one huge repetition", "{% set x = 'x' * 1000000000000 %}", {}, "output exceeded"},
      {"huge indentation", "{{ 'a\nb'|indent(1000000000000) }}", {}, "output exceeded"},
      {"copying a large string over and over",
       "{% set big = 'x' * 60000 %}{% for i in range(100000) %}{% set copy = big ~ '' %}{% endfor %}",
       smallOutput(), "processed more than"},
      {"indexing a large string over and over",
       "{% set big = 'x' * 60000 %}{% for i in range(100000) %}{% set c = big[-1] %}{% endfor %}",
       smallOutput(), "processed more than"},
      {"printing a long string many times", "{{ ['x' * 60000] * 100 }}", smallOutput(),
       "output exceeded 65536 bytes"},
      {"serialising a long string many times", "{{ (['x' * 60000] * 100)|tojson(indent=2) }}",
       smallOutput(), "output exceeded 65536 bytes"},
      {"a list nested in itself",
       "{% set ns = namespace(l=[]) %}{% for i in range(100000) %}{% set ns.l = [ns.l] %}{% endfor %}",
       {}, "values nest deeper than 512 levels"},
      {"a huge range", "{% for i in range(10**9) %}{% endfor %}", {}, "range too big"},
  };
  for (const Case& c : cases) {
    const std::string message = failure(c.source, c.limits);
    EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message;
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. It also proves that the source parsed and was stopped while rendering.
    EXPECT_EQ(message.rfind("Chat template error at line ", 0), 0u) << c.name << ": " << message;
  }
}

TEST(ChatTemplateLimits, LimitsApplyExactly) {
  TemplateLimits limits;
  limits.maxRecursionDepth = 3;
  const std::string nested =
      "{% macro f(n) %}{% if n > 0 %}{{ f(n - 1) }}{% endif %}{% endmacro %}";
  // f(2) calls f(1), which calls f(0): three levels, exactly the limit. f(3) needs a fourth.
  EXPECT_EQ(ChatTemplate::parse(nested + "{{ f(2) }}").render({}, limits), "");
  EXPECT_NE(failure(nested + "{{ f(3) }}", limits).find("deeper than 3 levels"), std::string::npos);

  // Back to the defaults, so that only one limit is tight in each part.
  limits = {};
  limits.maxOutputBytes = 10;
  // Ten bytes of output are still allowed; the exclamation mark below is the eleventh.
  EXPECT_EQ(ChatTemplate::parse("{{ '0123456789' }}").render({}, limits), "0123456789");
  EXPECT_NE(failure("{{ '0123456789' }}!", limits).find("output exceeded 10 bytes"),
            std::string::npos);

  limits = {};
  limits.maxLoopIterations = 5;
  const nlohmann::json five = {{"items", {1, 2, 3, 4, 5}}};
  // Five items use up a limit of five exactly, and the same loop fails once the limit is four.
  EXPECT_EQ(ChatTemplate::parse("{% for x in items %}{{ x }}{% endfor %}").render(five, limits),
            "12345");
  limits.maxLoopIterations = 4;
  EXPECT_NE(failure("{% for x in items %}{{ x }}{% endfor %}", limits, five).find("loop iterations"),
            std::string::npos);
}

TEST(ChatTemplateLimits, DeeplyNestedSourceIsRefused) {
  // Nesting is not only a matter of brackets. Long chains of operators, filters, attributes and
  // conditional expressions are refused in the same way, although they look flat in the source.
  const std::string tooDeep[] = {
      repeated("{% if true %}", 5000) + repeated("{% endif %}", 5000),
      "{{ " + repeated("(", 100000) + "1" + repeated(")", 100000) + " }}",
      "{{ " + repeated("not ", 100000) + "1 }}",
      "{{ " + repeated("-", 100000) + "1 }}",
      "{{ " + repeated("[", 100000) + repeated("]", 100000) + " }}",
      "{{ 1" + repeated(" + 1", 100000) + " }}",
      "{{ x" + repeated("|string", 100000) + " }}",
      "{{ x" + repeated(".a", 100000) + " }}",
      "{{ 1" + repeated(" if true else 1", 100000) + " }}",
  };
  for (const std::string& source : tooDeep) {
    const std::string message = failure(source);
    // The syntax error prefix shows that the parser itself gives up, before rendering starts.
    EXPECT_EQ(message.rfind("Chat template syntax error at line 1: ", 0), 0u) << message;
    EXPECT_NE(message.find("nests deeper than"), std::string::npos) << message;
  }
  // Long but flat templates are fine.
  EXPECT_EQ(ChatTemplate::parse(repeated("{{ 'a' }}{% if true %}b{% endif %}", 20000))
                .render({})
                .size(),
            40000u);
}

TEST(ChatTemplateLimits, DeeplyNestedContextIsRefused) {
  nlohmann::json deep = 1;
  // Each round wraps the value in one more array, giving 2000 levels against the 512 allowed. The
  // template is trivial, so the refusal can come only from the context.
  for (int i = 0; i < 2000; ++i) deep = nlohmann::json::array({deep});
  const std::string message = failure("{{ x }}", {}, {{"x", deep}});
  EXPECT_NE(message.find("nest deeper than 512 levels"), std::string::npos) << message;
}

TEST(ChatTemplateLimits, SelfReferenceDoesNotLoop) {
  // The namespace holds itself. Printing it marks the inner occurrence with {...} instead of
  // descending again.
  EXPECT_EQ(ChatTemplate::parse("{% set ns = namespace() %}{% set ns.me = ns %}{{ ns }}").render({}),
            "<Namespace {'me': <Namespace {...}>}>");
}

// Rendering threads need not have large stacks: the worst nesting the
// parser and the limits allow together stays well within 2 MiB.
TEST(ChatTemplateLimits, WorstCaseNestingFitsASmallThreadStack) {
  // The argument grows with each call and nothing ends the recursion, so the macro depth limit has
  // to. The 250 additions make every one of those levels carry a deep expression of its own, and
  // the other two sources do the same with nested blocks and filters.
  const std::string expression = "f(n + 1)" + repeated(" + ''", 250);
  const std::string sources[] = {
      "{% macro f(n) %}{{ " + expression + " }}{% endmacro %}{{ f(0) }}",
      "{% macro f(n) %}" + repeated("{% if true %}", 95) + "{{ f(n + 1) }}" +
          repeated("{% endif %}", 95) + "{% endmacro %}{{ f(0) }}",
      "{% macro f(n) %}{{ (f(n + 1) ~ '')" + repeated("|string", 250) +
          " }}{% endmacro %}{{ f(0) }}",
  };
  for (const std::string& source : sources) {
    struct Job {
      const std::string* source;
      std::string message;
    } job{&source, {}};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // The stack size has to be set before the thread is created, and std::thread offers no way to
    // do so, hence the pthread calls.
    pthread_attr_setstacksize(&attributes, 2 * 1024 * 1024);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void* p) -> void* {
                    // A lambda converts to the plain function pointer pthread_create takes only if
                    // it captures nothing, so the source and the result travel through the Job
                    // pointer.
                    auto* j = static_cast<Job*>(p);
                    j->message = failure(*j->source);
                    return nullptr;
                  },
                  &job),
              0);
    // The join comes before the message is read and before the job goes out of scope, because the
    // thread writes into it.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    EXPECT_NE(job.message.find("nest"), std::string::npos) << job.message;
  }
}

}  // namespace
}  // namespace tovrin::lm
