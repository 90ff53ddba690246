// The schema matcher on texts, the schema check on values, and the trie
// walk of the token filter against a plain check of every token.
#include <gtest/gtest.h>

#include <random>

#include "SchemaMatcher.h"
#include "SchemaTokenFilter.h"

namespace tovrin::text {
namespace {

// One to three different values out of 3, 12 and 40. The two-digit values matter: after "1" or "4"
// the number is only begun, while "3" is already whole.
std::shared_ptr<const GenerationSchema> selectionSchema() {
  return GenerationSchema::object(
      "EvidenceSelection", {{"ids", "", GenerationSchema::array(GenerationSchema::integer({3, 12, 40}), 1, 3, true)}});
}

// Complements the schema above: several properties to keep in order, and an array that may be
// empty, has no upper limit, takes any integer and allows repeats.
std::shared_ptr<const GenerationSchema> flagsSchema() {
  return GenerationSchema::object("Flags", {{"a", "", GenerationSchema::boolean()},
                                            {"bc", "", GenerationSchema::boolean()},
                                            {"n", "", GenerationSchema::array(GenerationSchema::integer(), 0, {}, false)}});
}

// A prefix is accepted so far but unfinished, such as {"ids":[3 before its closing brackets.
enum class Reading { complete, prefix, rejected };

Reading read(const SchemaMatcher& matcher, const std::string& text) {
  SchemaMatcher::State state = matcher.start();
  for (char c : text) {
    // Reading must stop at the first refusal, because the state is unspecified after it.
    if (!matcher.feed(state, c)) return Reading::rejected;
  }
  return SchemaMatcher::isComplete(state) ? Reading::complete : Reading::prefix;
}

TEST(SchemaMatcherTest, ReadsTextsOfTheSchema) {
  const SchemaMatcher selection(selectionSchema());
  const SchemaMatcher flags(flagsSchema());
  struct Case {
    // Only a reference, so the matchers above must outlive the table.
    const SchemaMatcher& matcher;
    std::string text;
    Reading reading;
  };
  // Several cases sit right at a limit. A line feed and a space make a run of two and pass, three
  // spaces do not; 123456789012345678 has 18 digits and passes, the number with 19 does not. "[4"
  // can still become 40, but "[4]" closes on a value that is not allowed.
  const std::vector<Case> cases = {
      {selection, R"({"ids":[3]})", Reading::complete},
      {selection, R"({ "ids": [12, 3,40] })", Reading::complete},
      {selection, "{\n \"ids\": [40]}", Reading::complete},
      {selection, R"({"ids":[1)", Reading::prefix},  // 12 may follow
      {selection, R"({"ids":[4)", Reading::prefix},  // 40 may follow
      {selection, R"({"ids":[4])", Reading::rejected},
      {selection, R"({"ids":[5)", Reading::rejected},
      {selection, R"({"ids":[3,3])", Reading::rejected},      // no repeats
      {selection, R"({"ids":[])", Reading::rejected},         // at least one
      {selection, R"({"ids":[3,12,40,)", Reading::rejected},  // at most three
      {selection, R"({"ids":[03])", Reading::rejected},
      {selection, R"({"idz")", Reading::rejected},
      {selection, R"({"ids":[3]} )", Reading::rejected},  // nothing after the value
      {selection, "{   \"ids\"", Reading::rejected},      // white space runs are short
      {selection, R"([3])", Reading::rejected},
      {flags, R"({"a":true,"bc":false,"n":[]})", Reading::complete},
      {flags, R"({"a":true,"bc":false,"n":[-7,0,123456789012345678]})", Reading::complete},
      {flags, R"({"a":true,"bc":false,"n":[1234567890123456789)", Reading::rejected},
      {flags, R"({"a":true,"bc":false,"n":[-])", Reading::rejected},
      {flags, R"({"bc":false)", Reading::rejected},  // properties in order
      {flags, R"({"a":tru)", Reading::prefix},
      {flags, R"({"a":trux)", Reading::rejected},
      {flags, R"({"a":true})", Reading::rejected},  // every property
      {flags, R"({"a":true,"bc":false,"n":[],"x":1})", Reading::rejected},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.matcher, c.text), c.reading) << c.text;
}

TEST(SchemaMatcherTest, RefusesSchemasItCannotFollow) {
  // First a top level that is not an object, then an array without repeats whose items are not
  // integers with allowed values.
  EXPECT_THROW(SchemaMatcher(GenerationSchema::boolean()), std::invalid_argument);
  EXPECT_THROW(SchemaMatcher(GenerationSchema::object(
                   "X", {{"a", "", GenerationSchema::array(GenerationSchema::boolean(), 0, {}, true)}})),
               std::invalid_argument);
}

TEST(GenerationSchemaTest, ValidatesValues) {
  const auto selection = selectionSchema();
  const auto flags = flagsSchema();
  // These are parsed values, so spacing and digits as typed no longer matter. The number
  // 18446744073709551615 is 2^64 - 1, whose bits read as a signed 64-bit integer are -1; it must
  // not pass for the allowed -1. [1,1] is valid because that array allows repeats.
  const std::vector<std::tuple<std::shared_ptr<const GenerationSchema>, const char*, bool>> cases = {
      {selection, R"({"ids":[3,40]})", true},
      {selection, R"({"ids":[3,3]})", false},
      {selection, R"({"ids":[]})", false},
      {selection, R"({"ids":[3,12,40,3]})", false},
      {selection, R"({"ids":[7]})", false},
      {selection, R"({"ids":[3.5]})", false},
      {selection, R"({"ids":["3"]})", false},
      {selection, R"({"ids":[3],"more":1})", false},
      {selection, R"({})", false},
      {GenerationSchema::object("N", {{"n", "", GenerationSchema::integer({-1})}}), R"({"n":18446744073709551615})",
       false},
      {flags, R"({"a":true,"bc":false,"n":[1,1]})", true},
      {flags, R"({"a":1,"bc":false,"n":[]})", false},
  };
  for (const auto& [schema, text, valid] : cases) EXPECT_EQ(schema->validates(nlohmann::json::parse(text)), valid) << text;
  // Compared as text, so the order of the keys counts too, and it is not alphabetical.
  EXPECT_EQ(selection->jsonSchema().dump(),
            R"({"title":"EvidenceSelection","type":"object","properties":{"ids":{"type":"array","items":)"
            R"({"type":"integer","enum":[3,12,40]},"minItems":1,"maxItems":3,"uniqueItems":true}},)"
            R"("required":["ids"],"additionalProperties":false})");
}

// A vocabulary of short ASCII pieces for the differential test.
class PieceTokenizer final : public lm::Tokenizer {
 public:
  explicit PieceTokenizer(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}
  std::vector<lm::TokenId> encode(std::string_view, bool) const override { return {}; }
  // Plain concatenation, so decoding a single id gives exactly its piece, which is how the trie
  // reads the vocabulary.
  std::string decode(std::span<const lm::TokenId> ids, bool) const override {
    std::string text;
    for (lm::TokenId id : ids) text += pieces_[static_cast<std::size_t>(id)];
    return text;
  }
  std::optional<lm::TokenId> tokenToId(std::string_view) const override { return std::nullopt; }
  // Ids past the end have no token; the trie's constructor skips such ids before decoding them.
  std::optional<std::string> idToToken(lm::TokenId id) const override {
    return static_cast<std::size_t>(id) < pieces_.size() ? std::optional(pieces_[static_cast<std::size_t>(id)])
                                                         : std::nullopt;
  }
  std::optional<std::string> bosToken() const override { return std::nullopt; }
  std::optional<std::string> eosToken() const override { return std::nullopt; }
  std::optional<std::string> unknownToken() const override { return std::nullopt; }
  std::vector<lm::TokenId> applyChatTemplate(const std::vector<lm::ChatMessage>&, const lm::Json&) const override {
    return {};
  }

