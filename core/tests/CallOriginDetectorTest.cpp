/*
 * Tests how a call's service and meeting title are found from an application's bundle identifier
 * and window titles. A table of cases runs through detect, and separate tests cover its two
 * boolean conditions, matchTitle called directly, and the clean-up of meeting titles.
 */
#include "core/CallOriginDetector.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tovrin::core {
namespace {

// One fixed time for all calls, so the tests can check that it comes back unchanged in the origin.
constexpr Date kObserved{762703500.0};

// One row of the table: the identifier and window titles given to detect, and the service and
// meeting title expected back. A row with a service but no meeting title expects an origin whose
// title is absent, which is not the same as no origin.
struct DetectCase {
  const char* what;
  const char* bundleIdentifier;
  std::vector<std::string> titles;
  std::optional<std::string> service;  // nullopt: no origin
  std::optional<std::string> meetingTitle;
};

class Detect : public ::testing::TestWithParam<DetectCase> {};

TEST_P(Detect, GivesTheServiceAndMeetingTheTitlesShow) {
  const DetectCase& c = GetParam();
  const auto origin = CallOriginDetector::detect("Some App", c.bundleIdentifier, true, true, c.titles, kObserved);
  // Rows without a service expect no origin at all. The message reads the origin only if the
  // expectation fails, which is when there is one.
  if (!c.service) {
    EXPECT_FALSE(origin) << c.what << ": " << origin->service;
    return;
  }
  // ASSERT rather than EXPECT, because the lines below dereference the origin and must not run
  // without one.
  ASSERT_TRUE(origin) << c.what;
  EXPECT_EQ(origin->service, *c.service) << c.what;
  // Compares optionals, so an absent title and an empty string would differ.
  EXPECT_EQ(origin->meetingTitle, c.meetingTitle) << c.what;
  EXPECT_EQ(origin->appName, "Some App");
  EXPECT_EQ(origin->bundleIdentifier, c.bundleIdentifier);
  EXPECT_EQ(origin->observedAt, kObserved);
  // The evidence is the same for each row that gives an origin, whether or not a title was found.
  EXPECT_EQ(origin->evidence, CallOrigin::Evidence::likely);
}

// Longer than the 160 characters the "long titles are cut" row expects to remain.
const std::string k200(200, 'x');

// The rows with several titles show how matches combine. Titles that are equal after trimming
// count as one meeting, so "A" is kept. "A" and "B" on one service keep the service but drop the
// title, as does a generic match beside a specific one. Two different services give no origin,
// even when one title matches both. Some native applications give their service with no window
// titles, while Slack, FaceTime and WhatsApp rows need a title that shows a call. Browser rows
// depend on the titles alone.
INSTANTIATE_TEST_SUITE_P(
    Table, Detect,
    ::testing::Values(
        // Native applications.
        DetectCase{"zoom without windows", "us.zoom.xos", {}, "Zoom", std::nullopt},
        DetectCase{"zoom meeting title", "us.zoom.xos", {"Zoom Meeting - Weekly sync", "Zoom"}, "Zoom", "Weekly sync"},
        DetectCase{"zoom webinar", "us.zoom.xos", {"Zoom Webinar"}, "Zoom", std::nullopt},
        DetectCase{"zoom suffix", "us.zoom.xos", {"Board - Zoom Meeting"}, "Zoom", "Board"},
        DetectCase{"teams without windows", "com.microsoft.teams", {}, "Microsoft Teams", std::nullopt},
        DetectCase{"new teams prefix", "com.microsoft.teams2", {"Microsoft Teams Meeting - Plan"}, "Microsoft Teams",
                   "Plan"},
        DetectCase{"webex app", "com.cisco.webexmeetingsapp", {"Cisco Webex Meetings"}, "Webex", std::nullopt},
        DetectCase{"webex teams without windows", "com.cisco.webexteams", {}, "Webex", std::nullopt},
        DetectCase{"slack without a huddle", "com.tinyspeck.slackmacgap", {"general - Acme - Slack"}, std::nullopt,
                   std::nullopt},
        DetectCase{"slack huddle prefix", "com.tinyspeck.slackmacgap", {"Huddle - design review"}, "Slack",
                   "design review"},
        DetectCase{"slack huddle suffix", "com.tinyspeck.slackmacgap", {"design - Slack Huddle"}, "Slack", "design"},
        DetectCase{"slack generic huddle", "com.tinyspeck.slackmacgap", {"Huddle"}, "Slack", std::nullopt},
        DetectCase{"facetime video", "com.apple.FaceTime", {"FaceTime Video"}, "FaceTime", std::nullopt},
        DetectCase{"facetime audio with name", "com.apple.FaceTime", {"FaceTime Audio - Ana"}, "FaceTime", "Ana"},
        DetectCase{"facetime without a call window", "com.apple.FaceTime", {"FaceTime"}, std::nullopt, std::nullopt},
        DetectCase{"whatsapp video call", "net.whatsapp.WhatsApp", {"Video call - Mum"}, "WhatsApp", "Mum"},
        DetectCase{"whatsapp has no suffix", "net.whatsapp.WhatsApp", {"Mum - Voice call"}, std::nullopt,
                   std::nullopt},
        DetectCase{"native rules only for the app's service", "us.zoom.xos", {"Weekly - Google Meet"}, "Zoom",
                   std::nullopt},
        // Browsers.
        DetectCase{"meet code", "com.google.Chrome", {"Meet - abc-defg-hij"}, "Google Meet", "abc-defg-hij"},
        DetectCase{"meet prefix without a code", "com.google.Chrome", {"Meet - Weekly sync"}, std::nullopt,
                   std::nullopt},
        DetectCase{"meet code in capitals", "com.google.Chrome", {"Meet - ABC-DEFG-HIJ"}, std::nullopt, std::nullopt},
        DetectCase{"meet suffix", "com.apple.Safari", {"Weekly sync - Google Meet"}, "Google Meet", "Weekly sync"},
        DetectCase{"two meetings", "org.mozilla.firefox", {"A - Google Meet", "B - Google Meet"}, "Google Meet",
                   std::nullopt},
        DetectCase{"same meeting twice", "com.microsoft.edgemac", {"A - Google Meet", " A - Google Meet\n"},
                   "Google Meet", "A"},
        DetectCase{"two services", "com.brave.Browser", {"A - Google Meet", "Zoom Meeting"}, std::nullopt,
                   std::nullopt},
        DetectCase{"a generic match hides the title", "company.thebrowser.Browser",
                   {"Meeting | Microsoft Teams", "Planning - Microsoft Teams Meeting"}, "Microsoft Teams",
                   std::nullopt},
        DetectCase{"one title, two services", "com.google.Chrome", {"Zoom Meeting - Microsoft Teams Meeting"},
                   std::nullopt, std::nullopt},
        DetectCase{"browser webex", "com.google.Chrome", {"Webex Meeting - Retro"}, "Webex", "Retro"},
        DetectCase{"native-only services are not searched in browsers", "com.google.Chrome",
                   {"Huddle - design review"}, std::nullopt, std::nullopt},
        DetectCase{"case matters", "com.google.Chrome", {"zoom meeting - x"}, std::nullopt, std::nullopt},
        DetectCase{"teams generic needs a lower-case m", "com.google.Chrome", {"Microsoft Teams Meeting"},
                   std::nullopt, std::nullopt},
        DetectCase{"blank titles are ignored", "com.google.Chrome", {"   ", "\n\t"}, std::nullopt, std::nullopt},
        DetectCase{"a generic title after trimming", "us.zoom.xos", {"  Zoom Meeting \n"}, "Zoom", std::nullopt},
        DetectCase{"a title of control characters inside", "com.google.Chrome", {"Q3\tplan\nreview - Google Meet"},
                   "Google Meet", "Q3 plan review"},
        DetectCase{"long titles are cut", "com.google.Chrome", {k200 + " - Google Meet"}, "Google Meet",
                   std::string(160, 'x')},
        // Neither.
        DetectCase{"an unknown application", "org.example.editor", {"Zoom Meeting - Weekly"}, std::nullopt,
                   std::nullopt},
        DetectCase{"bundle identifiers are exact", "us.zoom.XOS", {}, std::nullopt, std::nullopt}));

// Covers the three combinations with at least one flag false; the table above passes true for
// both. The identifier and title would otherwise match Zoom, so only the flags can explain the
// missing origin.
TEST(CallOriginDetector, BothConditionsMustHold) {
  for (const auto& [first, second] : {std::pair{false, true}, std::pair{true, false}, std::pair{false, false}}) {
    EXPECT_FALSE(CallOriginDetector::detect("zoom.us", "us.zoom.xos", first, second, {"Zoom Meeting - Sync"},
                                            kObserved));
  }
}

TEST(CallOriginDetector, MatchTitleKnowsOnlyItsServices) {
  // The same title is tried against two services: "Huddle" matches for Slack, but an unlisted
  // service gives nothing.
  EXPECT_FALSE(CallOriginDetector::matchTitle("Huddle", "Discord"));
  // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(CallOriginDetector::matchTitle("Huddle", "Slack"),
            (CallOriginDetector::TitleMatch{"Slack", std::nullopt}));
  // An empty remainder tries the next prefix, then the suffixes.
  EXPECT_FALSE(CallOriginDetector::matchTitle("Video call -  ", "WhatsApp"));
  // The meeting title is what remains after the prefix, here "Bo".
  EXPECT_EQ(CallOriginDetector::matchTitle("FaceTime call - Bo", "FaceTime"),
            (CallOriginDetector::TitleMatch{"FaceTime", "Bo"}));
}

