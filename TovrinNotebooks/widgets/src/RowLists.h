// The window's lists of rows (notebooks, sources, answers, notes): the area
// they scroll in, and how a list lets go of its rows when it is rebuilt.
#pragma once

#include <vector>

class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace tovrin::notebooks {

// Adds to `column`, taking its spare height, a list of rows 6 points apart
// that scrolls over the background of `owner`. Returns the list's layout,
// which ends in a stretch: rows go in before it.
QVBoxLayout* addRowList(QVBoxLayout* column, QWidget* owner);

// Makes `area` scroll `content` up and down only, without a frame; the
// content takes the area's width.
void scrollVertically(QScrollArea* area, QWidget* content);

// Takes `rows` off the screen at once and deletes them once control is back
// in the event loop, since one of them may be the sender of the click that
// led here; `rows` is left empty.
template <class Row>
void discardRows(std::vector<Row*>& rows) {
  for (Row* row : rows) {
    row->hide();
    row->setParent(nullptr);
    row->deleteLater();
  }
  rows.clear();
}

}  // namespace tovrin::notebooks
