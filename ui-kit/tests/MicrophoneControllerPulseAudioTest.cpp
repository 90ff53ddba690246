// The controller against a real PulseAudio server that the test starts.
#include <gtest/gtest.h>

#include "PulseAudioServer.h"
#include "UiTestSupport.h"
#include "desktop/PulseAudioInputSystem.h"
#include "ui/MicrophoneController.h"

namespace tovrin::ui {
namespace {

using namespace std::chrono_literals;
using tovrin::testing::processUntil;
using tovrin::testing::PulseAudioServer;

// Each test gets its own server and a started controller. Changes are made from the server's side
// or by a second client, and the controller has to notice them through its own timers, so most
// checks wait in the event loop.
class MicrophoneControllerPulseAudioTest : public ::testing::Test {
 protected:
  MicrophoneControllerPulseAudioTest() {
    tovrin::testing::application();
    // start reads the device before it returns, which is why the first test can check the status
    // without waiting.
    controller.start();
  }

  bool showsStatus(const QString& status) {
    return processUntil([&] { return controller.status() == status; });
  }

  PulseAudioServer server;
  // Declared after the server because it needs the server's address. Being destroyed in reverse
  // order, the controller is also gone before the server it talks to.
  MicrophoneController controller{std::make_shared<desktop::PulseAudioInputSystem>(
      desktop::PulseAudioInputSystem::Options{.server = server.address()})};
};

TEST_F(MicrophoneControllerPulseAudioTest, MutesConfirmsAndUnmutesTheDefaultSource) {
  EXPECT_EQ(controller.status(), "Default microphone unmuted");
  EXPECT_EQ(controller.deviceName(), "Null Input");
  EXPECT_TRUE(controller.canToggle());

  ASSERT_TRUE(controller.toggleMute());
  // The server already reports the source as muted at this point, but the controller doesn't claim
  // it until the state has held through the confirmation.
  EXPECT_EQ(controller.status(), QString::fromUtf8("Confirming microphone change…"));
  EXPECT_EQ(server.sourceMuted(PulseAudioServer::kMicrophone), true);
  ASSERT_TRUE(showsStatus("Default microphone muted"));
  EXPECT_EQ(controller.isMuted(), true);
  EXPECT_EQ(controller.lastActionError(), std::nullopt);

  ASSERT_TRUE(controller.toggleMute());
  ASSERT_TRUE(showsStatus("Default microphone unmuted"));
  EXPECT_EQ(server.sourceMuted(PulseAudioServer::kMicrophone), false);
  EXPECT_EQ(controller.lastActionError(), std::nullopt);
}

TEST_F(MicrophoneControllerPulseAudioTest, ANewDefaultMicrophoneDuringConfirmationFailsIt) {
  const auto first = controller.deviceID();
  ASSERT_TRUE(controller.toggleMute());
  // The switch happens while the change to the first microphone is still being confirmed. The
  // controller must not carry the request over to the new device, nor undo it on the old one.
  ASSERT_TRUE(server.switchDefaultTo("tovrin_headset"));
  ASSERT_TRUE(processUntil([&] { return controller.lastActionError().has_value(); }));
  EXPECT_EQ(controller.lastActionError(), "Default microphone changed. Check its mute state.");
  EXPECT_EQ(controller.status(), "Default microphone unmuted") << "the new microphone, as read";
  EXPECT_NE(controller.deviceID(), first);
  EXPECT_EQ(server.sourceMuted(PulseAudioServer::kMicrophone), true) << "the old one keeps its change";
}

TEST_F(MicrophoneControllerPulseAudioTest, AChangeAnotherClientUndoesFails) {
  desktop::PulseAudioInputSystem otherClient({.server = server.address()});
  ASSERT_TRUE(otherClient.defaultInputDevice().has_value());  // connected before the switch
  ASSERT_TRUE(controller.toggleMute());
  // Undoes the mute on the same device, so the device check passes and the confirmation fails on
  // the state itself.
  ASSERT_TRUE(otherClient.setInputMute(controller.deviceID(), false));
  ASSERT_TRUE(processUntil([&] { return controller.lastActionError().has_value(); }));
  EXPECT_EQ(controller.lastActionError(),
            QString::fromUtf8("The microphone did not keep the requested mute state. Use your call app’s mute control."));
  EXPECT_EQ(controller.status(), "Default microphone unmuted");
}

TEST_F(MicrophoneControllerPulseAudioTest, ASoundServerThatGoesAwayOrStopsAnsweringShowsTheMicrophoneUnavailable) {
  // A paused server still exists but no longer answers. The test doesn't call refresh here, so the
  // controller's polling has to find out.
  server.pause();
  ASSERT_TRUE(showsStatus("Default microphone unavailable"));
  EXPECT_FALSE(controller.canToggle());
  EXPECT_FALSE(controller.toggleMute());
  EXPECT_EQ(controller.lastActionError(), "Default microphone unavailable");

  // With the server gone entirely, a direct refresh must return with the same unavailable status
  // instead of keeping old values.
  server.stop();
  controller.refresh();
  EXPECT_EQ(controller.status(), "Default microphone unavailable");
  EXPECT_EQ(controller.deviceName(), "No default microphone");
}

}  // namespace
}  // namespace tovrin::ui
