/*
 * Checks how transcript segments become SubRip text, from the whole file down to a single time.
 * The first test compares a full export with a stored fixture, the second covers the rounding and
 * limits of one timestamp, and the third covers cues whose start and end do not form a usable
 * interval. The tests share no state, so a golden-file failure is best traced through the two
 * tables, which name the exact input.
 */
#include "core/SubtitleExporter.h"

#include <gtest/gtest.h>

#include <limits>

#include "Fixtures.h"

namespace tovrin::core {
namespace {

using testing::fixture;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

TEST(SubtitleExporter, WritesTheGoldenFile) {
  // Text goes out as stored: SubRip has no escaping, so markup, arrows and
  // line breaks are the segment's own. Order and empty texts are kept.
  const std::vector<TranscriptSegment> segments{
      TranscriptSegment::make(-2, 3, "Me", "Good morning."),
      TranscriptSegment::make(61.5, 62, "Remote", "Tom & Jerry <i>said</i> \"hi\" --> 50% {\\an8}"),
      TranscriptSegment::make(3661.5, 3665.25, "Me", "First line\nsecond line"),
      TranscriptSegment::make(7200, 7200, "Me", ""),
      TranscriptSegment::make(359999.999, 400000, "Me", "The end."),
  };
  EXPECT_EQ(SubtitleExporter::srt(segments), fixture("subtitles.srt"));
  EXPECT_EQ(SubtitleExporter::srt({}), "");
}

TEST(SubtitleExporter, Timestamps) {
  struct Case {
    double seconds;
    const char* stamp;
  };
  // Times round to the nearest millisecond and the carry moves up: 59.9999 s is 59999.9 ms, which
  // becomes 60000 ms and so 00:01:00,000. The result is held between zero and 100 hours (360000
  // s), infinities included, and NaN counts as zero.
  for (const Case& c : {Case{0, "00:00:00,000"}, Case{61.5, "00:01:01,500"}, Case{3661.5, "01:01:01,500"},
                        Case{0.0005, "00:00:00,001"}, Case{0.0004, "00:00:00,000"}, Case{59.9999, "00:01:00,000"},
                        Case{360000, "100:00:00,000"}, Case{1e300, "100:00:00,000"}, Case{kInfinity, "100:00:00,000"},
                        Case{-1.5, "00:00:00,000"}, Case{kNaN, "00:00:00,000"}, Case{-kInfinity, "00:00:00,000"}}) {
    EXPECT_EQ(SubtitleExporter::timestamp(c.seconds), c.stamp) << c.seconds;
  }
}

TEST(SubtitleExporter, CueTimesAreRepaired) {
  struct Case {
    double start, end;
    const char* timeLine;
  };
  // Every cue must last at least a millisecond: an end that is equal, earlier or NaN becomes start
  // + 1 ms. An infinite end gets the same repair, giving 00:00:00,001 here and not the 100-hour
  // limit that timestamp() alone returns.
  for (const Case& c : {Case{5, 5, "00:00:05,000 --> 00:00:05,001"}, Case{5, 4, "00:00:05,000 --> 00:00:05,001"},
                        Case{5, kNaN, "00:00:05,000 --> 00:00:05,001"},
                        Case{kNaN, 2, "00:00:00,000 --> 00:00:02,000"},
                        Case{-kInfinity, kInfinity, "00:00:00,000 --> 00:00:00,001"},
                        Case{1, 1.0005, "00:00:01,000 --> 00:00:01,001"}}) {
    const TranscriptSegment segment = TranscriptSegment::make(c.start, c.end, "Me", "x");
    // The index counts from zero and the printed number from one, so 6 prints as 7. The blank line
    // between cues is not part of what cue() returns.
    EXPECT_EQ(SubtitleExporter::cue(6, segment), std::string("7\n") + c.timeLine + "\nx\n") << c.start << " " << c.end;
  }
}

}  // namespace
}  // namespace tovrin::core
