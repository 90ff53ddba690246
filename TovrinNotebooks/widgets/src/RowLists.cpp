/*
 * Sets up the scroll areas that the row lists share.
 */
#include "RowLists.h"

#include <QScrollArea>
#include <QVBoxLayout>

namespace tovrin::notebooks {

QVBoxLayout* addRowList(QVBoxLayout* column, QWidget* owner) {
  auto* holder = new QWidget;
  auto* list = new QVBoxLayout(holder);
  list->setContentsMargins(0, 0, 0, 0);
  list->setSpacing(6);
  // Callers insert at count() - 1, so this stretch must stay last.
  list->addStretch(1);
  auto* scroll = new QScrollArea(owner);
  scrollVertically(scroll, holder);
  // Neither the viewport nor the list (which setWidget made opaque) paints.
  scroll->viewport()->setAutoFillBackground(false);
  holder->setAutoFillBackground(false);
  column->addWidget(scroll, 1);
  return list;
}

void scrollVertically(QScrollArea* area, QWidget* content) {
  area->setFrameShape(QFrame::NoFrame);
  // The content is fitted to the viewport's width, so labels wrap. With the horizontal bar off,
  // anything wider would be out of reach.
  area->setWidgetResizable(true);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setWidget(content);
}

}  // namespace tovrin::notebooks
