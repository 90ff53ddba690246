// "Appearance" with its pop-up menu, for settings screens; and the mapping
// from an appearance value to a colour scheme.
#pragma once

#include <optional>

#include <QString>
#include <QWidget>

namespace tovrin::ui {

class AppearanceSetting;
class AppearanceMenu;

enum class ColorScheme { light, dark };

class AppearancePicker : public QWidget {
  Q_OBJECT

 public:
  explicit AppearancePicker(AppearanceSetting& appearance, QWidget* parent = nullptr);

  AppearanceMenu* menu() const { return menu_; }

  // "light" and "dark" give their scheme; anything else (including
  // "system") gives none: the system's own.
  static std::optional<ColorScheme> colorScheme(const QString& appearance);

 private:
  AppearanceMenu* menu_;
};

}  // namespace tovrin::ui
