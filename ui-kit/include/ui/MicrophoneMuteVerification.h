// One requested change of the default microphone's mute switch, and the rule
// that decides from later readings whether the device kept it. Some devices,
// and some programs that manage the microphone, undo a change a moment after
// it was made, so a change counts only once it has held for 1.5 seconds.
//
// Times are on the monotonic clock, so a change of the wall clock during a
// confirmation neither confirms nor fails it early.
#pragma once

#include <chrono>
#include <optional>

#include <QString>

#include "desktop/AudioInputSystem.h"

namespace tovrin::ui {

struct MicrophoneMuteVerification {
  using TimePoint = std::chrono::steady_clock::time_point;

  struct Outcome {
    enum class Kind { pending, confirmed, failed };
    Kind kind;
    QString message;  // why it failed; empty otherwise

    friend bool operator==(const Outcome&, const Outcome&) = default;
  };

  desktop::AudioDeviceID device = 0;  // whose switch was written
  bool requested = false;             // the state written: true = muted
  TimePoint startedAt;                // when the write succeeded

  // In this order: the default device is gone or another one: failed; the
  // switch could not be read: failed; read sooner than 0.3 s after the
  // write: pending, whatever it says; the requested state: confirmed from
  // 1.5 s on, pending before; the other state: failed.
  Outcome evaluate(std::optional<desktop::AudioDeviceID> currentDevice, std::optional<bool> muted,
                   TimePoint now) const;
};

}  // namespace tovrin::ui
