/*
 * Turns presses and releases of the dictation key into effects for the caller to carry out. The
 * phase goes from idle through preparing and recording to processing; recordingStarted reports
 * that preparation succeeded, and reset returns to idle. In hold mode the release ends a
 * dictation, in toggle mode the next press does.
 */
#include "core/DictationLifecycle.h"

namespace tovrin::core {

DictationEffect DictationLifecycle::handleKeyDown(DictationMode mode) {
  // A held key may report further presses; without this check a repeat would stop a toggle
  // recording at once.
  if (keyDown) return DictationEffect::none;
  keyDown = true;
  switch (phase) {
    case DictationPhase::idle:
      phase = DictationPhase::preparing;
      return DictationEffect::start;
    case DictationPhase::preparing:
      if (mode == DictationMode::hold) return DictationEffect::none;
      phase = DictationPhase::idle;
      return DictationEffect::cancelPreparation;
    case DictationPhase::recording:
      if (mode == DictationMode::hold) return DictationEffect::none;
      phase = DictationPhase::processing;
      return DictationEffect::stop;
    case DictationPhase::processing:
      return DictationEffect::none;
  }
  return DictationEffect::none;
}

DictationEffect DictationLifecycle::handleKeyUp(DictationMode mode) {
  if (!keyDown) return DictationEffect::none;
  keyDown = false;
  if (mode == DictationMode::toggle) return DictationEffect::none;
  switch (phase) {
    case DictationPhase::preparing:
      phase = DictationPhase::idle;
      return DictationEffect::cancelPreparation;
    case DictationPhase::recording:
      phase = DictationPhase::processing;
      return DictationEffect::stop;
    case DictationPhase::idle:
    case DictationPhase::processing:
      return DictationEffect::none;
  }
  return DictationEffect::none;
}

bool DictationLifecycle::recordingStarted() {
  // False tells the caller that the preparation was cancelled before recording began.
  if (phase != DictationPhase::preparing) return false;
  phase = DictationPhase::recording;
  return true;
}

// keyDown is kept, so a key still held must be released before it can start again.
void DictationLifecycle::reset() { phase = DictationPhase::idle; }

}  // namespace tovrin::core