// Feeds raw titles to normalizeTitle and compares the result, with nullopt expected when nothing
// visible remains.
TEST(CallOrigin, NormalizingTitles) {
  struct Case {
    std::string text;
    std::optional<std::string> normalized;
  };
  // The invisible joiner between the two emoji is expected to turn into a space, which splits the
  // pair.
  const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9";  // man, ZWJ, woman
  // Holds 170 emoji of four bytes each, despite the 160 in its name; that number is the length
  // expected after cutting.
  const std::string emoji160 = [] {
    std::string s;
    for (int i = 0; i < 170; ++i) s += "\xF0\x9F\x98\x80";
    return s;
  }();
  // Runs of blanks and control characters shrink to one space, and a no-break space becomes a
  // plain one. The emoji row expects 160 * 4 = 640 bytes, so the limit counts characters rather
  // than bytes. An invalid byte is replaced by U+FFFD, written here as its three UTF-8 bytes. The
  // literals are split after \x01 and \xA0 because a hex escape would otherwise take in the
  // letters that follow.
  for (const Case& c : {Case{"  Weekly \t\n sync  ", "Weekly sync"}, Case{"a\x01" "b", "a b"},
                        Case{family, "\xF0\x9F\x91\xA8 \xF0\x9F\x91\xA9"}, Case{"\u200B\n", std::nullopt},
                        Case{"", std::nullopt}, Case{"caf\xC3\xA9\xC2\xA0" "bar", "caf\xC3\xA9 bar"},
                        Case{emoji160, emoji160.substr(0, 160 * 4)}, Case{"bad \xFF byte", "bad \xEF\xBF\xBD byte"}}) {
    EXPECT_EQ(CallOrigin::normalizeTitle(c.text), c.normalized) << c.text;
  }
  // make is expected to normalise its title too, so a blank one is stored as absent.
  const CallOrigin made = CallOrigin::make("Zoom", "us.zoom.xos", "Zoom", " \n ", kObserved);
  EXPECT_FALSE(made.meetingTitle);
}

}  // namespace
}  // namespace tovrin::core
