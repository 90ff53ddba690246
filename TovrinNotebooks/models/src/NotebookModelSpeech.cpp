// Reading aloud with a voice of the text's own language.
#include <QLocale>

#include "notebooks/NotebookModel.h"
#include "notebooks/Speaker.h"
#include "text/LanguageDetection.h"

namespace tovrin::notebooks {

void NotebookModel::readAloud(const QString& text) {
  speaker_->stop();
  // The language, not its code's spelling, is compared, so "pt" matches
  // Brazilian and European Portuguese voices alike.
  const std::string code = text::dominantLanguage(text.toStdString()).value_or("en");
  const QLocale::Language language = QLocale(QString::fromStdString(code)).language();
  if (language != QLocale::C && language != QLocale::AnyLanguage) {
    for (const Voice& voice : speaker_->voices()) {
      if (voice.locale.language() == language) {
        speaker_->speak(text, voice);
        return;
      }
    }
  }
  setError("No installed voice found for this language. Add a voice in system settings first.");
}

}  // namespace tovrin::notebooks
