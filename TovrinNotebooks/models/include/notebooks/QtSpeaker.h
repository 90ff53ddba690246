// Speaker on Qt TextToSpeech: the default speech engine, or flite when the
// default one cannot start (no speech-dispatcher running, for instance). With
// no working engine it lists no voice, so reading aloud reports that no voice
// is installed.
#pragma once

#include <memory>

#include "notebooks/Speaker.h"

class QTextToSpeech;

namespace tovrin::notebooks {

class QtSpeaker final : public Speaker {
 public:
  QtSpeaker();
  ~QtSpeaker() override;

  std::vector<Voice> voices() override;
  void speak(const QString& text, const Voice& voice) override;
  void stop() override;

 private:
  std::unique_ptr<QTextToSpeech> speech_;
};

}  // namespace tovrin::notebooks
