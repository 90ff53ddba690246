/*
 * Gives the user-facing message for each kind of transcription error. The messages are string
 * literals, so nothing is allocated and the returned pointer stays valid after the error is gone.
 */
#include "core/TranscriptionError.h"

namespace tovrin::core {

const char* TranscriptionError::what() const noexcept {
  switch (kind_) {
    case Kind::modelMissing: return "Set up Parakeet in Local Engines before transcribing.";
    case Kind::applePermission: return "Allow Speech Recognition in system settings to use Apple Speech.";
    case Kind::appleUnavailable:
      return "On-device Portuguese is unavailable in Apple Speech on this computer. Use Parakeet.";
    case Kind::invalidAudio: return "Could not read the audio. The original file was preserved.";
    case Kind::timeout: return "Apple Speech timed out. Try again or use Parakeet.";
  }
  // Reached only if kind_ holds a value outside the cases above.
  return "";
}

}  // namespace tovrin::core
