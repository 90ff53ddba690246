// The notebooks window's type scale and colours. Sizes are the points of the
// family's design, whose body text is 13 points, scaled to the desktop's own
// body font, as the kit's text styles are. Colours follow the appearance: they
// are applied again whenever the application palette changes.
#pragma once

#include <QFont>

class QFrame;
class QWidget;

namespace tovrin::notebooks {

enum class Design { plain, serif };

QFont designFont(qreal points, QFont::Weight weight = QFont::Normal, Design design = Design::plain);

// Sheet titles: 17 points, bold.
QFont sheetTitleFont();

// Text and button labels of `widget` in the product's accent colour.
void showInAccent(QWidget* widget);

// Text and button labels of `widget` in orange, for the error line.
void showAsWarning(QWidget* widget);

// `widget` fills its background with `role` of the palette in use.
void fillBackground(QWidget* widget, int paletteRole);

// A thin horizontal rule.
QFrame* divider(QWidget* parent = nullptr);

}  // namespace tovrin::notebooks
