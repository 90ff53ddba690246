/*
 * Drives the dictation state machine, the stored mode setting and the text output with fixed
 * inputs. play() feeds a list of events to one lifecycle and compares the result and the phase
 * after each step, so what a step must give depends on the steps before it. The output tests build
 * a recording with dictated(), and failureOf() turns a thrown error into its kind so that it can
 * be compared like a value.
 */
#include <gtest/gtest.h>

#include "core/DictationLifecycle.h"
#include "core/DictationMode.h"
#include "core/DictationOutput.h"
#include "core/TranscriptIdentity.h"

namespace tovrin::core {
namespace {

using Effect = DictationEffect;
using Phase = DictationPhase;

// One event of a dictation and what it must give.
struct Step {
  enum Event { down, up, started, reset } event;
  DictationMode::Case mode;  // for key events
  // `started` rows write true or false here; they become 1 or 0, and play() reads them back with
  // `!= 0`.
  int result;                // an Effect for key events, a Boolean for `started`, ignored for `reset`
  Phase phase;               // afterwards
};

constexpr auto kToggle = DictationMode::toggle;
constexpr auto kHold = DictationMode::hold;

// The cast lets key effects and the Boolean of `started` share the one int field of Step.
int effect(Effect e) { return static_cast<int>(e); }

// Each call makes its own lifecycle, so no sequence inherits a phase or a held key from the one
// before. A wrong step does not stop the run, so read the first failing step first: later ones may
// merely follow from it.
void play(const char* name, const std::vector<Step>& steps) {
  DictationLifecycle lifecycle;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    switch (step.event) {
      case Step::down:
        EXPECT_EQ(effect(lifecycle.handleKeyDown(step.mode)), step.result) << name << ", step " << i;
        break;
      case Step::up:
        EXPECT_EQ(effect(lifecycle.handleKeyUp(step.mode)), step.result) << name << ", step " << i;
        break;
      case Step::started:
        EXPECT_EQ(lifecycle.recordingStarted(), step.result != 0) << name << ", step " << i;
        break;
      case Step::reset:
        lifecycle.reset();
        break;
    }
    // For `reset`, which returns nothing to compare, this is the whole check.
    EXPECT_EQ(lifecycle.phase, step.phase) << name << ", step " << i;
  }
}

const int kNone = effect(Effect::none), kStart = effect(Effect::start), kStop = effect(Effect::stop),
          kCancel = effect(Effect::cancelPreparation);

TEST(DictationLifecycle, Transitions) {
  play("hold, released before capture",
       {{Step::down, kHold, kStart, Phase::preparing}, {Step::up, kHold, kCancel, Phase::idle}});
  play("hold, a whole dictation",
       {{Step::down, kHold, kStart, Phase::preparing},
        {Step::started, kHold, true, Phase::recording},
        {Step::up, kHold, kStop, Phase::processing},
        {Step::reset, kHold, 0, Phase::idle}});
  // The release in the middle matters: it makes the second press a new one, which cancels the
  // preparation.
  play("toggle, pressed again while preparing",
       {{Step::down, kToggle, kStart, Phase::preparing},
        {Step::up, kToggle, kNone, Phase::preparing},
        {Step::down, kToggle, kCancel, Phase::idle}});
  play("toggle, a whole dictation",
       {{Step::down, kToggle, kStart, Phase::preparing},
        {Step::up, kToggle, kNone, Phase::preparing},
        {Step::started, kToggle, true, Phase::recording},
        {Step::down, kToggle, kStop, Phase::processing},
        {Step::up, kToggle, kNone, Phase::processing}});
  // With no release between them, the second down counts as the same press still held. It must not
  // cancel, unlike the sequence with a release above.
  play("two presses without a release",
       {{Step::down, kToggle, kStart, Phase::preparing}, {Step::down, kToggle, kNone, Phase::preparing}});
  play("a release without a press", {{Step::up, kHold, kNone, Phase::idle}, {Step::up, kToggle, kNone, Phase::idle}});
  play("capture starting while idle", {{Step::started, kHold, false, Phase::idle}});
  // A late `started` is refused and must not bring the cancelled dictation back to life.
  play("capture starting after the start was cancelled",
       {{Step::down, kHold, kStart, Phase::preparing},
        {Step::up, kHold, kCancel, Phase::idle},
        {Step::started, kHold, false, Phase::idle}});
  // The toggle release leaves the hold recording running but lets go of the key. The press after
  // it is therefore a new one, and still has no effect in hold mode.
  play("hold, pressing while recording does nothing",
       {{Step::down, kHold, kStart, Phase::preparing},
        {Step::started, kHold, true, Phase::recording},
        {Step::up, kToggle, kNone, Phase::recording},
        {Step::down, kHold, kNone, Phase::recording}});
  // Both modes are mixed here, and a second `started` is refused as well; the way out of this
  // phase shown above is reset().
  play("processing ignores every key",
       {{Step::down, kToggle, kStart, Phase::preparing},
        {Step::up, kToggle, kNone, Phase::preparing},
        {Step::started, kToggle, true, Phase::recording},
        {Step::down, kToggle, kStop, Phase::processing},
        {Step::up, kHold, kNone, Phase::processing},
        {Step::down, kHold, kNone, Phase::processing},
        {Step::up, kToggle, kNone, Phase::processing},
        {Step::started, kToggle, false, Phase::processing}});
  // reset() returns to idle but does not forget that the key is down. The next down is thus still
  // the old press and starts nothing; after a release, a press starts again.
  play("reset while the key is held",
       {{Step::down, kToggle, kStart, Phase::preparing},
        {Step::reset, kToggle, 0, Phase::idle},
        {Step::down, kToggle, kNone, Phase::idle},
        {Step::up, kToggle, kNone, Phase::idle},
        {Step::down, kToggle, kStart, Phase::preparing}});
  // The mode passed with the release decides, not the one passed with the press, as when the
  // setting changes while the key is down.
  play("a hold release after a toggle press cancels",
       {{Step::down, kToggle, kStart, Phase::preparing}, {Step::up, kHold, kCancel, Phase::idle}});
}

TEST(DictationMode, ValuesAndStoredSettings) {
  EXPECT_EQ(DictationMode(kToggle).value(), "Press to start and stop");
  EXPECT_EQ(DictationMode(kHold).value(), "Hold while speaking");
  EXPECT_EQ(DictationMode::fromValue("Hold while speaking"), DictationMode(kHold));
  // fromValue() compares exactly, so a difference in case alone gives no mode.
  EXPECT_FALSE(DictationMode::fromValue("hold while speaking"));
  struct Case {
    std::optional<std::string_view> stored;
    DictationMode::Case mode;
  };
  // Unlike fromValue(), fromStoredValue() always gives a mode here: the Portuguese label still
  // means hold, while an absent, empty or unknown value falls back to toggle.
  for (const Case& c : {Case{std::nullopt, kToggle}, Case{"Segurar enquanto fala", kHold},
                        Case{"Hold while speaking", kHold}, Case{"Press to start and stop", kToggle},
                        Case{"hold", kToggle}, Case{"", kToggle}}) {
    EXPECT_EQ(DictationMode::fromStoredValue(c.stored), DictationMode(c.mode)) << c.stored.value_or("(absent)");
  }
}

// Segments lie end to end, one second each: three texts get 0 to 1, 1 to 2 and 2 to 3.
Recording dictated(std::vector<std::string> texts) {
  Recording recording = Recording::make("Dictation");
  double start = 0;
  for (std::string& text : texts) {
    recording.segments.push_back(TranscriptSegment::make(start, start + 1, "Me", std::move(text)));
    start += 1;
  }
  return recording;
}

// An error of another type passes through and fails the test. When nothing is thrown, the returned
// `empty` is just a filler; ADD_FAILURE has already failed the test, even if the caller expected
// `empty`.
DictationOutputError::Kind failureOf(const Recording& recording, std::optional<std::string_view> key) {
  try {
    DictationOutput::text(recording, key);
  } catch (const DictationOutputError& error) {
    return error.kind();
  }
  ADD_FAILURE() << "no error";
  return DictationOutputError::Kind::empty;
}

TEST(DictationOutput, JoinsTheTrimmedTexts) {
  // The blank text in the middle is left out before joining, so it adds no second space between
  // the words.
  EXPECT_EQ(DictationOutput::text(dictated({" Hello\n", "", "world.  "}), std::nullopt), "Hello world.");
  EXPECT_EQ(failureOf(dictated({" ", "\n\t"}), std::nullopt), DictationOutputError::Kind::empty);
  EXPECT_EQ(failureOf(dictated({}), std::nullopt), DictationOutputError::Kind::empty);
  EXPECT_STREQ(DictationOutputError(DictationOutputError::Kind::empty).what(),
               "No speech recognized. Your audio was preserved so you can retry.");
}

TEST(DictationOutput, UsesOnlyACurrentTranslationWithSegments) {
  Recording recording = dictated({"Olá", "mundo"});
  const auto missing = DictationOutputError::Kind::translationMissing;
  EXPECT_EQ(failureOf(recording, "en"), missing);  // no translations at all
  std::vector<TranscriptSegment> english{TranscriptSegment::make(0, 1, "Me", "Hello"),
                                         TranscriptSegment::make(1, 2, "Me", " world ")};
  recording.translations.emplace();
  // The artifact's own text differs from its segments on purpose: getting "Hello world" proves
  // that the segments are read.
  recording.translations->emplace("en", TextArtifact::make("ignored", recording.transcriptDigest(), "local", english));
  recording.translations->emplace("de", TextArtifact::make("Hallo Welt", recording.transcriptDigest(), "local"));
  EXPECT_EQ(DictationOutput::text(recording, "en"), "Hello world");
  EXPECT_EQ(failureOf(recording, "fr"), missing);
  EXPECT_EQ(failureOf(recording, "de"), missing);  // no segments
  EXPECT_EQ(DictationOutput::text(recording, std::nullopt), "Olá mundo");

  // The edit changes the transcript's digest, so the one stored with the English translation no
  // longer matches.
  recording.segments[1].text = "mundo!";  // the translation is now stale
  EXPECT_EQ(failureOf(recording, "en"), missing);
  EXPECT_STREQ(DictationOutputError(missing).what(),
               "The selected translation is not ready. Original text is saved in History.");
}

}  // namespace
}  // namespace tovrin::core
