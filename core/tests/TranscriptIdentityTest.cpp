/*
 * Checks the digest that identifies a transcript's content, along with the number and JSON text
 * forms used beside it. The digest is taken over one line per segment, made of start, end, track
 * and text, so the way a number is written is part of the identity. The number table fixes those
 * forms, and the last two tests cover key order and layout of sorted JSON. The expected digests
 * are fixed values: a change in number text or separators shows up here as a mismatch.
 */
#include "core/TranscriptIdentity.h"

#include <gtest/gtest.h>

#include <cmath>

#include "NumberText.h"
#include "PrettyJson.h"

namespace tovrin::core {
namespace {

TEST(TranscriptIdentity, DigestsAgainstFixedValues) {
  EXPECT_EQ(TranscriptIdentity::digest({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // The bytes "0.0|2.5|Me|Hello".
  EXPECT_EQ(TranscriptIdentity::digest({TranscriptSegment::make(0, 2.5, "Me", "Hello")}),
            "b13282fcae457cb2688f1c8083a5b0655a1a71b51bf2fe33d155e71fecefb3c7");
  // "3.0|4.25|Remote|Olá | x", a line feed, "1e-05|65.0|Me|Hi": two lines,
  // bars and non-ASCII text taken as they are.
  EXPECT_EQ(TranscriptIdentity::digest({TranscriptSegment::make(3, 4.25, "Remote", "Olá | x"),
                                        TranscriptSegment::make(0.00001, 65, "Me", "Hi")}),
            "1d664af6d2c2c2fceb026c19fca55eafa8baec4307213f09a343e960f5d0d6c2");
}

TEST(TranscriptIdentity, OnlyTimesTrackAndTextCount) {
  // The base for the comparisons below; changed is set back to it before each new field, so that
  // each inequality is due to one difference.
  const std::vector<TranscriptSegment> original{TranscriptSegment::make(1.0, 2.0, "Me", "Hello")};
  const std::string digest = TranscriptIdentity::digest(original);
  auto changed = original;
  changed[0].id = foundation::Uuid::random();
  changed[0].revision = 4;
  changed[0].isFinal = false;
  changed[0].language = "de";
  EXPECT_EQ(TranscriptIdentity::digest(changed), digest);
  changed = original;
  changed[0].text = "Hellp";
  EXPECT_NE(TranscriptIdentity::digest(changed), digest);
  changed = original;
  changed[0].start = 1.5;
  EXPECT_NE(TranscriptIdentity::digest(changed), digest);
  changed = original;
  // NaN is written as text like other values, so the digest keeps its full 64 hex digits.
  changed[0].end = NAN;  // never fails
  EXPECT_EQ(TranscriptIdentity::digest(changed).size(), 64u);
}

// One value with its two written forms: text keeps ".0" on whole numbers, json drops it, so 3 is
// "3.0" and "3".
struct NumberCase {
  double value;
  const char* text;
  const char* json;
};

class NumberForms : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberForms, ShortestRoundTripText) {
  EXPECT_EQ(shortestText(GetParam().value), GetParam().text);
  EXPECT_EQ(jsonNumberText(GetParam().value), GetParam().json);
}

// Digits are the fewest that read back as the same double, which is why 0.1 + 0.2 needs seventeen.
// The exponent form starts below 0.0001 and at 2^53: 9007199254740991 is written out in full, the
// next whole number as 9.007199254740992e+15. Negative zero keeps its sign in both forms.
INSTANTIATE_TEST_SUITE_P(
    Table, NumberForms,
    ::testing::Values(NumberCase{0.0, "0.0", "0"}, NumberCase{-0.0, "-0.0", "-0"}, NumberCase{3, "3.0", "3"},
                      NumberCase{12.5, "12.5", "12.5"}, NumberCase{0.25, "0.25", "0.25"},
                      NumberCase{0.0001, "0.0001", "0.0001"}, NumberCase{0.00001, "1e-05", "1e-05"},
                      NumberCase{0.000015, "1.5e-05", "1.5e-05"}, NumberCase{-2.5, "-2.5", "-2.5"},
                      NumberCase{0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
                      NumberCase{1e15, "1000000000000000.0", "1000000000000000"},
                      NumberCase{9007199254740991.0, "9007199254740991.0", "9007199254740991"},
                      NumberCase{9007199254740992.0, "9.007199254740992e+15", "9.007199254740992e+15"},
                      NumberCase{1e-300, "1e-300", "1e-300"}, NumberCase{700000000.123456789, "700000000.1234568",
                                                                           "700000000.1234568"},
                      NumberCase{-31622400, "-31622400.0", "-31622400"}, NumberCase{123.0625, "123.0625", "123.0625"}));

TEST(PrettyJson, KeysSortLikeTheFamilysWriter) {
  // Runs of digits compare as numbers, so 2 comes before 10 although the character "1" sorts
  // before "2". Letter case is ignored at first and matters just to break a tie.
  EXPECT_TRUE(keyPrecedes("Mic 2.m4a", "Mic 10.m4a"));
  EXPECT_FALSE(keyPrecedes("Mic 10.m4a", "Mic 2.m4a"));
  EXPECT_TRUE(keyPrecedes("apple", "Banana"));
  EXPECT_TRUE(keyPrecedes("A", "a"));  // equal but for case: the bytes decide
  EXPECT_TRUE(keyPrecedes("analysis", "analysisOptions"));
  EXPECT_TRUE(keyPrecedes("section", "segmentID"));
  // A key does not precede itself; sorting needs such a strict order.
  EXPECT_FALSE(keyPrecedes("x", "x"));
}

TEST(PrettyJson, Layout) {
  // The escaped slash is parsed to a plain "/" and must be escaped again on output. An empty
  // object prints with a blank line between its braces, and the keys are sorted at both levels.
  const foundation::Json value = foundation::parseJson(R"({"b":[1,{}],"a":{"z":null,"y":"\/"}})");
  EXPECT_EQ(prettySortedJson(value),
            "{\n  \"a\" : {\n    \"y\" : \"\\/\",\n    \"z\" : null\n  },\n  \"b\" : [\n    1,\n    {\n\n    }\n  ]\n}");
}

}  // namespace
}  // namespace tovrin::core
