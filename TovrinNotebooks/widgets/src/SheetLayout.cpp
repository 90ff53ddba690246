/*
 * Builds the common frame of a sheet in two steps: layOutSheet() starts the column with the
 * heading, the caller adds its fields, and addSheetButtons() closes it with the button row.
 */
#include "SheetLayout.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "notebookswidgets/Look.h"
#include "notebookswidgets/PlainText.h"
#include "ui/Styling.h"

namespace tovrin::notebooks {

QVBoxLayout* layOutSheet(QDialog* sheet, const QString& title, int width, int spacing) {
  sheet->setWindowTitle(title);
  sheet->setWindowModality(Qt::WindowModal);
  sheet->setFixedWidth(width);
  auto* column = new QVBoxLayout(sheet);
  column->setContentsMargins(28, 28, 28, 28);
  column->setSpacing(spacing);
  // Ties the dialog to the size its content asks for, so it follows when a field appears or goes,
  // and the user can't resize it.
  column->setSizeConstraint(QLayout::SetFixedSize);

  QLabel* heading = plainLabel(title, sheet);
  heading->setFont(sheetTitleFont());
  column->addWidget(heading);
  return column;
}

void addSheetButtons(QVBoxLayout* column, QPushButton* cancel, QPushButton* action) {
  for (QPushButton* button : {cancel, action}) {
    button->setAutoDefault(false);
    ui::withoutFocusEffect(button);
  }
  ui::applyProminentStyle(action);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(cancel);
  // Takes up the spare width, which pushes the two buttons to opposite edges.
  buttons->addStretch(1);
  buttons->addWidget(action);
  column->addLayout(buttons);
}

}  // namespace tovrin::notebooks
