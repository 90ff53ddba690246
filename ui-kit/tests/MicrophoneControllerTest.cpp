/*
 * Checks the microphone controller and its confirmation rules without real audio hardware.
 * Evaluation of a pending change is tested first as a pure function of device, mute state and
 * time. The controller then runs over a ScriptedAudioSystem, first on a clock that the test moves
 * by hand with explicit refresh calls, later on the real clock with its timers. A switch reads the
 * device, writes the new state and stays in confirmation while later refreshes compare readings
 * with the request. After a failure the error is kept in lastActionError, while the status goes on
 * showing the device.
 */
#include "ui/MicrophoneController.h"

#include <gtest/gtest.h>

#include "ScriptedAudioSystem.h"
#include "UiTestSupport.h"

namespace tovrin::ui {
namespace {

using namespace std::chrono_literals;
using tovrin::testing::ScriptedAudioSystem;
using Kind = MicrophoneMuteVerification::Outcome::Kind;
using TimePoint = std::chrono::steady_clock::time_point;

const QString kNotKept =
    QString::fromUtf8("The microphone did not keep the requested mute state. Use your call app’s mute control.");
const QString kNotVerified = QString::fromUtf8("Could not verify microphone mute. Use your call app’s mute control.");
const QString kChanged = "Default microphone changed. Check its mute state.";

// The order of the rules decides the outcome. A different default device fails first, then an
// unreadable state, both at any time. Only after that does time count: a wrong state is tolerated
// before 0.3 s and fails from 0.3 s on, and the requested state is confirmed from 1.5 s on. So
// device 8 fails at 100 ms, while device 7 in its old state is still pending at 200 ms and fails
// at 300 ms.
TEST(MicrophoneMuteVerification, EvaluatesItsRulesInOrder) {
  const TimePoint start{std::chrono::seconds(100)};
  // Device 7 was asked to become muted at the 100 second mark. Starting away from zero leaves room
  // for the row at -50 ms, a reading older than the write.
  const MicrophoneMuteVerification verification{7, true, start};
  const struct {
    const char* name;
    std::optional<desktop::AudioDeviceID> device;
    std::optional<bool> muted;
    std::chrono::milliseconds after;
    MicrophoneMuteVerification::Outcome outcome;
  } cases[] = {
      {"no default device", std::nullopt, true, 2000ms, {Kind::failed, kChanged}},
      {"another default device", 8, true, 2000ms, {Kind::failed, kChanged}},
      {"another device even before 0.3 s", 8, true, 100ms, {Kind::failed, kChanged}},
      {"unreadable", 7, std::nullopt, 2000ms, {Kind::failed, kNotVerified}},
      {"unreadable even before 0.3 s", 7, std::nullopt, 100ms, {Kind::failed, kNotVerified}},
      {"old state at 0.2 s is not judged", 7, false, 200ms, {Kind::pending, {}}},
      {"requested state at 0.2 s", 7, true, 200ms, {Kind::pending, {}}},
      {"a reading from before the write", 7, false, -50ms, {Kind::pending, {}}},
      {"old state at 0.3 s", 7, false, 300ms, {Kind::failed, kNotKept}},
      {"requested state at 0.3 s", 7, true, 300ms, {Kind::pending, {}}},
      {"requested state at 1.499 s", 7, true, 1499ms, {Kind::pending, {}}},
      {"requested state at 1.5 s", 7, true, 1500ms, {Kind::confirmed, {}}},
      {"old state at 1.5 s", 7, false, 1500ms, {Kind::failed, kNotKept}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verification.evaluate(c.device, c.muted, start + c.after), c.outcome) << c.name;
  }
}

// The controller over a scripted device, on a clock the test moves. The test
// calls refresh() itself and runs no event loop, so no timer interferes.
class MicrophoneControllerTest : public ::testing::Test {
 protected:
  MicrophoneControllerTest() { tovrin::testing::application(); }

