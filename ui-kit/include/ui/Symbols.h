// The kit's small symbols ("mic.fill", "mic.slash.fill", "waveform"): SVG
// files of our own, built into the library, drawn in one colour.
#pragma once

#include <QColor>
#include <QImage>
#include <QSizeF>
#include <QString>

namespace tovrin::ui {

class Symbols {
 public:
  Symbols() = delete;

  // The named symbol drawn to fill `size` (device-independent pixels) at
  // `scale` pixels each, then filled with `colour` over its own pixels only
  // (source-atop), so its shape keeps its edges. A null image when no symbol
  // has that name.
  static QImage tinted(const QString& name, QSizeF size, const QColor& colour, qreal scale);
};

}  // namespace tovrin::ui
