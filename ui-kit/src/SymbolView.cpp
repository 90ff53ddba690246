/*
 * Paints one named symbol in a tint resolved from the widget's palette at each paint, so a palette
 * change shows at the next repaint.
 */
#include "ui/SymbolView.h"

#include <QPainter>

#include "ui/Symbols.h"

namespace tovrin::ui {

SymbolView::SymbolView(const QString& symbol, const DynamicColor& colour, QSize size, QWidget* parent)
    : QWidget(parent), symbol_(symbol), colour_(colour) {
  setFixedSize(size);
  setAccessibleName(symbol);
}

void SymbolView::paintEvent(QPaintEvent*) {
  const QImage image = Symbols::tinted(symbol_, size(), colour_.resolved(palette()), devicePixelRatioF());
  // A name without a usable SVG leaves the widget blank.
  if (image.isNull()) return;
  QPainter painter(this);
  painter.drawImage(rect(), image);
}

}  // namespace tovrin::ui