  // Device 7 is the scripted system's default microphone. The at call throws if a script has
  // removed it, instead of silently adding an empty device.
  ScriptedAudioSystem::Device& device() { return audio->devices.at(7); }
  // Sets the clock to an offset from the fixed start and doesn't advance it: at(200ms) followed by
  // at(400ms) gives 400 ms, not 600 ms.
  void at(std::chrono::milliseconds sinceStart) { now = TimePoint{std::chrono::seconds(100)} + sinceStart; }

  // Declared first because the audio system and the controller both read it through their clock
  // lambdas. It has to be constructed before them and outlive them.
  TimePoint now{std::chrono::seconds(100)};
  std::shared_ptr<ScriptedAudioSystem> audio = std::make_shared<ScriptedAudioSystem>([this] { return now; });
  MicrophoneController controller{audio, [this] { return now; }};
};

// Construction shows placeholder values and leaves the device alone until the first refresh or
// start. A device ID of 0 stands for no device.
TEST_F(MicrophoneControllerTest, StartsCheckingWithoutReadingAnything) {
  EXPECT_EQ(controller.status(), QString::fromUtf8("Checking default microphone…"));
  EXPECT_EQ(controller.deviceName(), "Default microphone");
  EXPECT_EQ(controller.isMuted(), std::nullopt);
  EXPECT_FALSE(controller.canToggle());
  EXPECT_EQ(controller.lastActionError(), std::nullopt);
  EXPECT_EQ(controller.deviceID(), 0u);
  EXPECT_EQ(audio->defaultReads, 0);
}

// A refresh reads the default device once before and once after the other values. With the answers
// 7 and 8 the readings may belong to either device, so they are dropped: no mute state, no device
// ID and a checking status. A device that can't be set still shows its mute state, but it can't be
// toggled. If settability is unknown, it counts as not settable.
TEST_F(MicrophoneControllerTest, ARefreshShowsWhatTheDeviceAllows) {
  const struct {
    const char* name;
    std::function<void(ScriptedAudioSystem&)> script;
    QString status;
    QString deviceName;
    std::optional<bool> muted;
    bool canToggle;
    desktop::AudioDeviceID deviceID;
  } cases[] = {
      {"unmuted", [](ScriptedAudioSystem&) {}, "Default microphone unmuted", "USB microphone", false, true, 7},
      {"muted", [](ScriptedAudioSystem& a) { a.devices.at(7).muted = true; }, "Default microphone muted",
       "USB microphone", true, true, 7},
      {"no name", [](ScriptedAudioSystem& a) { a.devices.at(7).name.reset(); }, "Default microphone unmuted",
       "Default microphone", false, true, 7},
      {"no default device", [](ScriptedAudioSystem& a) { a.defaultDevice.reset(); },
       "Default microphone unavailable", "No default microphone", std::nullopt, false, 0},
      {"no mute switch", [](ScriptedAudioSystem& a) { a.devices.at(7).hasMute = false; },
       "This microphone does not support device mute", "USB microphone", std::nullopt, false, 7},
      {"mute unreadable", [](ScriptedAudioSystem& a) { a.devices.at(7).muted.reset(); },
       "Could not read microphone mute state", "USB microphone", std::nullopt, false, 7},
      {"not settable", [](ScriptedAudioSystem& a) { a.devices.at(7).settable = false; },
       "Microphone mute cannot be controlled on this device", "USB microphone", false, false, 7},
      {"settability unknown", [](ScriptedAudioSystem& a) { a.devices.at(7).settable.reset(); },
       "Microphone mute cannot be controlled on this device", "USB microphone", false, false, 7},
      {"default changed while reading",
       [](ScriptedAudioSystem& a) { a.nextDefaultAnswers = {7, 8}; }, QString::fromUtf8("Checking the new microphone…"),
       "Default microphone changed", std::nullopt, false, 0},
      {"default gone while reading",
       [](ScriptedAudioSystem& a) { a.nextDefaultAnswers = {7, std::nullopt}; },
       QString::fromUtf8("Checking the new microphone…"), "Default microphone changed", std::nullopt, false, 0},
  };
  for (const auto& c : cases) {
    // Each row gets its own audio system and controller, so a script can't affect the rows after
    // it.
    auto scripted = std::make_shared<ScriptedAudioSystem>([this] { return now; });
    c.script(*scripted);
    MicrophoneController fresh(scripted, [this] { return now; });
    fresh.refresh();
    EXPECT_EQ(fresh.status(), c.status) << c.name;
    EXPECT_EQ(fresh.deviceName(), c.deviceName) << c.name;
    EXPECT_EQ(fresh.isMuted(), c.muted) << c.name;
    EXPECT_EQ(fresh.canToggle(), c.canToggle) << c.name;
    EXPECT_EQ(fresh.deviceID(), c.deviceID) << c.name;
    // These are readings and not actions, so even an unavailable device leaves the action error
    // empty.
    EXPECT_EQ(fresh.lastActionError(), std::nullopt) << c.name;
  }
}

TEST_F(MicrophoneControllerTest, AChangeThatHoldsIsConfirmedFromOneAndAHalfSeconds) {
  controller.refresh();
  ASSERT_TRUE(controller.toggleMute());
  ASSERT_EQ(audio->writes.size(), 1u);
  EXPECT_EQ(audio->writes[0], std::make_pair(desktop::AudioDeviceID{7}, true));
  // All four readings already show the requested state, but they fall before 1.5 s. Until then the
  // mute state is withheld and a second switch is not offered.
  for (auto after : {0ms, 200ms, 800ms, 1400ms}) {
    at(after);
    controller.refresh();
    EXPECT_EQ(controller.status(), QString::fromUtf8("Confirming microphone change…")) << after.count();
    EXPECT_EQ(controller.isMuted(), std::nullopt);
    EXPECT_FALSE(controller.canToggle());
  }
  at(1500ms);
  controller.refresh();
  EXPECT_EQ(controller.status(), "Default microphone muted");
  EXPECT_EQ(controller.isMuted(), true);
  EXPECT_TRUE(controller.canToggle());
  EXPECT_EQ(controller.lastActionError(), std::nullopt);

  ASSERT_TRUE(controller.toggleMute());
  EXPECT_EQ(audio->writes.back(), std::make_pair(desktop::AudioDeviceID{7}, false));
  // The second switch was made at 1.5 s, so its confirmation is due at 1.5 + 1.5 = 3 s, measured
  // from its own start and not from the first one.
  at(3000ms);
  controller.refresh();
  EXPECT_EQ(controller.status(), "Default microphone unmuted");
}

TEST_F(MicrophoneControllerTest, AChangeUndoneAfterAMomentFails) {
  // The scripted device answers according to the seconds since the write. At 0.2 s it is muted and
  // the change is pending; at 0.4 s it is unmuted, past the 0.3 s limit, and the change fails.
  device().afterWrite = [](double seconds) { return seconds < 0.3; };  // muted at first, then unmuted again
  controller.refresh();
  ASSERT_TRUE(controller.toggleMute());
  at(200ms);
  controller.refresh();
  EXPECT_EQ(controller.status(), QString::fromUtf8("Confirming microphone change…"));
  at(400ms);
  controller.refresh();
  EXPECT_EQ(controller.lastActionError(), kNotKept);
  // The failure ends the confirmation, so the status shows the device as it was read while the
  // reason stays in lastActionError.
  EXPECT_EQ(controller.status(), "Default microphone unmuted");
  EXPECT_EQ(controller.isMuted(), false);
  EXPECT_TRUE(controller.canToggle()) << "the user may switch again";
}

TEST_F(MicrophoneControllerTest, AnEarlyReadingOfTheOldStateIsNotJudged) {
  // The device still reports the old state at 0.2 s, within the tolerated 0.3 s, and the new one
  // from 0.4 s. No refresh falls in between, where the old state would already count as a failure.
  device().afterWrite = [](double seconds) { return seconds >= 0.4; };
  controller.refresh();
  ASSERT_TRUE(controller.toggleMute());
  for (auto after : {200ms, 400ms, 1400ms}) {
    at(after);
    controller.refresh();
    EXPECT_EQ(controller.status(), QString::fromUtf8("Confirming microphone change…")) << after.count();
  }
  at(1600ms);
  controller.refresh();
  EXPECT_EQ(controller.status(), "Default microphone muted");
  EXPECT_EQ(controller.lastActionError(), std::nullopt);
}

TEST_F(MicrophoneControllerTest, ConfirmationFailuresAreReportedAndTheDeviceReadAgain) {
  const struct {
    const char* name;
    std::function<void(ScriptedAudioSystem&)> script;
    QString error;
    QString status;
  } cases[] = {
      {"another default microphone",
       [](ScriptedAudioSystem& a) {
         // The new device keeps the default mute state, which is unmuted. The expected status
         // therefore describes the headset and not the requested change.
         a.devices[8] = ScriptedAudioSystem::Device{.name = "Headset"};
         a.defaultDevice = 8;
       },
       kChanged, "Default microphone unmuted"},
      {"no default microphone", [](ScriptedAudioSystem& a) { a.defaultDevice.reset(); }, kChanged,
       "Default microphone unavailable"},
      {"switch unreadable",
       [](ScriptedAudioSystem& a) { a.devices.at(7).afterWrite = [](double) { return std::nullopt; }; },
       kNotVerified, "Could not read microphone mute state"},
  };
  for (const auto& c : cases) {
    auto scripted = std::make_shared<ScriptedAudioSystem>([this] { return now; });
    MicrophoneController fresh(scripted, [this] { return now; });
    // The previous row left the clock at 200 ms. Without going back, the later at(200ms) would put
    // the refresh at the very moment of the switch.
    at(0ms);
    fresh.refresh();
    ASSERT_TRUE(fresh.toggleMute()) << c.name;
    // The script runs after the switch was accepted, so it disturbs the confirmation and not the
    // start of the change.
    c.script(*scripted);
    at(200ms);
    fresh.refresh();
    EXPECT_EQ(fresh.lastActionError(), c.error) << c.name;
    EXPECT_EQ(fresh.status(), c.status) << c.name;
  }
}

TEST_F(MicrophoneControllerTest, ASwitchDuringConfirmationIsRefusedAndChangesNothing) {
  controller.refresh();
  ASSERT_TRUE(controller.toggleMute());
  // Comparing the read count shows that the refusal comes before any access to the device. The
  // attempt must also leave the running confirmation and its status as they were, and it sets no
  // error.
  const int reads = audio->defaultReads;
  EXPECT_FALSE(controller.toggleMute());
  EXPECT_EQ(audio->writes.size(), 1u);
  EXPECT_EQ(audio->defaultReads, reads);
  EXPECT_EQ(controller.lastActionError(), std::nullopt);
  EXPECT_EQ(controller.status(), QString::fromUtf8("Confirming microphone change…"));
}

// No refresh precedes the switch, so toggleMute has to read the device itself. With the answers 7,
// 7 and 8, the first two satisfy that reading and the third comes from one more check just before
// the write. It finds another device, so nothing is written to either.
TEST_F(MicrophoneControllerTest, ASwitchThatCannotStartSaysWhy) {
  const struct {
    const char* name;
    std::function<void(ScriptedAudioSystem&)> script;
    QString error;
  } cases[] = {
      {"no mute switch", [](ScriptedAudioSystem& a) { a.devices.at(7).hasMute = false; },
       "This microphone does not support device mute"},
      {"not settable", [](ScriptedAudioSystem& a) { a.devices.at(7).settable = false; },
       "Microphone mute cannot be controlled on this device"},
      {"no default microphone", [](ScriptedAudioSystem& a) { a.defaultDevice.reset(); },
       "Default microphone unavailable"},
      {"write refused", [](ScriptedAudioSystem& a) { a.devices.at(7).acceptsWrites = false; },
       "Could not change microphone mute"},
      {"default changed just before the write", [](ScriptedAudioSystem& a) { a.nextDefaultAnswers = {7, 7, 8}; },
       "Default microphone changed. Try again."},
  };
  for (const auto& c : cases) {
    auto scripted = std::make_shared<ScriptedAudioSystem>([this] { return now; });
    c.script(*scripted);
    MicrophoneController fresh(scripted, [this] { return now; });
    EXPECT_FALSE(fresh.toggleMute()) << c.name;
    EXPECT_TRUE(scripted->writes.empty()) << c.name;
    EXPECT_EQ(fresh.lastActionError(), c.error) << c.name;
    // Right after a failed start the status repeats the error. A later refresh replaces the status
    // with the state of the device.
    EXPECT_EQ(fresh.status(), c.error) << c.name;
  }
}

TEST_F(MicrophoneControllerTest, ARefreshKeepsTheLastErrorAndTheNextSwitchClearsIt) {
  device().acceptsWrites = false;
  EXPECT_FALSE(controller.toggleMute());
  // The refresh restores the normal status but must not wipe the error, or regular polling would
  // remove it before the user could read it. The next switch that starts clears it.
  controller.refresh();
  EXPECT_EQ(controller.status(), "Default microphone unmuted");
  EXPECT_EQ(controller.lastActionError(), "Could not change microphone mute");

  device().acceptsWrites = true;
  EXPECT_TRUE(controller.toggleMute());
  EXPECT_EQ(controller.lastActionError(), std::nullopt);
}

TEST_F(MicrophoneControllerTest, StopEndsAConfirmationAndShowsTheDevice) {
  controller.refresh();
  ASSERT_TRUE(controller.toggleMute());
  // The clock hasn't moved since the switch, so the change can't have been confirmed by time. stop
  // drops the confirmation and shows the state the device reports at that moment.
  controller.stop();
  EXPECT_EQ(controller.status(), "Default microphone muted");
  EXPECT_TRUE(controller.canToggle());
  EXPECT_TRUE(controller.toggleMute()) << "no confirmation is pending any more";
}

TEST_F(MicrophoneControllerTest, ChangedIsEmittedOnlyWhenAPublishedValueChanges) {
  int changes = 0;
  QObject::connect(&controller, &MicrophoneController::changed, [&changes] { ++changes; });
  controller.refresh();
  // The first refresh replaces several values at once, among them the status, the device name and
  // the mute state, but emits a single signal. The second finds the same values and emits none.
  EXPECT_EQ(changes, 1);
  controller.refresh();
  EXPECT_EQ(changes, 1);
  device().muted = true;
  controller.refresh();
  EXPECT_EQ(changes, 2);
}

// The tasks, on the real clock and the running event loop.
class MicrophoneControllerTasksTest : public ::testing::Test {
 protected:
  // No controller is created here, because the tests differ in the clock they pass and in when
  // they destroy it.
  MicrophoneControllerTasksTest() { tovrin::testing::application(); }

