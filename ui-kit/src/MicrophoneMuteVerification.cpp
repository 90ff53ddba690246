/*
 * Decides from one reading and the elapsed time whether a requested mute change is pending,
 * confirmed or failed; it stores nothing, so the caller repeats the check.
 */
#include "ui/MicrophoneMuteVerification.h"

#include <QCoreApplication>

namespace tovrin::ui {
namespace {

QString text(const char* source) { return QCoreApplication::translate("MicrophoneMuteVerification", source); }

}  // namespace

MicrophoneMuteVerification::Outcome MicrophoneMuteVerification::evaluate(
    std::optional<desktop::AudioDeviceID> currentDevice, std::optional<bool> muted, TimePoint now) const {
  using Kind = Outcome::Kind;
  if (!currentDevice || *currentDevice != device) {
    return {Kind::failed, text("Default microphone changed. Check its mute state.")};
  }
  if (!muted) return {Kind::failed, text("Could not verify microphone mute. Use your call app’s mute control.")};
  const double elapsed = std::chrono::duration<double>(now - startedAt).count();
  // A mismatch at 0.2 seconds is still pending, but at 0.4 it fails. A match is pending at 0.4 and
  // confirmed at 1.5.
  if (!(elapsed >= 0.3)) return {Kind::pending, {}};
  if (*muted == requested) return {elapsed >= 1.5 ? Kind::confirmed : Kind::pending, {}};
  return {Kind::failed,
          text("The microphone did not keep the requested mute state. Use your call app’s mute control.")};
}

}  // namespace tovrin::ui
