/*
 * Lays out a label and the appearance menu in one row, and translates a stored appearance value
 * into a colour scheme.
 */
#include "ui/AppearancePicker.h"

#include <QHBoxLayout>
#include <QLabel>

#include "ui/AppearanceMenu.h"

namespace tovrin::ui {

AppearancePicker::AppearancePicker(AppearanceSetting& appearance, QWidget* parent)
    : QWidget(parent), menu_(new AppearanceMenu(appearance, this)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* label = new QLabel(tr("Appearance"), this);
  label->setTextFormat(Qt::PlainText);
  label->setBuddy(menu_);
  layout->addWidget(label, 0, Qt::AlignVCenter);
  layout->addStretch(1);
  menu_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  layout->addWidget(menu_, 0, Qt::AlignVCenter);
}

std::optional<ColorScheme> AppearancePicker::colorScheme(const QString& appearance) {
  if (appearance == QLatin1String("light")) return ColorScheme::light;
  if (appearance == QLatin1String("dark")) return ColorScheme::dark;
  // Covers "system" and unknown values alike; AppearanceController then uses the desktop's
  // preference.
  return std::nullopt;
}

}  // namespace tovrin::ui
