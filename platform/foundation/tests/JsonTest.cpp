/*
 * Pins down how JSON is read and written: required keys must be present with the right type,
 * optional ones may be absent or null, and failures surface as JsonError. Text goes through
 * parseJson on the way in and dumpCompact on the way out.
 */
#include "foundation/Json.h"

#include <gtest/gtest.h>

namespace tovrin::foundation {
namespace {

TEST(Json, RequiredKeysAreStrict) {
  const Json object = parseJson(R"({"title":"T","n":null,"count":3,"flag":"yes"})");
  EXPECT_EQ(required<std::string>(object, "title"), "T");
  EXPECT_EQ(required<std::int64_t>(object, "count"), 3);
  EXPECT_THROW(required<std::string>(object, "missing"), JsonError);
  // A null counts as no value here, whereas optional returns empty for it.
  EXPECT_THROW(required<std::string>(object, "n"), JsonError);
  EXPECT_THROW(required<bool>(object, "flag"), JsonError);
  EXPECT_THROW(required<std::string>(Json::array(), "title"), JsonError);
}

TEST(Json, OptionalKeysAreLenientAboutAbsenceOnly) {
  const Json object = parseJson(R"({"n":null,"count":-1,"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f"})");
  EXPECT_FALSE(optional<std::string>(object, "missing"));
  EXPECT_FALSE(optional<std::string>(object, "n"));
  EXPECT_THROW(optional<std::string>(object, "count"), JsonError);
  // The value is an integer, but -1 has no unsigned form, so it must throw instead of wrapping to
  // a huge number.
  EXPECT_THROW(optional<std::uint64_t>(object, "count"), JsonError);
  // The lower-case input comes back in upper case, so the text form is not preserved.
  EXPECT_EQ(optional<Uuid>(object, "id")->string(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
}

TEST(Json, ErrorsNameTheKey) {
  try {
    required<std::string>(parseJson("{}"), "title");
    FAIL();
  } catch (const JsonError& error) {
    EXPECT_STREQ(error.what(), "The key \"title\" is missing.");
  }
}

TEST(Json, MalformedTextAndInvalidUtf8AreClearErrors) {
  EXPECT_THROW(parseJson("{\"a\":"), JsonError);
  // 1e400 is well-formed JSON but exceeds the largest double, about 1.8e308.
  EXPECT_THROW(parseJson("{\"a\":1e400}"), JsonError);
  // C3 opens a two-byte sequence and 28 cannot continue it.
  EXPECT_THROW(dumpCompact(Json("\xC3\x28")), JsonError);
  EXPECT_EQ(dumpCompact(Json{{"a", "é"}}), "{\"a\":\"é\"}");
}

TEST(Json, OrderedFormKeepsKeyOrderAndRejectsInvalidUtf8) {
  EXPECT_EQ(dumpCompact(nlohmann::ordered_json{{"z", 1}, {"a", "b"}}), "{\"z\":1,\"a\":\"b\"}");
  EXPECT_THROW(dumpCompact(nlohmann::ordered_json("\xC3\x28")), JsonError);
}

}  // namespace
}  // namespace tovrin::foundation
