/*
 * Turns the stored appearance choice into the application palette, at construction and after every
 * change of the setting.
 */
#include "ui/AppearanceController.h"

#include <cstdlib>

#include <QApplication>
#include <QStyleFactory>

#include "ui/AppTheme.h"
#include "ui/AppearancePicker.h"
#include "ui/AppearanceSetting.h"

namespace tovrin::ui {

AppearanceController::AppearanceController(AppearanceSetting& appearance, bool systemPrefersDark, QObject* parent)
    : QObject(parent), appearance_(appearance), systemDark_(systemPrefersDark) {
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  connect(&appearance_, &AppearanceSetting::changed, this, &AppearanceController::apply);
  apply();
}

// Call it before a controller exists: once apply() has run, the palette fallback reads the
// application's own colours instead of the desktop's.
bool AppearanceController::systemPrefersDark() {
  const QString gtkTheme = QString::fromLocal8Bit(std::getenv("GTK_THEME")).toLower();
  if (gtkTheme.endsWith(QLatin1String(":dark")) || gtkTheme.endsWith(QLatin1String("-dark"))) return true;
  return AppTheme::isDark(QGuiApplication::palette());
}

void AppearanceController::apply() {
  const auto scheme = AppearancePicker::colorScheme(appearance_.value());
  // The choice "system" gives no scheme and falls back to the desktop's preference taken at
  // construction.
  const bool dark = scheme ? *scheme == ColorScheme::dark : systemDark_;
  QApplication::setPalette(AppTheme::palette(dark));
  // The palette is already set here, so slots of schemeChanged see the new colours.
  if (dark != dark_) {
    dark_ = dark;
    emit schemeChanged(dark);
  }
}

}  // namespace tovrin::ui
