// The system's default microphone as a mute control sees it: which input
// device is the default, its name, and its mute switch.
//
// Every call is synchronous and answers within a bounded time; anything that
// cannot be read reads as "none". Device identifiers are never 0, so that 0
// can stand for "no device", and an identifier is not given to another device
// while the process runs, so a changed identifier means a changed device.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tovrin::desktop {

using AudioDeviceID = std::uint32_t;

class AudioInputSystem {
 public:
  virtual ~AudioInputSystem() = default;

  // The default input device; none when there is none or it cannot be read.
  virtual std::optional<AudioDeviceID> defaultInputDevice() = 0;
  // The device's name for people; none when it cannot be read.
  virtual std::optional<std::string> deviceName(AudioDeviceID device) = 0;
  // Whether the device has an input mute switch at all.
  virtual bool hasInputMute(AudioDeviceID device) = 0;
  // The switch's state (true = muted); none when it cannot be read.
  virtual std::optional<bool> inputMute(AudioDeviceID device) = 0;
  // Whether the switch can be set; none when that cannot be asked.
  virtual std::optional<bool> isInputMuteSettable(AudioDeviceID device) = 0;
  // Sets the switch; true when the device accepted the new state.
  virtual bool setInputMute(AudioDeviceID device, bool muted) = 0;
};

}  // namespace tovrin::desktop
