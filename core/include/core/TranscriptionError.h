// The transcriber's own failures. what() is the sentence the user reads.
#pragma once

#include <exception>

namespace tovrin::core {

class TranscriptionError : public std::exception {
 public:
  enum class Kind {
    modelMissing,      // "Set up Parakeet in Local Engines before transcribing."
    applePermission,   // "Allow Speech Recognition in system settings to use Apple Speech."
    appleUnavailable,  // "On-device Portuguese is unavailable in Apple Speech on this computer. Use Parakeet."
    invalidAudio,      // "Could not read the audio. The original file was preserved."
    timeout,           // "Apple Speech timed out. Try again or use Parakeet."
  };

  explicit TranscriptionError(Kind kind) : kind_(kind) {}

  Kind kind() const { return kind_; }
  const char* what() const noexcept override;

  friend bool operator==(const TranscriptionError& a, const TranscriptionError& b) { return a.kind_ == b.kind_; }

 private:
  Kind kind_;
};

}  // namespace tovrin::core
