/*
 * Makes labels that show text literally, and copies text to the clipboard without formatting.
 */
#include "notebookswidgets/PlainText.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>

namespace tovrin::notebooks {

QLabel* plainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  // Left to itself, QLabel guesses whether a text is rich; with this set, HTML tags in a note or
  // source appear as typed.
  label->setTextFormat(Qt::PlainText);
  label->setOpenExternalLinks(false);
  label->setWordWrap(true);
  label->setText(text);
  return label;
}

QLabel* selectableLabel(const QString& text, QWidget* parent) {
  QLabel* label = plainLabel(text, parent);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  return label;
}

void copyPlainText(const QString& text) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  clipboard->setText(text);
}

}  // namespace tovrin::notebooks
