// Text from files, models and users reaches the screen and the clipboard as
// plain text only: labels never interpret markup or follow links, and the
// clipboard receives a plain string.
#pragma once

#include <QFont>
#include <QString>

class QLabel;
class QWidget;

namespace tovrin::notebooks {

// A word-wrapping label that shows `text` literally.
QLabel* plainLabel(const QString& text, QWidget* parent = nullptr);

// plainLabel() whose text the user can select and copy with the mouse or the
// keyboard.
QLabel* selectableLabel(const QString& text, QWidget* parent = nullptr);

// Empties the clipboard, then puts `text` on it as a plain string.
void copyPlainText(const QString& text);

}  // namespace tovrin::notebooks
