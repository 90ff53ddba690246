/*
 * Renders a named SVG resource into a transparent image and recolours it, returning a null image
 * when the resource is missing or invalid.
 */
#include "ui/Symbols.h"

#include <mutex>

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

// The resources of a static library must be registered by hand, from the
// global namespace.
static void registerSymbolResources() { Q_INIT_RESOURCE(symbols); }

namespace tovrin::ui {

QImage Symbols::tinted(const QString& name, QSizeF size, const QColor& colour, qreal scale) {
  static std::once_flag registered;
  std::call_once(registered, registerSymbolResources);

  const QString path = QStringLiteral(":/tovrin/symbols/") + name + QStringLiteral(".svg");
  if (!QFile::exists(path)) return {};
  QSvgRenderer renderer(path);
  if (!renderer.isValid()) return {};

  // The buffer is in device pixels: 17 by 16 at scale 2 gives 34 by 32. The ratio set next lets
  // the painter keep using unscaled units.
  QImage image((size * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(scale);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF area(QPointF(0, 0), size);
  renderer.render(&painter, area);
  // SourceAtop keeps the alpha already drawn, so only the symbol's shape takes the colour.
  painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
  painter.fillRect(area, colour);
  return image;
}

}  // namespace tovrin::ui
