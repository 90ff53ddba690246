// Gives the application the Fusion style and the product's light or dark
// palette chosen by the appearance setting, now and at every change of it.
// "system" follows the desktop's preference as it was when the controller
// was made.
#pragma once

#include <QObject>

namespace tovrin::ui {

class AppearanceSetting;

class AppearanceController : public QObject {
  Q_OBJECT

 public:
  AppearanceController(AppearanceSetting& appearance, bool systemPrefersDark, QObject* parent = nullptr);

  bool isDark() const { return dark_; }

  // The desktop prefers dark colours: a GTK_THEME naming a dark variant, or
  // else an application palette (from the platform theme, before this class
  // replaced it) whose window colour is dark.
  static bool systemPrefersDark();

 signals:
  void schemeChanged(bool dark);

 private:
  void apply();

  AppearanceSetting& appearance_;
  const bool systemDark_;
  bool dark_ = false;
};

}  // namespace tovrin::ui