 private:
  std::vector<std::string> pieces_;
};

// Plays random replies and, at each step, compares the run's mask with feeding every piece to a
// second matcher character by character. Both sides then take the same token, so they always stand
// at the same text.
TEST(SchemaTokenFilterTest, TrieWalkAllowsExactlyTheTokensThatKeepTheTextValid) {
  // Drawn from JSON punctuation, digits and the letters of the keys and literals, so that random
  // pieces often fit. All of it is text the trie holds, so no piece is missing from the walk.
  const std::string alphabet = "{}[]\",: \n0123456789-tfrueals\"idsbcnx";
  // A fixed seed, so a failure can be repeated.
  std::mt19937 random(77);
  std::vector<std::string> pieces;
  for (int i = 0; i < 3000; ++i) {
    std::string piece;
    // One to five characters. Equal pieces may occur under different ids, and each id must be
    // marked.
    const int length = 1 + static_cast<int>(random() % 5);
    for (int k = 0; k < length; ++k) piece += alphabet[random() % alphabet.size()];
    pieces.push_back(piece);
  }
  // Whole keys and literals are rare among random pieces. With these a reply can get through, as
  // in {" then ids then ":[ then 3 then ] then }.
  for (const char* fixed : {"{\"", "ids", "\":", "[", "3", "12", "40", ",", "]", "}", "a", "bc", "n", "true",
                                   "false", "\":[", " "}) {
    pieces.push_back(fixed);
  }
  const PieceTokenizer tokenizer(pieces);
  // Shared by both schemas: the tokenizer and the size stay the same, so the trie is built once.
  auto vocabulary = std::make_shared<VocabularyCache>();
  for (const auto& schema : {selectionSchema(), flagsSchema()}) {
    const SchemaTokenFilter filter(schema, vocabulary);
    const SchemaMatcher matcher(schema);
    for (int reply = 0; reply < 30; ++reply) {
      const auto run = filter.start(tokenizer);
      SchemaMatcher::State state = matcher.start();
      for (int step = 0; step < 40; ++step) {
        // New for each step, because the run only sets entries to true.
        std::vector<bool> allowed(pieces.size());
        const bool mayEnd = run->next(allowed);
        // Tells whether the text before this step's token is complete.
        ASSERT_EQ(mayEnd, SchemaMatcher::isComplete(state));
        std::vector<lm::TokenId> plain;
        for (std::size_t id = 0; id < pieces.size(); ++id) {
          SchemaMatcher::State copy = state;
          bool ok = true;
          // Once a character is refused, the short circuit keeps feed() from being called on the
          // unspecified state.
          for (char c : pieces[id]) ok = ok && matcher.feed(copy, c);
          // Checks both directions: a token wrongly allowed fails as well as one wrongly left out.
          ASSERT_EQ(allowed[id], ok) << "token " << pieces[id];
          if (ok) plain.push_back(static_cast<lm::TokenId>(id));
        }
        // Nothing may follow a complete value, not even white space, so a finished reply ends
        // here. The step limit ends the others, such as an array that keeps growing.
        if (plain.empty()) break;
        const lm::TokenId chosen = plain[random() % plain.size()];
        run->accept(chosen);
        for (char c : pieces[static_cast<std::size_t>(chosen)]) ASSERT_TRUE(matcher.feed(state, c));
      }
    }
  }
}

}  // namespace
}  // namespace tovrin::text
