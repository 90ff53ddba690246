// Reading text aloud with an installed voice. NotebookModel chooses the voice;
// a Speaker lists the voices and speaks. The application's is QtSpeaker; tests
// use one that makes no sound.
//
// Every call is made on the main thread.
#pragma once

#include <vector>

#include <QLocale>
#include <QString>

namespace tovrin::notebooks {

struct Voice {
  QString name;
  QLocale locale;

  friend bool operator==(const Voice&, const Voice&) = default;
};

class Speaker {
 public:
  virtual ~Speaker() = default;

  // The installed voices, in the order the system lists them.
  virtual std::vector<Voice> voices() = 0;
  // Hands the whole text to `voice` at the default rate, pitch and volume and
  // returns while it speaks.
  virtual void speak(const QString& text, const Voice& voice) = 0;
  // Silences speech at once, not at the next word. Nothing happens when
  // nothing is being spoken.
  virtual void stop() = 0;
};

}  // namespace tovrin::notebooks
