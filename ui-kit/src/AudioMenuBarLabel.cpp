/*
 * Draws the tray icon for the calls and dictation products and words its tooltip. The product and
 * the active and muted flags are taken at construction; styleFor() turns them into a symbol,
 * colour, width and optional dot, and render() paints these. Colours are settled at painting time,
 * so apply() has to run again after a palette change.
 */
#include "ui/AudioMenuBarLabel.h"

#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

#include "ui/Symbols.h"

namespace tovrin::ui {
namespace {

// The system's grey, red and blue, light and dark.
const DynamicColor kSystemGrey{QColor(0x8E, 0x8E, 0x93), QColor(0x8E, 0x8E, 0x93)};
const DynamicColor kSystemRed{QColor(0xFF, 0x3B, 0x30), QColor(0xFF, 0x45, 0x3A)};
const DynamicColor kSystemBlue{QColor(0x00, 0x7A, 0xFF), QColor(0x0A, 0x84, 0xFF)};

// Each width leaves one unit of margin at the sides: 1 + 17 for the symbol + 1 is 19, and a dot
// ending at 28 plus 1 is 29.
constexpr int kNarrow = 19;
constexpr int kWide = 29;

}  // namespace

AudioMenuBarLabel::AudioMenuBarLabel(Product product, bool active, bool muted)
    : product_(product), active_(active), muted_(muted) {}

QString AudioMenuBarLabel::accessibilityLabel() const {
  const QString name = product_ == Product::calls ? QApplication::translate("AudioMenuBarLabel", "Calls")
                                                  : QApplication::translate("AudioMenuBarLabel", "Dictation");
  const QString state = muted_    ? QApplication::translate("AudioMenuBarLabel", "microphone muted")
                        : active_ ? QApplication::translate("AudioMenuBarLabel", "active")
                                  : QApplication::translate("AudioMenuBarLabel", "idle");
  return QStringLiteral("Tovrin ") + name + QStringLiteral(", ") + state;
}

QIcon AudioMenuBarLabel::icon() const {
  QIcon result;
  // Two pixmaps let Qt choose by screen density: the narrow icon is 19 and 38 pixels wide.
  for (qreal scale : {1.0, 2.0}) result.addPixmap(QPixmap::fromImage(statusImage(product_, active_, muted_, scale)));
  return result;
}

void AudioMenuBarLabel::apply(QSystemTrayIcon& tray) const {
  tray.setIcon(icon());
  tray.setToolTip(accessibilityLabel());
}

AudioMenuBarLabel::Style AudioMenuBarLabel::styleFor(Product product, bool active, bool muted) {
  // Muted comes before everything else, so a muted active call shows the slashed microphone
  // without the dot.
  if (muted) return {QStringLiteral("mic.slash.fill"), kSystemRed, kNarrow, false};
  if (product == Product::calls) {
    return active ? Style{QStringLiteral("waveform"), kSystemGrey, kWide, true}
                  : Style{QStringLiteral("waveform"), kSystemGrey, kNarrow, false};
  }
  return {QStringLiteral("mic.fill"), active ? kSystemBlue : kSystemGrey, kNarrow, false};
}

QImage AudioMenuBarLabel::statusImage(Product product, bool active, bool muted, qreal scale) {
  return render(styleFor(product, active, muted), scale);
}

// Both rectangles lie as far from the canvas's top as from its bottom, so
// they are the same whether the origin is taken at the top or the bottom.
QImage AudioMenuBarLabel::render(const Style& style, qreal scale) {
  const bool dark = AppTheme::isDark(QApplication::palette());
  QImage canvas(QSize(style.width, kHeight) * scale, QImage::Format_ARGB32_Premultiplied);
  // With the ratio set before painting starts, the coordinates below stay in logical units: the
  // wide canvas at scale 2 has 58 pixels across and is drawn on as 29.
  canvas.setDevicePixelRatio(scale);
  canvas.fill(Qt::transparent);
  QPainter painter(&canvas);
  painter.setRenderHint(QPainter::Antialiasing);
  const QImage symbol = Symbols::tinted(style.symbol, QSizeF(17, 16), style.colour.resolved(dark), scale);
  // An unknown symbol name gives a null image, and the canvas then stays transparent here.
  if (!symbol.isNull()) painter.drawImage(QRectF(1, 1, 17, 16), symbol);
  if (style.dot) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(kSystemRed.resolved(dark));
    painter.drawEllipse(QRectF(22, 6, 6, 6));
  }
  return canvas;
}

}  // namespace tovrin::ui
