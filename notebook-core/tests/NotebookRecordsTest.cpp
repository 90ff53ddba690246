/*
 * Checks the JSON form of notebooks, sources, notes and messages. Writing is compared as whole
 * strings, so key order and the case of ids are fixed; reading accepts keys in any order but
 * rejects missing, null or mistyped values. Messages also carry a list of evidence chunks, whose
 * order must survive a round trip.
 */
#include <gtest/gtest.h>

#include "foundation/Json.h"
#include "notebookcore/Notebook.h"
#include "notebookcore/NotebookMessage.h"
#include "notebookcore/NotebookNote.h"
#include "notebookcore/NotebookSource.h"

namespace tovrin::notebookcore {
namespace {
using foundation::dumpCompact;
using foundation::JsonError;
using foundation::parseJson;
using foundation::Uuid;

// Given in lower case so that the upper-case output below shows a conversion. Both literals must
// parse, since the results are dereferenced without a check at start-up.
const Uuid kA = *Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
const Uuid kB = *Uuid::parse("5B1D2C3E-0000-4000-8000-00000000000B");

TEST(NotebookRecords, WrittenWithEveryKeyInOrderAndUpperCaseIds) {
  EXPECT_EQ(dumpCompact(Notebook{kA, "Plans"}.toJson()),
            R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","title":"Plans"})");
  // The empty text is still written as "text":"", so a reader can rely on the key being there.
  EXPECT_EQ(dumpCompact(NotebookSource{kA, kB, "T", "", "page 1"}.toJson()),
            R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","notebookID":"5B1D2C3E-0000-4000-8000-00000000000B",)"
            R"("title":"T","text":"","locator":"page 1"})");
  EXPECT_EQ(dumpCompact(NotebookNote{kA, kB, "n", "x"}.toJson()),
            R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","notebookID":"5B1D2C3E-0000-4000-8000-00000000000B",)"
            R"("title":"n","text":"x"})");
}

TEST(NotebookRecords, MessageWithoutEvidenceKeepsAnEmptyArrayAndReadsBackEqual) {
  const NotebookMessage message{kA, kB, "Why?", "Because.", {}};
  const std::string text = dumpCompact(message.toJson());
  // Checked in the text as well as by reading back, because a round trip alone would not show
  // whether the key was written.
  EXPECT_NE(text.find(R"("evidence":[])"), std::string::npos);
  EXPECT_EQ(NotebookMessage::fromJson(parseJson(text)), message);
}

TEST(NotebookRecords, MessageEvidenceRoundTripsInOrder) {
  // The chunks are listed with kB before kA, so sorting by id on the way would break equality. The
  // escaped quotes and the accented letter test string encoding in the same pass.
  const NotebookMessage message{kA, kB, "q", "a [2]",
                                {EvidenceChunk{kB, kA, "S", "p. 2", "two"},
                                 EvidenceChunk{kA, kA, "S", "p. 1", "one \"quoted\" é"}}};
  EXPECT_EQ(NotebookMessage::fromJson(parseJson(dumpCompact(message.toJson()))), message);
}

TEST(NotebookRecords, KeyOrderDoesNotMatterWhenReading) {
  EXPECT_EQ(Notebook::fromJson(parseJson(R"({"title":"T","id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"})")),
            (Notebook{kA, "T"}));
}

TEST(NotebookRecords, ReadingIsStrict) {
  const char* id = R"("id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F")";
  const char* owner = R"("notebookID":"5B1D2C3E-0000-4000-8000-00000000000B")";
  // A complete chunk, used below to show that a well-formed message is accepted.
  const std::string chunk = std::string("{") + id + R"(,"sourceID":"5B1D2C3E-0000-4000-8000-00000000000B",)"
                            R"("sourceTitle":"S","locator":"L","text":"t"})";
  struct Case {
    const char* name;
    std::string json;
  };
  // The malformed id has the right 32 hex digits but no hyphens, so the hyphenated form is
  // required.
  const Case cases[] = {
      {"missing title", std::string("{") + id + "}"},
      {"title of another type", std::string("{") + id + R"(,"title":3})"},
      {"null title", std::string("{") + id + R"(,"title":null})"},
      {"malformed id", R"({"id":"E621E1F8C36C495A93FC0C247A3E6E5F","title":"T"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(Notebook::fromJson(parseJson(c.json)), JsonError);
  }
  // Deliberately cut off after "evidence": so that each check below adds its own value and the
  // closing brace.
  const std::string message = std::string("{") + id + "," + owner + R"(,"question":"q","answer":"a","evidence":)";
  // Proves that the shared prefix is valid, so the two failures that follow can only come from the
  // evidence.
  EXPECT_NO_THROW(NotebookMessage::fromJson(parseJson(message + "[" + chunk + "]}")));
  EXPECT_THROW(NotebookMessage::fromJson(parseJson(message + R"([{"id":"x"}]})")), JsonError);
  // An empty object is not accepted in place of an empty array.
  EXPECT_THROW(NotebookMessage::fromJson(parseJson(message + R"({}})")), JsonError);
}

}  // namespace
}  // namespace tovrin::notebookcore
