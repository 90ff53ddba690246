/*
 * Checks how a recording is named after its time and the call it came from, and when the user is
 * asked about a call. A default title is replaced once a call origin is attached, and again when
 * the meeting's name becomes known, but a typed title stays. The prompt policy is fed timed
 * observations and must ask once per call until a long enough quiet stretch has passed. Every time
 * is an offset from one fixed date, so the results do not depend on the clock or the local zone.
 */
#include <gtest/gtest.h>

#include "core/CallPromptPolicy.h"
#include "core/Recording.h"

namespace tovrin::core {
namespace {

using foundation::TimeZone;

// 2025-03-03 14:05:00 UTC, a Monday.
constexpr Date kCreated{762703500.0};
const TimeZone kUtc = TimeZone::utc();
// The lookup gives an optional that is dereferenced at once, so the machine running the tests must
// know this zone. It is three hours behind UTC on the date used, which turns 14:05 into 11:05.
const TimeZone kSaoPaulo = *TimeZone::named("America/Sao_Paulo");

// Two calls with the same argument compare equal, which lets tests check an attached origin
// against a new one.
CallOrigin zoom(std::optional<std::string_view> meeting = std::nullopt) {
  return CallOrigin::make("zoom.us", "us.zoom.xos", "Zoom", meeting, kCreated);
}

// The fixed creation time matters because a title counts as the default only if it matches the one
// built from that time.
Recording recordingTitled(std::string title) {
  Recording recording = Recording::make(std::move(title));
  recording.createdAt = kCreated;
  return recording;
}

TEST(RecordingTitles, TheDateIsWrittenInTheZoneGiven) {
  EXPECT_EQ(Recording::defaultTitle(kCreated, kUtc), "2025-03-03 14:05 \u00B7 Recording");
  EXPECT_EQ(Recording::defaultTitle(kCreated, kSaoPaulo), "2025-03-03 11:05 \u00B7 Recording");
  EXPECT_EQ(zoom("Weekly sync").recordingTitle(kCreated, kUtc), "2025-03-03 14:05 \u00B7 Zoom \u00B7 Weekly sync");
  EXPECT_EQ(zoom().recordingTitle(kCreated, kSaoPaulo), "2025-03-03 11:05 \u00B7 Zoom");
}

TEST(RecordingTitles, ServiceLabels) {
  struct Case {
    CallOrigin origin;
    const char* label;
  };
  // The app name follows in brackets only when it adds something. It is dropped when empty or
  // equal to the service, and it stands alone when the service is empty.
  for (const Case& c : {Case{CallOrigin::make("Google Chrome", "com.google.Chrome", "Google Meet", {}, kCreated),
                             "Google Meet (Google Chrome)"},
                        Case{CallOrigin::make("", "com.google.Chrome", "Google Meet", {}, kCreated), "Google Meet"},
                        Case{CallOrigin::make("Zoom", "us.zoom.xos", "Zoom", {}, kCreated), "Zoom"},
                        Case{CallOrigin::make("Phone", "org.example.phone", "", {}, kCreated), "Phone"}}) {
    EXPECT_EQ(c.origin.displayLabel(), c.label);
  }
  // A stored meeting title that is blank is left out.
  CallOrigin decoded = zoom();
  // Set directly on the field, so the blank text reaches the title code as it is.
  decoded.meetingTitle = "  \n";
  EXPECT_EQ(decoded.recordingTitle(kCreated, kUtc), "2025-03-03 14:05 \u00B7 Zoom");
}

TEST(RecordingTitles, AttachingRenamesOnlyADefaultTitle) {
  Recording named = recordingTitled(Recording::defaultTitle(kCreated, kSaoPaulo));
  EXPECT_TRUE(named.attachCallOrigin(zoom("Weekly sync"), kSaoPaulo));
  EXPECT_EQ(named.title, "2025-03-03 11:05 \u00B7 Zoom \u00B7 Weekly sync");

  Recording typed = recordingTitled("Interview with Ana");
  EXPECT_TRUE(typed.attachCallOrigin(zoom(), kUtc));
  EXPECT_EQ(typed.title, "Interview with Ana");
  // The origin is stored even though the title was left alone.
  EXPECT_EQ(typed.callOrigin, zoom());

  // A default title of another zone is not this zone's default.
  Recording otherZone = recordingTitled(Recording::defaultTitle(kCreated, kUtc));
  // The title says 14:05, while the default for the zone passed here would say 11:05, so it is
  // treated like a typed one.
  otherZone.attachCallOrigin(zoom(), kSaoPaulo);
  EXPECT_EQ(otherZone.title, Recording::defaultTitle(kCreated, kUtc));

  const Recording before = named;
  // A recording keeps its first origin: a second attach returns false and must change nothing, as
  // the comparison of the whole recording shows.
  EXPECT_FALSE(named.attachCallOrigin(CallOrigin::make("Slack", "com.tinyspeck.slackmacgap", "Slack", {}, kCreated),
                                      kSaoPaulo));
  EXPECT_EQ(named, before);
}

TEST(RecordingTitles, RefiningAddsTheMeetingOnce) {
  Recording recording = recordingTitled(Recording::defaultTitle(kCreated, kUtc));
  EXPECT_FALSE(recording.refineCallOrigin(zoom("Weekly sync"), kUtc));  // nothing attached yet
  recording.attachCallOrigin(zoom(), kUtc);
  EXPECT_EQ(recording.title, "2025-03-03 14:05 \u00B7 Zoom");

  // Refining needs the same service and the same bundle identifier. Each of these two differs in
  // just one of them, so each check is tested alone.
  CallOrigin otherService = zoom("Weekly sync");
  otherService.service = "Webex";
  CallOrigin otherApp = zoom("Weekly sync");
  otherApp.bundleIdentifier = "com.google.Chrome";
  EXPECT_FALSE(recording.refineCallOrigin(otherService, kUtc));
  EXPECT_FALSE(recording.refineCallOrigin(otherApp, kUtc));
  // The origin matches but brings no meeting title, so there is nothing to add.
  EXPECT_FALSE(recording.refineCallOrigin(zoom(), kUtc));

  CallOrigin later = zoom("Weekly sync");
  later.appName = "zoom.us (later)";
  later.observedAt = Date{kCreated.secondsSinceReferenceDate + 60};
  // The title is still the one made when the origin was attached, so it may be replaced again. A
  // different app name does not prevent the match.
  EXPECT_TRUE(recording.refineCallOrigin(later, kUtc));
  EXPECT_EQ(recording.title, "2025-03-03 14:05 \u00B7 Zoom \u00B7 Weekly sync");
  EXPECT_EQ(recording.callOrigin->appName, "zoom.us");  // only the meeting title changes
  EXPECT_EQ(recording.callOrigin->observedAt, kCreated);
  // The meeting title is already set, and a later one does not overwrite it.
  EXPECT_FALSE(recording.refineCallOrigin(zoom("Retro"), kUtc));
}

TEST(RecordingTitles, ARefinedMeetingTitleIsNormalised) {
  Recording recording = recordingTitled("Mine");
  recording.attachCallOrigin(zoom(), kUtc);
  CallOrigin decoded = zoom();
  decoded.meetingTitle = "  Q3\nplanning\u200B review ";  // as a file might hold it
  EXPECT_TRUE(recording.refineCallOrigin(decoded, kUtc));
  // The newline becomes a space, and the zero width space and the outer blanks disappear.
  EXPECT_EQ(recording.callOrigin->meetingTitle, "Q3 planning review");
  EXPECT_EQ(recording.title, "Mine");

  Recording again = recordingTitled("Mine");
  again.attachCallOrigin(zoom(), kUtc);
  decoded.meetingTitle = "\u200B";  // nothing left once normalised
  // The title has to be judged after it is normalised: before that the string is not empty and
  // would be stored as a blank name.
  EXPECT_FALSE(again.refineCallOrigin(decoded, kUtc));
  EXPECT_FALSE(again.callOrigin->meetingTitle);
}

// Each step: a call key (empty: no call), whether it is eligible, the
// second of the observation after 10:00:00, and the expected answer.
struct Observation {
  const char* key;
  bool eligible;
  double second;
  bool prompts;
};

// Every call starts with a new policy, so no sequence is affected by the one before it.
void play(const std::vector<Observation>& steps) {
  CallPromptPolicy policy;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Observation& step = steps[i];
    const std::optional<std::string_view> key =
        std::string_view(step.key).empty() ? std::nullopt : std::optional<std::string_view>(step.key);
    EXPECT_EQ(policy.shouldPrompt(key, step.eligible, Date{kCreated.secondsSinceReferenceDate + step.second}),
              step.prompts)
        << "step " << i;
  }
}

TEST(CallPromptPolicy, PromptsOncePerCallAndAgainAfterQuiet) {
  play({{"A", true, 0, true}, {"A", true, 0, false}});
  // A call first seen while not eligible is used up as well, so becoming eligible a second later
  // does not prompt.
  play({{"A", false, 0, false}, {"A", true, 1, false}});
  play({{"A", true, 0, true}, {"", false, 0, false}, {"A", true, 29, false}});
  // The limit is inclusive: 30 seconds of quiet re-arm the call, while the 29 above do not.
  play({{"A", true, 0, true}, {"", false, 0, false}, {"A", true, 30, true}});
  // Quiet is measured from the first observation without a call. Counted from the one at 20, only
  // 11 seconds would have passed.
  play({{"A", true, 0, true}, {"", false, 0, false}, {"", false, 20, false}, {"A", true, 31, true}});
  // Handled calls are remembered together, so B does not make the policy forget A.
  play({{"A", true, 0, true}, {"B", true, 1, true}, {"A", true, 2, false}});
  // A call that comes back within the interval, then a fresh quiet stretch.
  play({{"A", true, 0, true}, {"", false, 10, false}, {"A", true, 20, false}, {"", false, 25, false},
        {"A", true, 54, false}, {"", false, 55, false}, {"A", true, 85, true}});
  // An observation earlier than the quiet start does not re-arm.
  play({{"A", true, 0, true}, {"", false, 100, false}, {"A", true, 50, false}});
}

TEST(CallPromptPolicy, AnEmptyKeyIsNoCall) {
  CallPromptPolicy policy;
  // The key is present but empty, which must start the quiet stretch just as a missing key does.
  EXPECT_FALSE(policy.shouldPrompt(std::string_view(""), true, kCreated));
  EXPECT_EQ(policy.silenceStartedAt, kCreated);
  EXPECT_TRUE(policy.handledKeys.empty());
  EXPECT_FALSE(policy.shouldPrompt(std::nullopt, true, Date{kCreated.secondsSinceReferenceDate + 5}));
  EXPECT_EQ(policy.silenceStartedAt, kCreated);  // the quiet stretch keeps its start

  // The last value sets the quiet interval to 5 seconds, so the final call prompts at exactly that
  // limit.
  CallPromptPolicy quick{{}, std::nullopt, 5};
  EXPECT_TRUE(quick.shouldPrompt(std::string_view("A"), true, kCreated));
  EXPECT_FALSE(quick.shouldPrompt(std::nullopt, true, kCreated));
  EXPECT_TRUE(quick.shouldPrompt(std::string_view("A"), true, Date{kCreated.secondsSinceReferenceDate + 5}));
}

}  // namespace
}  // namespace tovrin::core
