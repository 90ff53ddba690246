/*
 * Supplies shared fonts, colours and small fixtures for the widgets. The font helpers scale the
 * design's sizes to the application font. The colour helpers edit a widget's palette and resolve
 * the colour against that same palette, so light and dark windows can get different shades.
 */
#include "notebookswidgets/Look.h"

#include <QApplication>
#include <QFrame>
#include <QPalette>
#include <QWidget>

#include "ui/AppTheme.h"
#include "ui/Styling.h"

namespace tovrin::notebooks {
namespace {

// The system orange of the family's design, for light and dark windows.
const ui::DynamicColor kOrange{QColor(0xC9, 0x5F, 0x00), QColor(0xFF, 0x9F, 0x0A)};

// The Disabled group is left alone, so a disabled widget does not take on the accent or warning
// colour.
void setForeground(QPalette& palette, const QColor& color) {
  for (auto group : {QPalette::Active, QPalette::Inactive}) {
    palette.setColor(group, QPalette::WindowText, color);
    palette.setColor(group, QPalette::ButtonText, color);
    palette.setColor(group, QPalette::Text, color);
  }
}

}  // namespace

QFont designFont(qreal points, QFont::Weight weight, Design design) {
  QFont font = QApplication::font();
  // pointSizeF is -1 for a font sized in pixels, so 10 points stand in for it.
  const qreal body = font.pointSizeF() > 0 ? font.pointSizeF() : 10.0;
  // A design size of 13 equals the application font: with a 10 point font, 17 becomes 10 * 17 /
  // 13, about 13.1 points.
  font.setPointSizeF(body * points / 13.0);
  font.setWeight(weight);
  if (design == Design::serif) {
    font.setFamilies({QStringLiteral("serif")});
    font.setStyleHint(QFont::Serif);
  }
  return font;
}

QFont sheetTitleFont() { return designFont(17, QFont::Bold); }

void showInAccent(QWidget* widget) {
  ui::adjustPalette(widget, [](QPalette& palette) { setForeground(palette, ui::AppTheme::accent().resolved(palette)); });
}

void showAsWarning(QWidget* widget) {
  ui::adjustPalette(widget, [](QPalette& palette) { setForeground(palette, kOrange.resolved(palette)); });
}

void fillBackground(QWidget* widget, int paletteRole) {
  widget->setAutoFillBackground(true);
  // The cast is unchecked, so callers must pass a QPalette::ColorRole value.
  widget->setBackgroundRole(static_cast<QPalette::ColorRole>(paletteRole));
}

QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  line->setFixedHeight(1);
  // A plain line frame is drawn in WindowText, so that role is replaced by the softer Mid colour.
  ui::adjustPalette(line, [](QPalette& palette) {
    palette.setColor(QPalette::WindowText, palette.color(QPalette::Mid));
  });
  return line;
}

}  // namespace tovrin::notebooks
