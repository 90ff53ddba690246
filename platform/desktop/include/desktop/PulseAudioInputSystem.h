// AudioInputSystem over a PulseAudio server (PipeWire's PulseAudio server
// answers the same): the default source, its description and its mute switch.
// Every PulseAudio source can be muted (in software when its hardware has no
// switch), so every source that exists has a settable mute.
//
// A device identifier is the source's index plus one: PulseAudio numbers its
// first source 0 and never reuses an index while the server runs.
//
// libpulse runs on a thread of its own. Each call sends its requests and waits
// for the answers at most `answerTimeout`, on a monotonic clock. The
// connection is made on first use and again after the server went away; a
// server that is absent fails at once. A server that does not answer in time
// is dropped and left alone for `quietPeriod`, during which calls fail at
// once, so a stuck server costs the caller one bounded wait per period rather
// than one per call. Calls must not overlap: make them from one thread (the
// microphone control makes them from the main thread).
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "desktop/AudioInputSystem.h"

namespace tovrin::desktop {

class PulseConnection;

class PulseAudioInputSystem final : public AudioInputSystem {
 public:
  struct Options {
    // A PulseAudio server address ("unix:/run/user/1000/pulse/native"); empty
    // for libpulse's own choice (PULSE_SERVER, then the session's server).
    std::string server;
    std::chrono::milliseconds answerTimeout{500};
    std::chrono::milliseconds quietPeriod{5000};
  };

  PulseAudioInputSystem();
  explicit PulseAudioInputSystem(Options options);
  ~PulseAudioInputSystem() override;
  PulseAudioInputSystem(const PulseAudioInputSystem&) = delete;
  PulseAudioInputSystem& operator=(const PulseAudioInputSystem&) = delete;

  std::optional<AudioDeviceID> defaultInputDevice() override;
  std::optional<std::string> deviceName(AudioDeviceID device) override;
  bool hasInputMute(AudioDeviceID device) override;
  std::optional<bool> inputMute(AudioDeviceID device) override;
  std::optional<bool> isInputMuteSettable(AudioDeviceID device) override;
  bool setInputMute(AudioDeviceID device, bool muted) override;

 private:
  std::unique_ptr<PulseConnection> connection_;
};

}  // namespace tovrin::desktop
