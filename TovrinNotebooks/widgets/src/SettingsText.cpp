/*
 * Builds the settings pages' text blocks on plainLabel(), so their text is never read as markup,
 * and a spinner from a progress bar.
 */
#include "SettingsText.h"

#include <QLabel>
#include <QProgressBar>

#include "notebookswidgets/PlainText.h"
#include "ui/Styling.h"

namespace tovrin::notebooks {

QLabel* headlineLabel(const QString& text, QWidget* parent) {
  QLabel* label = plainLabel(text, parent);
  label->setFont(ui::fontFor(ui::TextStyle::headline));
  return label;
}

QLabel* noteLabel(const QString& text, QWidget* parent) {
  QLabel* label = plainLabel(text, parent);
  label->setFont(ui::fontFor(ui::TextStyle::callout));
  ui::applySecondaryStyle(label);
  return label;
}

QWidget* spinner(QWidget* parent) {
  auto* indicator = new QProgressBar(parent);
  // With minimum and maximum equal, Qt shows a busy animation instead of a share of work done, so
  // callers have no value to update.
  indicator->setRange(0, 0);  // indeterminate
  indicator->setTextVisible(false);
  indicator->setFixedSize(48, 8);
  return indicator;
}

}  // namespace tovrin::notebooks
