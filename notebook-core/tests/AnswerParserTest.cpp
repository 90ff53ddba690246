/*
 * Checks how a raw model reply becomes a grounded answer or a NotebookError with a fixed message.
 * Each table row holds a reply, the number of passages it may cite and the expected outcome, and
 * one parameterised test passes it to AnswerParser::parse. Rows that succeed compare the answer
 * text and the citations, while rows with an error text compare only the message. Three plain
 * tests after the table call the validation step and the scan for top-level objects directly.
 */
#include "notebookcore/AnswerParser.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "notebookcore/NotebookError.h"

namespace tovrin::notebookcore {
namespace {

// Expected when the reply does not yield exactly one usable object: no brace at all, two complete
// objects, a comment or trailing comma in the JSON, or a citation of the wrong form. The string
// "1" is accepted as a citation, but "01", "+1", " 1", "1.0" and "0" are not.
const std::string kUnsupported =
    "The model returned an unsupported answer format. Your sources are safe; try again or select "
    "another local model.";
// Expected when the citations decode but do not fit the passages. With 2 passages the numbers 0,
// -1, 3 and 9223372036854775807 all end here, whereas 9223372036854775808 no longer fits the
// integer type and fails earlier as an unsupported format.
const std::string kInvalidReferences =
    "The model did not return valid source references. No answer was saved. Try a more specific "
    "question.";
// Expected when a bracketed number in the answer text is missing from the citations list, even if
// such a passage exists: "[3]" with citations [1] fails although there are 3 passages. "[ 3]" and
// "[3a]" count as ordinary text instead.
const std::string kInvalidInline =
    "The model returned an invalid inline reference. No answer was saved.";
// This is an answer text without citations, not an error. A reply cut off in the middle still
// gives it when the insufficient_evidence status is the first key and only white space comes
// before the object.
const std::string kInsufficient =
    "I could not find enough evidence in the retrieved passages to answer this question. This "
    "does not establish that the information is absent from every source.";

struct ParseCase {
  const char* name;
  // Raw bytes as the model might send them; they need not be valid JSON or even valid UTF-8.
  std::string reply;
  int passages;
  std::string answer;  // expected answer text, when no error is expected
  std::vector<std::int64_t> citations;
  // Decides which check runs: when it is set, the answer and citations of the row are ignored.
  std::string error;  // expected message, or empty
};

// Pastes both arguments into the JSON unescaped, so a caller must write JSON escapes itself. A raw
// string holding \n reaches the parser as an escape and becomes a line break only when decoded.
std::string answered(const std::string& answer, const std::string& citations) {
  return R"({"status":"answered","answer":")" + answer + R"(","citations":)" + citations + "}";
}

// Must stay above the table, like the messages: objects in one source file are initialised from
// top to bottom, and the rows copy these strings.
const std::string kOneCited = answered("Costs rose [1].", "[1]");

// Rows that differ in one detail show where a rule begins and ends. For "Both rose." with
// citations [2, 1, 2], the list is sorted and freed of duplicates to {1, 2}, and since the text
// has no inline reference the result ends in " [1] [2]". When the text already has references it
// stays as written. Braces and escaped quotes inside strings must not end an object early, and an
// object that does not decode as an answer is passed over if a usable one follows.
const ParseCase kCases[] = {
    {"OneObject", kOneCited, 2, "Costs rose [1].", {1}, ""},
    {"ProseAndCodeFence", "Here you go:\n```json\n" + kOneCited + "\n```\nHope it helps.", 2,
     "Costs rose [1].", {1}, ""},
    {"CitationAsString", answered("Costs rose [1].", R"(["1"])"), 2, "Costs rose [1].", {1}, ""},
    {"CitationStringWithLeadingZero", answered("Costs rose [1].", R"(["01"])"), 2, "", {},
     kUnsupported},
    {"CitationStringWithFraction", answered("Costs rose [1].", R"(["1.0"])"), 2, "", {},
     kUnsupported},
    {"CitationStringWithSign", answered("Costs rose [1].", R"(["+1"])"), 2, "", {}, kUnsupported},
    {"CitationStringWithSpace", answered("Costs rose [1].", R"([" 1"])"), 2, "", {}, kUnsupported},
    {"CitationStringZero", answered("None [1].", R"(["0"])"), 2, "", {}, kUnsupported},
    {"CitationStringBeyondRange", answered("A [1].", R"(["99999999999999999999"])"), 2, "", {},
     kUnsupported},
    {"CitationFloat", answered("Costs rose [1].", "[1.5]"), 2, "", {}, kUnsupported},
    {"CitationBoolean", answered("Costs rose [1].", "[true]"), 2, "", {}, kUnsupported},
    {"CitationAboveInt64", answered("A [1].", "[9223372036854775808]"), 2, "", {}, kUnsupported},
    {"CitationBeyondUInt64", answered("A [1].", "[99999999999999999999]"), 2, "", {},
     kUnsupported},
    {"CitationAtInt64Max", answered("A.", "[9223372036854775807]"), 2, "", {},
     kInvalidReferences},
    {"CitationZero", answered("A.", "[0]"), 2, "", {}, kInvalidReferences},
    {"CitationNegative", answered("A.", "[-1]"), 2, "", {}, kInvalidReferences},
    {"InlineListSortsCitations", answered("Both [1, 2].", "[2, 1]"), 2, "Both [1, 2].", {1, 2},
     ""},
    {"RepeatedInlineReferences", answered("A [1]. B [1,2]. C [2]", "[1,2]"), 2,
     "A [1]. B [1,2]. C [2]", {1, 2}, ""},
    {"NoInlineAppendsSorted", answered("Both rose.", "[2, 1, 2]"), 2, "Both rose. [1] [2]", {1, 2},
     ""},
    {"InlineNotListed", answered("Costs rose [3].", "[1]"), 3, "", {}, kInvalidInline},
    {"CitationAbovePassageCount", answered("Costs rose [3].", "[3]"), 2, "", {},
     kInvalidReferences},
    {"InlineListBrokenAcrossLines", answered(R"(Both [1,\n2].)", "[1, 2]"), 2, "", {},
     kInvalidInline},
    {"InlineNonAsciiDigit", answered("Costs rose [\u0661].", "[1]"), 2, "", {}, kInvalidInline},
    {"InlineBeyondRange", answered("Costs rose [99999999999999999999].", "[1]"), 2, "", {},
     kInvalidInline},
    {"InlineNoBreakSpaceIsTrimmed", answered("Both [1,\u00a02].", "[1,2]"), 2,
     "Both [1,\u00a02].", {1, 2}, ""},
    {"SpaceBeforeNumberIsNoReference", answered("See [ 3].", "[1]"), 3, "See [ 3]. [1]", {1}, ""},
    {"LetterAfterNumberIsNoReference", answered("See [3a].", "[2]"), 3, "See [3a]. [2]", {2}, ""},
    {"ClosingBraceInsideString", answered("Use } and { freely [1].", "[1]"), 1,
     "Use } and { freely [1].", {1}, ""},
    {"EscapedQuoteInsideString", answered(R"(He wrote \"}\" [1].)", "[1]"), 1,
     "He wrote \"}\" [1].", {1}, ""},
    {"NestedObjectNotListed",
     R"({"status":"answered","answer":"A [1]","citations":[1],"meta":{"x":{"y":1}}})", 1, "A [1]",
     {1}, ""},
    {"UndecodableObjectSkipped", "{\"note\":1}\n" + kOneCited, 2, "Costs rose [1].", {1}, ""},
    {"TwoIdenticalObjects", kOneCited + "\n" + kOneCited, 2, "", {}, kUnsupported},
    {"CommentNotAccepted",
     R"({"status":"answered", /* x */ "answer":"A [1]","citations":[1]})", 1, "", {},
     kUnsupported},
    {"TrailingCommaNotAccepted", R"({"status":"answered","answer":"A [1]","citations":[1],})", 1,
     "", {}, kUnsupported},
    {"CutOffInsufficientEvidence", R"({"status":"insufficient_evidence","answer":"", "citat)", 3,
     kInsufficient, {}, ""},
    {"CutOffInsufficientEvidenceAfterSpace", " \n\t{ \"status\" :\n\"insufficient_evidence\" ,", 3,
     kInsufficient, {}, ""},
    {"CutOffInsufficientEvidenceAfterProse",
     "Sure.\n{\"status\":\"insufficient_evidence\",\"answer\":\"", 3, "", {}, kUnsupported},
    {"CutOffAnswerBeforeStatus", R"({"answer":"","status":"insufficient_evidence",)", 3, "", {},
     kUnsupported},
    {"InsufficientEvidenceWithoutCitationsKey",
     R"({"status":"insufficient_evidence","answer":""} trailing)", 3, kInsufficient, {}, ""},
    {"InsufficientEvidenceIgnoresAnswer",
     R"({"status":"insufficient_evidence","answer":"Maybe [4]","citations":[4]})", 2,
     kInsufficient, {}, ""},
    {"NoStatusEmptyAnswer", R"({"answer":"","citations":[]})", 2, kInsufficient, {}, ""},
    {"NullStatusIsNoStatus", R"({"status":null,"answer":"A [2]","citations":[2]})", 2, "A [2]",
     {2}, ""},
    {"NumberStatusDoesNotDecode", R"({"status":1,"answer":"A [2]","citations":[2]})", 2, "", {},
     kUnsupported},
    {"UnknownStatus", R"({"status":"Answered","answer":"A [1]","citations":[1]})", 2, "", {},
     "Unknown answer status."},
    {"BlankAnswerWithCitation", answered("  ", "[1]"), 2, "", {}, kInvalidReferences},
    {"AnswerWithoutCitations", answered("Costs rose.", "[]"), 2, "", {}, kInvalidReferences},
    {"EmptyReply", "", 2, "", {}, kUnsupported},
    {"ReplyWithoutBrace", "The budget rose [1].", 2, "", {}, kUnsupported},
    {"InvalidUtf8AroundObject", "\xff\xfe" + kOneCited + "\xc3", 2, "Costs rose [1].", {1}, ""},
};

class AnswerParserCases : public testing::TestWithParam<ParseCase> {};

TEST_P(AnswerParserCases, ParsesOrRejects) {
  const ParseCase& c = GetParam();
  // An error row must throw, and throw a NotebookError; another exception type is not caught here
  // and fails the test.
  if (!c.error.empty()) {
    try {
      AnswerParser::parse(c.reply, c.passages);
      // FAIL returns from the test body rather than throwing, so the handler below does not see
      // it.
      FAIL() << "expected: " << c.error;
    } catch (const NotebookError& error) {
      EXPECT_EQ(error.what(), c.error);
    }
    return;
  }
  GroundedAnswer result = AnswerParser::parse(c.reply, c.passages);
  EXPECT_EQ(result.answer, c.answer);
  EXPECT_EQ(result.citations, c.citations);
}

// The row name becomes part of the test name, so it must be unique and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Replies, AnswerParserCases, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Blank text together with no citations is a valid outcome even for 0 passages. Only one of the
// two missing is an error, as the rows BlankAnswerWithCitation and AnswerWithoutCitations show.
TEST(AnswerParserTest, ValidateWithNothingGivesInsufficientEvidence) {
  GroundedAnswer result = AnswerParser::validate("", {}, 0);
  EXPECT_EQ(result.answer, kInsufficient);
  EXPECT_TRUE(result.citations.empty());
}

TEST(AnswerParserTest, ScanSkipsSymbolsThatCarryCombiningMarks) {
  // "{" + U+0301 is one character that is not a brace; inside a string a
  // quote with a mark does not end the string.
  auto objects = AnswerParser::topLevelObjects("x {\u0301 {\"a\":\"q\"\u0301}\"} tail");
  // Stops the test here if the count is wrong, since the next line would otherwise read past the
  // end.
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(objects[0], "{\"a\":\"q\"\u0301}\"}");
}

// The single closing brace after "c" ends only the inner object. The outer one stays open, and its
// complete inner object must not be reported in its place because it is not at the top level.
TEST(AnswerParserTest, ScanDropsAnObjectLeftOpen) {
  auto objects = AnswerParser::topLevelObjects(R"({"a":1} {"b":{"c":2})");
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(objects[0], R"({"a":1})");
}

}  // namespace
}  // namespace tovrin::notebookcore
