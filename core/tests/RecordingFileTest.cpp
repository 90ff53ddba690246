/*
 * Checks the JSON form of a recording and the values derived from its transcript. Fixture files
 * give the expected bytes, so encoding and decoding are held to an exact layout, while other cases
 * show which deviations decoding accepts and which make it reject the whole file. Writing is
 * checked for leaving an earlier file intact when the new content cannot be encoded. The remaining
 * tests cover transcript text, digests that tell whether a derived text is still current, and
 * optional members.
 */
#include "core/RecordingFile.h"

#include <gtest/gtest.h>

#include <cmath>

#include "Fixtures.h"
#include "TemporaryFolder.h"
#include "foundation/Json.h"

namespace tovrin::core {
namespace {

using foundation::Json;
using foundation::JsonError;
using tovrin::testing::TemporaryFolder;
using testing::fixture;

TEST(RecordingFile, GoldenFilesRoundTripByteForByte) {
  for (const char* name : {"full.json", "minimal.json"}) {
    const std::string bytes = fixture(name);
    // Comparing bytes instead of values also pins the spacing, the key order, the escapes and the
    // way numbers are written.
    EXPECT_EQ(RecordingFile::encode(RecordingFile::decode(bytes)), bytes) << name;
  }
}

TEST(RecordingFile, TheFullFileDecodesEveryField) {
  const Recording recording = RecordingFile::decode(fixture("full.json"));
  EXPECT_EQ(recording.id.string(), "5A1B7C3D-2E4F-4A6B-8C9D-0E1F2A3B4C5D");
  EXPECT_EQ(recording.title, "Weekly sync / Q3 — café");
  // Exact comparison works because a fraction of .25 has an exact binary form, as does the 12.5
  // below.
  EXPECT_EQ(recording.createdAt.secondsSinceReferenceDate, 745678901.25);
  EXPECT_EQ(recording.audioFiles, (std::vector<std::string>{"Mic 10.m4a", "Mic 2.m4a"}));
  EXPECT_EQ(recording.offsets.at("Mic 10.m4a"), 12.5);
  ASSERT_EQ(recording.segments.size(), 2u);
  // Quotes, newline, tab, backslash and the control character 0x1F must be escaped inside JSON
  // strings, so this text exercises each of those escapes.
  EXPECT_EQ(recording.segments[0].text, "Hello \"there\"\n\tC:\\notes / 10\x1f");
  EXPECT_EQ(recording.segments[1].language, "pt-BR");
  EXPECT_EQ(recording.segments[1].revision, 3);
  EXPECT_FALSE(recording.segments[1].isFinal);
  // Compares the optional with false, so a missing value would fail here: a stored false has to
  // stay distinct from no value.
  EXPECT_EQ(recording.favorite, false);
  ASSERT_TRUE(recording.callOrigin);
  EXPECT_EQ(recording.callOrigin->meetingTitle, "Planning");
  ASSERT_TRUE(recording.translations);
  // The segments here are present but empty, whereas the summary below has none at all. Decoding
  // must keep the two apart.
  EXPECT_EQ(recording.translations->at("de").segments, std::vector<TranscriptSegment>{});
  EXPECT_EQ(recording.translations->at("de").createdAt.secondsSinceReferenceDate, 1e-05);
  EXPECT_FALSE(recording.summary->segments);
  EXPECT_EQ(recording.textJob->message, "Stopped when the app quit.");
  ASSERT_TRUE(recording.analysis);
  EXPECT_EQ(recording.analysis->entries.at(0).section, AnalysisSection::actions);
  EXPECT_EQ(recording.analysis->options.sections,
            (std::set<AnalysisSection>{AnalysisSection::keyPoints, AnalysisSection::actions}));
  EXPECT_EQ(recording.analysisOptions->sections, std::set<AnalysisSection>{});
}

TEST(RecordingFile, ReadsLeniently) {
  // Lower-case ids, null optionals, a repeated section, unknown keys at every
  // level and a key that differs only in case.
  const Recording recording = RecordingFile::decode(fixture("lenient.json"));
  EXPECT_EQ(recording.title, "Call");
  EXPECT_FALSE(recording.failure);
  // Tests whether the optional holds a value, not the flag inside it, so a decoded false would
  // fail.
  EXPECT_FALSE(recording.favorite);
  EXPECT_FALSE(recording.segments.at(0).language);
  EXPECT_EQ(recording.analysisOptions->sections,
            (std::set<AnalysisSection>{AnalysisSection::keyPoints, AnalysisSection::topics}));
  // Encoding does not reproduce the lenient input, so the expected bytes come from a second
  // fixture.
  EXPECT_EQ(RecordingFile::encode(recording), fixture("lenient.rewritten.json"));
}

TEST(RecordingFile, ANewRecordingHasOnlyTheRequiredMembers) {
  Recording recording = Recording::make("Standup");
  EXPECT_EQ(recording.state, "recording");
  EXPECT_EQ(recording.duration, 0);
  const Json written = foundation::parseJson(RecordingFile::encode(recording));
  std::vector<std::string> keys;
  for (const auto& member : written.items()) keys.push_back(member.key());
  // The complete key list is compared, so an optional member that gets written while unset, even
  // as null, fails here.
  EXPECT_EQ(keys, (std::vector<std::string>{"audioFiles", "createdAt", "duration", "id", "offsets", "segments",
                                            "state", "title"}));
  recording.favorite = true;
  EXPECT_NE(RecordingFile::encode(recording).find("\"favorite\" : true"), std::string::npos);
}

// Each case changes one member of the full golden file (a JSON pointer) to
// the given JSON value, or removes it when the value is empty.
struct BrokenCase {
  // Names the member to change, for example /segments/0/revision for the revision of the first
  // segment.
  const char* pointer;
  // Parsed as JSON, so a string needs its own inner quotes. The text null stores a JSON null,
  // which is a different case from removing the member.
  const char* value;
};

class BrokenRecording : public ::testing::TestWithParam<BrokenCase> {};

// The unchanged file decodes, as an earlier test shows, so the one altered member is what must
// cause the error. No partly filled recording may come back.
TEST_P(BrokenRecording, FailsAsAWhole) {
  Json document = foundation::parseJson(fixture("full.json"));
  const Json::json_pointer pointer(GetParam().pointer);
  if (std::string(GetParam().value).empty()) {
    // An object member is erased through its parent: /segments/0/revision splits into /segments/0
    // and the key revision.
    document[pointer.parent_pointer()].erase(pointer.back());
  } else {
    document[pointer] = foundation::parseJson(GetParam().value);
  }
  EXPECT_THROW(RecordingFile::decode(document.dump()), JsonError);
}

// The cases cover missing members, nulls, wrong types, malformed ids and unknown names. Several
// sit inside optional objects: a recording may lack callOrigin altogether, but one that has it
// without observedAt is rejected.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenRecording,
    ::testing::Values(BrokenCase{"/duration", ""}, BrokenCase{"/title", "null"}, BrokenCase{"/id", "\"5A1B7C3D\""},
                      BrokenCase{"/createdAt", "\"yesterday\""}, BrokenCase{"/audioFiles/0", "3"},
                      BrokenCase{"/offsets/Mic 2.m4a", "\"0\""}, BrokenCase{"/segments/0/revision", ""},
                      BrokenCase{"/segments/1/isFinal", ""}, BrokenCase{"/segments/0/language", "7"},
                      BrokenCase{"/favorite", "\"yes\""}, BrokenCase{"/callOrigin/evidence", "\"certain\""},
                      BrokenCase{"/callOrigin/observedAt", ""}, BrokenCase{"/summary/engine", "null"},
                      BrokenCase{"/translations/pt-BR/segments/0/id", "\"x\""},
                      BrokenCase{"/translations", "[]"}, BrokenCase{"/textJob/state", ""},
                      BrokenCase{"/analysis/entries/0/section", "\"risks\""},
                      BrokenCase{"/analysis/entries/0/completed", ""}, BrokenCase{"/analysis/options", "null"},
                      BrokenCase{"/analysisOptions/sections", "\"keyPoints\""},
                      BrokenCase{"/analysisOptions/includeSummary", ""}));

TEST(RecordingFile, RejectsTextThatIsNotAUsableRecording) {
  EXPECT_THROW(RecordingFile::decode("{\"id\":"), JsonError);
  EXPECT_THROW(RecordingFile::decode("[]"), JsonError);
  std::string huge = fixture("minimal.json");
  // The replaced text is 14 characters long, counting its quotes and spaces. 1e400 is valid JSON
  // but lies beyond the largest double, about 1.8e308, so it has to be an error and not become
  // infinity. If the fixture's spacing changed, find would return npos and replace would throw.
  huge.replace(huge.find("\"duration\" : 0"), 14, "\"duration\" : 1e400");
  EXPECT_THROW(RecordingFile::decode(huge), JsonError);
}

TEST(RecordingFile, ANonFiniteNumberFailsTheEncodingAndLeavesTheFileAsItWas) {
  TemporaryFolder folder;
  const auto path = folder / RecordingFile::kFileName;
  const Recording good = RecordingFile::decode(fixture("full.json"));
  // Puts a valid file in place first, so that the failing writes below have something they could
  // damage.
  RecordingFile::write(path, good);

  // Each copy gets one bad value in a different place: the recording itself, a segment, the
  // offsets map, an analysis entry and a string.
  std::vector<Recording> broken(5, good);
  broken[0].duration = NAN;
  broken[1].segments[0].end = INFINITY;
  broken[2].offsets["Mic 2.m4a"] = -INFINITY;
  broken[3].analysis->entries[0].start = NAN;
  // 0xC3 opens a two-byte sequence, but 0x28 is no continuation byte.
  broken[4].title = "\xC3\x28";  // not UTF-8
  for (const Recording& recording : broken) {
    EXPECT_THROW(RecordingFile::write(path, recording), JsonError);
  }
  EXPECT_EQ(foundation::readFile(path), fixture("full.json"));
  // A default-constructed directory iterator marks the end, so this counts the entries. Exactly
  // one means that no temporary file stays behind after the failures.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
  EXPECT_EQ(RecordingFile::read(path), good);
}

TEST(Recording, TranscriptText) {
  Recording recording = Recording::make("T");
  EXPECT_EQ(recording.transcriptText(), "");
  recording.segments = {TranscriptSegment::make(5.9, 7, "Me", "Hello"), TranscriptSegment::make(65.0, 66, "Remote", "Hi")};
  // Seconds are cut, not rounded, so 5.9 gives 00:05, and 65 gives 01:05. A blank line separates
  // the segments and nothing follows the last.
  EXPECT_EQ(recording.transcriptText(), "[00:05] Me\nHello\n\n[01:05] Remote\nHi");
  recording.segments = {TranscriptSegment::make(-3.2, 0, "Me", "a"), TranscriptSegment::make(62 * 60 + 5.9, 0, "Me", "b"),
                        TranscriptSegment::make(1e300, 0, "Me", "c"), TranscriptSegment::make(NAN, 0, "Me", "d")};
  // Times that cannot be shown fall back to 00:00: negative, far too large or NaN. Minutes do not
  // roll over into hours, so 62 * 60 + 5.9 seconds gives 62:05.
  EXPECT_EQ(recording.transcriptText(), "[00:00] Me\na\n\n[62:05] Me\nb\n\n[00:00] Me\nc\n\n[00:00] Me\nd");
}

TEST(Recording, ADerivedTextIsCurrentOnlyForTheTranscriptItCameFrom) {
  Recording recording = Recording::make("T");
  recording.segments = {TranscriptSegment::make(0, 1, "Me", "Hello")};
  const TextArtifact summary = TextArtifact::make("Hello", recording.transcriptDigest(), "engine");
  EXPECT_TRUE(recording.isCurrent(summary));
  recording.segments[0].text = "Hullo";
  EXPECT_FALSE(recording.isCurrent(summary));
  recording.segments[0].text = "Hello";
  // Restoring the old text makes the summary current again, so the check depends on the content
  // and not on whether an edit took place.
  EXPECT_TRUE(recording.isCurrent(summary));
}

TEST(TextRecords, OptionalMembersAreLeftOut) {
  TextArtifact artifact = TextArtifact::make("t", "d", "e");
  EXPECT_EQ(artifact.toJson().size(), 4u);
  artifact.segments.emplace();
  // An empty list that is set still gets written, as an empty array, and so adds a fifth member.
  EXPECT_EQ(artifact.toJson().size(), 5u);
  EXPECT_TRUE(artifact.toJson()["segments"].is_array());
  const Json job = TextJob{"summary", "running", std::nullopt}.toJson();
  EXPECT_EQ(job, (Json{{"kind", "summary"}, {"state", "running"}}));
  EXPECT_THROW(TextJob::fromJson(Json{{"kind", "summary"}}), JsonError);
}

TEST(TranscriptSegment, NewSegmentsAndJoinedText) {
  const TranscriptSegment a = TranscriptSegment::make(1, 2, "Audio", "x");
  const TranscriptSegment b = TranscriptSegment::make(1, 2, "Audio", "x");
  // Equal arguments still give different ids, so two segments with the same content can be told
  // apart.
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(a.revision, 0);
  EXPECT_TRUE(a.isFinal);
  EXPECT_FALSE(a.language);
  // The pieces are joined with nothing between them and only the ends are trimmed. The space in "
  // wor" therefore survives, while the leading space and the final newline go.
  EXPECT_EQ(TranscriptSegment::joinedText({" Hello", " wor", "ld\n"}), "Hello world");
  EXPECT_EQ(TranscriptSegment::joinedText({}), "");
  // Trimming also covers Unicode spaces, here U+2003 and U+3000, not just the ASCII ones.
  EXPECT_EQ(TranscriptSegment::joinedText({"\u2003a", "b\u3000"}), "ab");
}

}  // namespace
}  // namespace tovrin::core
