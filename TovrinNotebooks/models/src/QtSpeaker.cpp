/*
 * Speaks text through Qt and lists the installed voices of all the engine's locales. The engine is
 * chosen once, at construction; if none starts, the pointer stays null and the methods do nothing
 * or return an empty list.
 */
#include "notebooks/QtSpeaker.h"

#include <QTextToSpeech>
#include <QVoice>

namespace tovrin::notebooks {

namespace {

std::unique_ptr<QTextToSpeech> startEngine() {
  auto speech = std::make_unique<QTextToSpeech>();
  if (speech->state() != QTextToSpeech::Error) return speech;
  // Second choice when the default engine reports an error; the failed one is replaced here.
  if (QTextToSpeech::availableEngines().contains("flite")) {
    speech = std::make_unique<QTextToSpeech>("flite");
    if (speech->state() != QTextToSpeech::Error) return speech;
  }
  return nullptr;
}

}  // namespace

QtSpeaker::QtSpeaker() : speech_(startEngine()) {}

QtSpeaker::~QtSpeaker() = default;

std::vector<Voice> QtSpeaker::voices() {
  std::vector<Voice> voices;
  if (!speech_) return voices;
  // Qt lists the voices of the current locale only, so each locale is
  // visited in turn; the engine's own locale is restored afterwards.
  const QLocale current = speech_->locale();
  for (const QLocale& locale : speech_->availableLocales()) {
    speech_->setLocale(locale);
    for (const QVoice& voice : speech_->availableVoices()) voices.push_back({voice.name(), voice.locale()});
  }
  speech_->setLocale(current);
  return voices;
}

void QtSpeaker::speak(const QString& text, const Voice& voice) {
  if (!speech_) return;
  // The locale has to be set before the search, since Qt offers only the voices of the current
  // locale.
  speech_->setLocale(voice.locale);
  for (const QVoice& candidate : speech_->availableVoices()) {
    // Voices are matched by name. If none matches, the text is still spoken, with whatever voice
    // is set after the locale change.
    if (candidate.name() == voice.name) {
      speech_->setVoice(candidate);
      break;
    }
  }
  speech_->say(text);
}

void QtSpeaker::stop() {
  if (speech_) speech_->stop(QTextToSpeech::BoundaryHint::Immediate);
}

}  // namespace tovrin::notebooks
