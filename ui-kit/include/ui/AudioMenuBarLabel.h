// The tray label of the family's two audio applications, the call recorder
// and dictation: one small status image that tells at a glance whether the
// application is working and whether the microphone is muted, and a spoken
// label that says the same.
//
// Muted always wins with a red slashed microphone; an active call recording
// shows a grey waveform with a red recording dot on a wider canvas; active
// dictation shows a blue microphone; everything idle is grey. The image is
// drawn in its own colours: nothing recolours it as a monochrome icon.
#pragma once

#include <QIcon>
#include <QImage>
#include <QString>

#include "ui/AppTheme.h"

class QSystemTrayIcon;

namespace tovrin::ui {

class AudioMenuBarLabel {
 public:
  enum class Product { calls, dictation };

  // What the status image shows.
  struct Style {
    QString symbol;  // a name of Symbols
    DynamicColor colour;
    int width;  // of the canvas, in points; it is always 18 high
    bool dot;   // the red recording dot right of the symbol

    friend bool operator==(const Style& a, const Style& b) {
      return a.symbol == b.symbol && a.colour.light == b.colour.light && a.colour.dark == b.colour.dark &&
             a.width == b.width && a.dot == b.dot;
    }
  };

  static constexpr int kHeight = 18;

  AudioMenuBarLabel(Product product, bool active, bool muted);

  Product product() const { return product_; }
  bool active() const { return active_; }
  bool muted() const { return muted_; }

  // "Tovrin Calls, active", "Tovrin Dictation, microphone muted", …
  QString accessibilityLabel() const;
  // The status image at 1 and 2 pixels per point.
  QIcon icon() const;
  // Shows the label on a tray icon: the status image as its icon and the
  // spoken label as its tool tip (a tray icon's only text).
  void apply(QSystemTrayIcon& tray) const;

  static Style styleFor(Product product, bool active, bool muted);
  // The status image for these values at `scale` pixels per point, with the
  // colours of the application palette's appearance.
  static QImage statusImage(Product product, bool active, bool muted, qreal scale = 1);
  // Draws a style: its symbol in its colour at 1, 1 (17 by 16 points), then
  // the dot, a 6-point circle at 22, 6. A symbol that does not exist is left
  // out; the dot is drawn all the same.
  static QImage render(const Style& style, qreal scale = 1);

 private:
  Product product_;
  bool active_;
  bool muted_;
};

}  // namespace tovrin::ui
