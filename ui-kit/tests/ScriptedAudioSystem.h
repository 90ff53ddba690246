// An audio system whose answers a test sets: devices with a name, a mute
// switch and its state, a default device (optionally a queue of answers for
// the next reads of it), and what a device reads after a write, as a
// function of the time since the write on the test's own clock.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/AudioInputSystem.h"

namespace tovrin::testing {

class ScriptedAudioSystem : public desktop::AudioInputSystem {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  struct Device {
    std::optional<std::string> name = "USB microphone";
    bool hasMute = true;
    std::optional<bool> muted = false;
    std::optional<bool> settable = true;
    bool acceptsWrites = true;
    // What the switch reads `seconds` after the last write; by default the
    // state written.
    std::function<std::optional<bool>(double seconds)> afterWrite{};
  };

  explicit ScriptedAudioSystem(std::function<TimePoint()> clock) : clock_(std::move(clock)) {}

  std::map<desktop::AudioDeviceID, Device> devices{{7, Device{}}};
  std::optional<desktop::AudioDeviceID> defaultDevice = 7;
  std::deque<std::optional<desktop::AudioDeviceID>> nextDefaultAnswers;

  int defaultReads = 0;
  int muteReads = 0;
  std::vector<std::pair<desktop::AudioDeviceID, bool>> writes;

  std::optional<desktop::AudioDeviceID> defaultInputDevice() override {
    ++defaultReads;
    if (!nextDefaultAnswers.empty()) {
      const auto answer = nextDefaultAnswers.front();
      nextDefaultAnswers.pop_front();
      return answer;
    }
    return defaultDevice;
  }
  std::optional<std::string> deviceName(desktop::AudioDeviceID id) override {
    const auto found = devices.find(id);
    return found == devices.end() ? std::nullopt : found->second.name;
  }
  bool hasInputMute(desktop::AudioDeviceID id) override {
    const auto found = devices.find(id);
    return found != devices.end() && found->second.hasMute;
  }
  std::optional<bool> inputMute(desktop::AudioDeviceID id) override {
    ++muteReads;
    const auto found = devices.find(id);
    if (found == devices.end()) return std::nullopt;
    const Device& device = found->second;
    if (lastWrite_ && device.afterWrite) {
      return device.afterWrite(std::chrono::duration<double>(clock_() - *lastWrite_).count());
    }
    return device.muted;
  }
  std::optional<bool> isInputMuteSettable(desktop::AudioDeviceID id) override {
    const auto found = devices.find(id);
    return found == devices.end() ? std::nullopt : found->second.settable;
  }
  bool setInputMute(desktop::AudioDeviceID id, bool muted) override {
    const auto found = devices.find(id);
    if (found == devices.end() || !found->second.acceptsWrites) return false;
    writes.emplace_back(id, muted);
    found->second.muted = muted;
    lastWrite_ = clock_();
    return true;
  }

 private:
  std::function<TimePoint()> clock_;
  std::optional<TimePoint> lastWrite_;
};

}  // namespace tovrin::testing
