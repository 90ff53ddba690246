/*
 * Runs PulseAudioInputSystem against a private daemon, so the machine's own sound setup does not
 * affect the results. An id from defaultInputDevice() goes into the name and mute calls; the
 * daemon is then changed through pactl, stopped or paused, and the next reads show what the system
 * noticed. Failed reads are expected as nullopt and failed writes as false. One test has no
 * daemon, only a socket path where nothing exists.
 */
#include "desktop/PulseAudioInputSystem.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "PulseAudioServer.h"

namespace tovrin::desktop {
namespace {

using namespace std::chrono_literals;
using tovrin::testing::PulseAudioServer;

// The quiet period must outlast the read made right after a resume, yet stay well under the 10
// seconds eventually() polls: 3 s fits both.
PulseAudioInputSystem::Options optionsFor(const PulseAudioServer& server) {
  return {.server = server.address(), .answerTimeout = 500ms, .quietPeriod = 3s};
}

// Repeats `read` until it gives a value, for at most 10 seconds.
template <class Read>
auto eventually(Read read) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  auto value = read();
  // Tests whether the optional holds something, not what it holds: an inputMute of false ends the
  // loop, only nullopt repeats it. Past the deadline the last empty value is returned, so the
  // caller's check fails instead of hanging.
  while (!value && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
    value = read();
  }
  return value;
}

TEST(PulseAudioInputSystem, ReadsTheDefaultSourceItsNameAndItsMuteSwitch) {
  PulseAudioServer server;
  PulseAudioInputSystem system(optionsFor(server));

  const auto device = system.defaultInputDevice();
  ASSERT_TRUE(device.has_value());
  EXPECT_NE(*device, 0u);
  EXPECT_EQ(system.deviceName(*device), "Null Input");
  EXPECT_TRUE(system.hasInputMute(*device));
  // Compared with false rather than negated, since nullopt would also pass a plain falsity check.
  EXPECT_EQ(system.inputMute(*device), false);
  EXPECT_EQ(system.isInputMuteSettable(*device), true);
}

TEST(PulseAudioInputSystem, MutesAndUnmutesTheSourceOnTheServer) {
  PulseAudioServer server;
  PulseAudioInputSystem system(optionsFor(server));
  const auto device = system.defaultInputDevice();
  ASSERT_TRUE(device.has_value());

  ASSERT_TRUE(system.setInputMute(*device, true));
  // Asks through pactl, a separate client, so the mute is seen to have reached the daemon.
  EXPECT_EQ(server.sourceMuted(PulseAudioServer::kMicrophone), true);
  EXPECT_EQ(system.inputMute(*device), true);

  ASSERT_TRUE(system.setInputMute(*device, false));
  EXPECT_EQ(server.sourceMuted(PulseAudioServer::kMicrophone), false);
  EXPECT_EQ(system.inputMute(*device), false);
}

TEST(PulseAudioInputSystem, SeesAnotherProgramMuteTheSource) {
  PulseAudioServer server;
  PulseAudioInputSystem system(optionsFor(server));
  const auto device = system.defaultInputDevice();
  ASSERT_TRUE(device.has_value());

  // True means pactl exited with 0; its output may be empty.
  ASSERT_TRUE(server.pactl({"set-source-mute", PulseAudioServer::kMicrophone, "1"}));
  EXPECT_EQ(system.inputMute(*device), true);
}

TEST(PulseAudioInputSystem, ANewDefaultSourceIsAnotherDevice) {
  PulseAudioServer server;
  PulseAudioInputSystem system(optionsFor(server));
  const auto first = system.defaultInputDevice();
  ASSERT_TRUE(first.has_value());

  ASSERT_TRUE(server.switchDefaultTo("tovrin_headset"));
  const auto second = system.defaultInputDevice();
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(*second, *first);
  EXPECT_EQ(system.inputMute(*first), false) << "the old source is still there";

  // Unloading by module name removes each instance, so both null sources go, the second one
  // included.
  ASSERT_TRUE(server.pactl({"unload-module", "module-null-source"}));
  EXPECT_EQ(system.inputMute(*second), std::nullopt) << "a source that is gone reads as none";
  EXPECT_FALSE(system.hasInputMute(*second));
  EXPECT_FALSE(system.setInputMute(*second, true));
}

TEST(PulseAudioInputSystem, DeviceZeroIsNoDevice) {
  // The daemon is running, so the empty answers come from the id and not from a failed connection.
  PulseAudioServer server;
  PulseAudioInputSystem system(optionsFor(server));
  EXPECT_EQ(system.deviceName(0), std::nullopt);
  EXPECT_FALSE(system.hasInputMute(0));
  EXPECT_EQ(system.inputMute(0), std::nullopt);
  EXPECT_EQ(system.isInputMuteSettable(0), std::nullopt);
  EXPECT_FALSE(system.setInputMute(0, true));
}

TEST(PulseAudioInputSystem, WithoutAServerEveryReadIsNone) {
  tovrin::testing::TemporaryFolder folder;
  PulseAudioInputSystem system({.server = "unix:" + (folder / "no-server").string()});
  EXPECT_EQ(system.defaultInputDevice(), std::nullopt);
  EXPECT_EQ(system.deviceName(1), std::nullopt);
  EXPECT_FALSE(system.hasInputMute(1));
  EXPECT_EQ(system.inputMute(1), std::nullopt);
  EXPECT_FALSE(system.setInputMute(1, true));
}

TEST(PulseAudioInputSystem, AServerThatWentAwayReadsAsNoneAndIsFoundAgainWhenItReturns) {
  PulseAudioServer server;
  PulseAudioInputSystem system(optionsFor(server));
  ASSERT_TRUE(system.defaultInputDevice().has_value());

  server.stop();
  EXPECT_EQ(system.defaultInputDevice(), std::nullopt);
  // This read starts after one has already failed, unlike the first, which meets the lost
  // connection.
  EXPECT_EQ(system.defaultInputDevice(), std::nullopt);

  // The daemon returns on the same socket path, so the address given to the system still holds.
  server.start();
  EXPECT_TRUE(eventually([&] { return system.defaultInputDevice(); }).has_value());
}

TEST(PulseAudioInputSystem, AServerThatStopsAnsweringIsLeftAloneForTheQuietPeriod) {
  PulseAudioServer server;
  PulseAudioInputSystem system(optionsFor(server));
  const auto device = system.defaultInputDevice();
  ASSERT_TRUE(device.has_value());

  // A paused daemon keeps its sockets open, so the read ends by the 500 ms timeout, not by a
  // closed connection.
  server.pause();
  EXPECT_EQ(system.inputMute(*device), std::nullopt);
  server.resume();
  EXPECT_EQ(system.inputMute(*device), std::nullopt) << "within the quiet period";

  EXPECT_EQ(eventually([&] { return system.inputMute(*device); }), false);
}

TEST(PulseAudioInputSystem, AServerThatNeverAnswersTheConnectionFailsInBoundedTime) {
  PulseAudioServer server;
  // Paused before the system exists, so even the connection handshake gets no answer.
  server.pause();
  PulseAudioInputSystem system(optionsFor(server));
  EXPECT_EQ(system.defaultInputDevice(), std::nullopt);
  EXPECT_FALSE(system.setInputMute(1, true));
}

}  // namespace
}  // namespace tovrin::desktop
