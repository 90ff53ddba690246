/*
 * Checks three things computed from a list of recordings: the order kept when one is inserted or
 * updated, the filters that select some of them, and the library totals. The recordings are built
 * in memory with chosen creation times, and no file is involved. Ordering depends on the creation
 * time and on the id, filtering on the state, the favourite flag and the text job, and the totals
 * on durations and segments.
 */
#include <gtest/gtest.h>

#include "core/LibraryStatistics.h"
#include "core/RecordingFilter.h"
#include "core/RecordingHistory.h"

namespace tovrin::core {
namespace {

// Recordings made by separate calls count as different ones even with equal arguments, since
// updating goes by id. Tests that need the same id copy an existing recording.
Recording at(double created, std::string title = "") {
  Recording recording = Recording::make(std::move(title));
  recording.createdAt = Date{created};
  return recording;
}

std::vector<std::string> titles(const std::vector<Recording>& recordings) {
  std::vector<std::string> out;
  for (const Recording& recording : recordings) out.push_back(recording.title);
  return out;
}

TEST(RecordingHistory, KeepsNewestFirst) {
  std::vector<Recording> list;
  RecordingHistory::upsert(at(20, "b"), list);
  EXPECT_EQ(titles(list), std::vector<std::string>{"b"});
  RecordingHistory::upsert(at(30, "a"), list);
  RecordingHistory::upsert(at(10, "d"), list);
  RecordingHistory::upsert(at(20, "c"), list);  // same time as "b": after it
  EXPECT_EQ(titles(list), (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST(RecordingHistory, ReplacesOrMovesTheRecordingWithTheSameId) {
  std::vector<Recording> list{at(30, "a"), at(20, "b"), at(10, "c")};
  // The copy keeps the id and the creation time, so the update replaces the entry where it stands.
  Recording edited = list[1];
  edited.title = "b edited";
  RecordingHistory::upsert(edited, list);
  EXPECT_EQ(titles(list), (std::vector<std::string>{"a", "b edited", "c"}));

  Recording moved = list[2];
  // With time 40 the recording is newer than "a" at 30, so the update must take it out of the last
  // place and put it first.
  moved.createdAt = Date{40};
  RecordingHistory::upsert(moved, list);
  EXPECT_EQ(titles(list), (std::vector<std::string>{"c", "a", "b edited"}));

  // Only the first element with the id counts.
  list.push_back(list[0]);
  // The list now holds two elements with this id, the first and the last. Only the first becomes
  // "c again"; the other is neither replaced nor removed.
  Recording again = list[0];
  again.title = "c again";
  RecordingHistory::upsert(again, list);
  EXPECT_EQ(titles(list), (std::vector<std::string>{"c again", "a", "b edited", "c"}));
}

TEST(RecordingFilter, ShowsWhatItsTitleSays) {
  Recording plain = at(1);
  Recording favourite = at(1);
  favourite.favorite = true;
  Recording notFavourite = at(1);
  // An explicit false and an unset flag must both stay out of the favourites.
  notFavourite.favorite = false;
  Recording done = at(1);
  done.state = "done";
  Recording transcribing = at(1);
  transcribing.state = "transcribing";
  Recording interrupted = at(1);
  interrupted.state = "interrupted";
  // The state of the text job counts as well as that of the recording, so a finished recording
  // with an interrupted job matches both the done and the recoverable filter.
  Recording doneWithInterruptedJob = done;
  doneWithInterruptedJob.textJob = TextJob{"summary", "interrupted", std::nullopt};
  Recording doneWithRunningJob = done;
  doneWithRunningJob.textJob = TextJob{"summary", "running", std::nullopt};
  Recording capitalised = at(1);
  // States are compared with regard to case, so this one matches no filter except all.
  capitalised.state = "Done";

  struct Case {
    const char* name;
    // A reference is enough, because the recordings above outlive the loop.
    const Recording& recording;
    bool favorites, transcribed, recoverable;
  };
  for (const Case& c : {Case{"plain", plain, false, false, false}, Case{"favourite", favourite, true, false, false},
                        Case{"not favourite", notFavourite, false, false, false},
                        Case{"done", done, false, true, false}, Case{"transcribing", transcribing, false, false, false},
                        Case{"interrupted", interrupted, false, false, true},
                        Case{"interrupted job", doneWithInterruptedJob, false, true, true},
                        Case{"running job", doneWithRunningJob, false, true, false},
                        Case{"capitalised state", capitalised, false, false, false}}) {
    EXPECT_TRUE(RecordingFilter(RecordingFilter::all).matches(c.recording)) << c.name;
    EXPECT_EQ(RecordingFilter(RecordingFilter::favorites).matches(c.recording), c.favorites) << c.name;
    EXPECT_EQ(RecordingFilter(RecordingFilter::done).matches(c.recording), c.transcribed) << c.name;
    EXPECT_EQ(RecordingFilter(RecordingFilter::recoverable).matches(c.recording), c.recoverable) << c.name;
  }
}

TEST(RecordingFilter, TitlesAreItsIdentity) {
  std::vector<std::string_view> raw;
  for (const auto value : RecordingFilter::allCases) raw.push_back(RecordingFilter(value).rawValue());
  EXPECT_EQ(raw, (std::vector<std::string_view>{"All", "Favorites", "Transcribed", "Recoverable"}));
  EXPECT_EQ(RecordingFilter::fromRawValue("Transcribed"), RecordingFilter(RecordingFilter::done));
  // Only the exact title is accepted. "done" is the enumerator's name, whose title is
  // "Transcribed", and neither a change of case nor a leading space is forgiven.
  EXPECT_FALSE(RecordingFilter::fromRawValue("done"));
  EXPECT_FALSE(RecordingFilter::fromRawValue("all"));
  EXPECT_FALSE(RecordingFilter::fromRawValue(" All"));
}

TEST(LibraryStatistics, CountsLengthWordsAndCurrentSummaries) {
  const LibraryStatistics empty({});
  EXPECT_EQ(empty.total, 0);
  EXPECT_EQ(empty.transcribed, 0);
  EXPECT_EQ(empty.seconds, 0);
  EXPECT_EQ(empty.words, 0);
  EXPECT_EQ(empty.summaries, 0);

  Recording shortAudio = at(1);
  // Counts six words: the newline with its run of spaces separates two, and the no-break space,
  // the plain space and U+2028 separate four more.
  shortAudio.segments = {TranscriptSegment::make(0, 4, "Me", "two\n   words"),
                         TranscriptSegment::make(4, 12.5, "Me", "no\u00A0break space\u2028line")};
  Recording longAudio = shortAudio;
  longAudio.duration = 30;
  longAudio.summary = TextArtifact::make("summary", longAudio.transcriptDigest(), "local");
  Recording stale = shortAudio;
  stale.summary = TextArtifact::make("summary", stale.transcriptDigest(), "local");
  // The word count stays at six, but the digest stored in the summary no longer fits the
  // transcript.
  stale.segments[0].text = "two words";  // edited after the summary was made
  Recording silent = at(1);
  silent.duration = 7;
  // Holds only white space: it adds no words, yet having a segment is enough to count as
  // transcribed.
  silent.segments = {TranscriptSegment::make(0, 1, "Me", " \n\t")};
  Recording untranscribed = at(1);
  untranscribed.duration = 2;

  const LibraryStatistics stats({shortAudio, longAudio, stale, silent, untranscribed});
  EXPECT_EQ(stats.total, 5);
  EXPECT_EQ(stats.transcribed, 4);
  // Where the duration is still 0, the segment end of 12.5 stands in for it, once for the short
  // recording and once for the stale one. The others use their durations of 30, 7 and 2.
  EXPECT_DOUBLE_EQ(stats.seconds, 12.5 + 30 + 12.5 + 7 + 2);
  EXPECT_EQ(stats.words, 6 + 6 + 6);
  // Two recordings have a summary, but only the one on the long recording matches its transcript.
  EXPECT_EQ(stats.summaries, 1);
}

TEST(LibraryStatistics, NumbersThatAreNotFiniteCountNothing) {
  Recording broken = at(1);
  // A single NaN or infinity added to the sum would spoil the total for the whole library.
  broken.duration = std::numeric_limits<double>::quiet_NaN();
  broken.segments = {TranscriptSegment::make(0, std::numeric_limits<double>::infinity(), "Me", "a")};
  Recording fine = at(1);
  fine.duration = 3;
  const LibraryStatistics stats({broken, fine});
  EXPECT_EQ(stats.seconds, 3);
  // The broken recording gives no seconds, but its one word still counts.
  EXPECT_EQ(stats.words, 1);
}

}  // namespace
}  // namespace tovrin::core
