// The appearance choice: the text setting "appearance" in the application's
// user defaults, "system", "light" or "dark". A missing value, or one that is
// not a text, reads as "system"; other texts are kept as stored and compared
// exactly ("Dark" is not "dark").
//
// Turns the store's change notification into the changed() signal, on this
// object's thread, whoever wrote the value.
#pragma once

#include <memory>

#include <QObject>
#include <QString>

#include "settings/UserDefaults.h"

namespace tovrin::ui {

class AppearanceSetting : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kKey = "appearance";

  explicit AppearanceSetting(std::shared_ptr<settings::UserDefaults> defaults, QObject* parent = nullptr);
  ~AppearanceSetting() override;

  QString value() const;
  // Writes the value (also "system": it is stored, not removed).
  void setValue(const QString& value);

 signals:
  void changed(const QString& value);

 private:
  std::shared_ptr<settings::UserDefaults> defaults_;
  settings::UserDefaults::ObservationId observation_;
};

}  // namespace tovrin::ui
