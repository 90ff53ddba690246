// The frame that the window's sheets for new things share: a window-modal
// dialog of fixed width, its title as a heading, the sheet's fields, and a
// row of "Cancel" at the left and the sheet's prominent action at the right.
#pragma once

class QDialog;
class QPushButton;
class QString;
class QVBoxLayout;

namespace tovrin::notebooks {

// Makes `sheet` window-modal, `width` wide and titled `title`, and returns
// its column, which starts with the title as a heading; the fields go below
// it, `spacing` apart, then addSheetButtons().
QVBoxLayout* layOutSheet(QDialog* sheet, const QString& title, int width, int spacing);

// Ends `column` with `cancel` at the left and `action`, prominent, at the
// right. Neither button is an auto-default one: Return belongs to the
// sheet's fields.
void addSheetButtons(QVBoxLayout* column, QPushButton* cancel, QPushButton* action);

}  // namespace tovrin::notebooks