  // Keeps the event loop running for the given time, so that timers fire. A plain sleep would
  // block them, and tests that expect no more reads would pass for the wrong reason.
  static void runEventsFor(std::chrono::milliseconds duration) {
    const auto until = std::chrono::steady_clock::now() + duration;
    tovrin::testing::processUntil([until] { return std::chrono::steady_clock::now() >= until; });
  }

  std::shared_ptr<ScriptedAudioSystem> audio =
      std::make_shared<ScriptedAudioSystem>([] { return std::chrono::steady_clock::now(); });
};

TEST_F(MicrophoneControllerTasksTest, StartTwiceReadsOnceAndPollsOnceASecond) {
  MicrophoneController controller(audio);
  controller.start();
  // The second call must change nothing. Had it refreshed again, the count below would be 4 and
  // not 2.
  controller.start();
  EXPECT_EQ(audio->defaultReads, 2) << "one refresh reads the default device twice";
  EXPECT_EQ(controller.status(), "Default microphone unmuted");

  // The test changes the device behind the controller's back and doesn't refresh, so only the
  // polling can pick this up.
  audio->devices.at(7).muted = true;
  ASSERT_TRUE(tovrin::testing::processUntil([&] { return controller.isMuted() == true; }));
  // Each refresh reads the default device twice. A limit of 6 reads allows three refreshes in the
  // 2.5 s, one more than the usual two to absorb timing, whereas two tasks would make at least
  // four refreshes, or 8 reads.
  const int reads = audio->defaultReads;
  runEventsFor(2500ms);
  // One task refreshes about twice in 2.5 s; a second task would double that.
  EXPECT_LE(audio->defaultReads - reads, 6);

  controller.stop();
  // Counted after stop has returned, so that a final reading by stop itself is not held against
  // it. The 1.5 s wait is longer than one polling interval.
  const int stopped = audio->defaultReads;
  runEventsFor(1500ms);
  EXPECT_EQ(audio->defaultReads, stopped);
}

// start is not called, so there is no polling. The switch has to bring its own timer to finish the
// confirmation.
TEST_F(MicrophoneControllerTasksTest, TheVerificationTaskConfirmsWithoutPolling) {
  MicrophoneController controller(audio);
  controller.refresh();
  // Taken before the switch, so the measured time can't come out shorter than the controller's own
  // and the 1.5 s limit holds reliably.
  const auto switched = std::chrono::steady_clock::now();
  ASSERT_TRUE(controller.toggleMute());
  ASSERT_TRUE(tovrin::testing::processUntil([&] { return controller.status() == "Default microphone muted"; }));
  EXPECT_GE(std::chrono::steady_clock::now() - switched, 1500ms);
  EXPECT_EQ(controller.lastActionError(), std::nullopt);
}

TEST_F(MicrophoneControllerTasksTest, TheVerificationTaskChecksEightTimesThenLeavesItToPolling) {
  // With the clock standing still, each check finds the change 0 s old and leaves it pending. This
  // shows how often the task tries before it gives up.
  const auto frozen = std::chrono::steady_clock::now();
  MicrophoneController controller(audio, [frozen] { return frozen; });  // never 1.5 s after the switch
  controller.refresh();
  ASSERT_TRUE(controller.toggleMute());
  // Read after toggleMute, so its own readings are left out and each later increase is one check
  // by the task.
  const int before = audio->muteReads;
  ASSERT_TRUE(tovrin::testing::processUntil([&] { return audio->muteReads - before >= 8; }));
  // Once the eighth check is done, more time passes to show that no ninth follows. The change
  // stays unconfirmed, and the status still says so.
  runEventsFor(600ms);
  EXPECT_EQ(audio->muteReads - before, 8);
  EXPECT_EQ(controller.status(), QString::fromUtf8("Confirming microphone change…"));
}

TEST_F(MicrophoneControllerTasksTest, ReleasingTheControllerEndsItsTasks) {
  auto controller = std::make_unique<MicrophoneController>(audio);
  controller->start();
  // Polling and verification are both active when the controller is destroyed, so the test covers
  // both timers.
  ASSERT_TRUE(controller->toggleMute());
  controller.reset();
  // The test holds its own share of the audio system, so the counter can still be read after the
  // controller is gone. Waiting 1.2 s covers a full polling interval, in which a surviving task
  // would add reads.
  const int reads = audio->defaultReads;
  runEventsFor(1200ms);
  EXPECT_EQ(audio->defaultReads, reads);
}

}  // namespace
}  // namespace tovrin::ui
