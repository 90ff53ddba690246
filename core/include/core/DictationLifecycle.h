// The state machine of one dictation key: key presses and releases, and the
// start of audio capture, turned into what the host must do. A dictation
// runs idle → preparing (after `start`) → recording (capture began) →
// processing (after `stop`) → idle again through reset(); a
// `cancelPreparation` goes straight back to idle. Events that do not fit
// the phase do nothing and return `none`.
#pragma once

#include "core/DictationMode.h"

namespace tovrin::core {

enum class DictationPhase { idle, preparing, recording, processing };

enum class DictationEffect {
  none,
  start,              // begin preparing to record
  stop,               // stop recording and process the audio
  cancelPreparation,  // abandon a start that has not begun recording
};

struct DictationLifecycle {
  DictationPhase phase = DictationPhase::idle;
  // Whether the key is held as far as the lifecycle knows: filters repeated
  // presses and releases that were never pressed.
  bool keyDown = false;

  // Each event uses the mode in force when it happens.
  DictationEffect handleKeyDown(DictationMode mode);
  DictationEffect handleKeyUp(DictationMode mode);

  // Capture really began: true when a start was awaited (preparing →
  // recording); false, changing nothing, in any other phase.
  bool recordingStarted();

  // Back to idle once processing finished or failed. `keyDown` stays, so a
  // key still held must be released once before it counts again.
  void reset();
};

}  // namespace tovrin::core
