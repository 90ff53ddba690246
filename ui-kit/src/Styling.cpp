/*
 * Supplies fonts scaled from the application font and palette changes that survive a theme switch.
 * The style functions pass a small function to adjustPalette, which attaches a PaletteAdjustment
 * to the widget; that object runs the function at once and again whenever the inherited palette
 * changes. Colours are therefore worked out inside the function on each run, not captured
 * beforehand.
 */
#include "ui/Styling.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QObject>
#include <QWidget>

#include "ui/AppTheme.h"

namespace tovrin::ui {
namespace {

// Re-applies an adjustment when the palette the widget inherits changes: a
// window hears of a new application palette, every other widget of a change
// passed down from its parent. Qt delivers both from the running event loop.
class PaletteAdjustment : public QObject {
 public:
  PaletteAdjustment(QWidget* widget, std::function<void(QPalette&)> adjust)
      : QObject(widget), widget_(widget), adjust_(std::move(adjust)) {
    widget->installEventFilter(this);
    apply();
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    // setPalette() in apply() sends this widget a PaletteChange of its own; without the applying_
    // check, that would call apply() again from within itself.
    if (watched == widget_ && !applying_ &&
        (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::PaletteChange)) {
      apply();
    }
    return false;
  }

 private:
  void apply() {
    // Starts from the inherited palette, not the widget's current one, so a repeated run doesn't
    // build on its own earlier result. A window takes the application palette, as it doesn't
    // inherit its parent's by default.
    QWidget* parent = widget_->isWindow() ? nullptr : widget_->parentWidget();
    QPalette palette = parent != nullptr ? parent->palette() : QApplication::palette(widget_);
    adjust_(palette);
    applying_ = true;
    widget_->setPalette(palette);
    applying_ = false;
  }

  QWidget* widget_;
  std::function<void(QPalette&)> adjust_;
  bool applying_ = false;
};

}  // namespace

QFont fontFor(TextStyle style) {
  QFont font = QApplication::font();
  // A font sized in pixels reports a point size of -1, so 10 points is assumed. Sizes are relative
  // to a 13 point design: with a 10 point font, caption becomes about 7.7 and title3 about 11.5.
  const qreal body = font.pointSizeF() > 0 ? font.pointSizeF() : 10.0;
  auto scaled = [&](qreal designPoints, bool semibold) {
    font.setPointSizeF(body * designPoints / 13.0);
    if (semibold) font.setWeight(QFont::DemiBold);
    return font;
  };
  switch (style) {
    case TextStyle::body: return scaled(13, false);
    case TextStyle::small: return scaled(12, false);
    case TextStyle::callout: return scaled(12, false);
    case TextStyle::caption: return scaled(10, false);
    case TextStyle::headline: return scaled(13, true);
    case TextStyle::title3: return scaled(15, true);
  }
  return font;
}

void adjustPalette(QWidget* widget, std::function<void(QPalette&)> adjust) {
  // Not a leak: the widget owns the new object as its parent.
  new PaletteAdjustment(widget, std::move(adjust));
}

void applySecondaryStyle(QWidget* widget) {
  adjustPalette(widget, [](QPalette& palette) {
    const QColor secondary = palette.color(QPalette::PlaceholderText);
    // Only the active and inactive groups are set, so a disabled widget keeps its inherited greyed
    // text.
    palette.setColor(QPalette::Active, QPalette::WindowText, secondary);
    palette.setColor(QPalette::Inactive, QPalette::WindowText, secondary);
    palette.setColor(QPalette::Active, QPalette::ButtonText, secondary);
    palette.setColor(QPalette::Inactive, QPalette::ButtonText, secondary);
  });
}

void applyTint(QWidget* widget) {
  adjustPalette(widget, [](QPalette& palette) {
    palette.setColor(QPalette::Highlight, AppTheme::secondaryAccent().resolved(palette));
  });
}

void applyProminentStyle(QAbstractButton* button) {
  adjustPalette(button, [](QPalette& palette) {
    const QColor fill = AppTheme::secondaryAccent().resolved(palette);
    // The disabled group is left out here too, so a disabled button doesn't look ready to be
    // clicked.
    palette.setColor(QPalette::Active, QPalette::Button, fill);
    palette.setColor(QPalette::Inactive, QPalette::Button, fill);
    palette.setColor(QPalette::Active, QPalette::ButtonText, Qt::white);
    palette.setColor(QPalette::Inactive, QPalette::ButtonText, Qt::white);
  });
}

void withoutFocusEffect(QWidget* widget) {
  widget->setAttribute(Qt::WA_MacShowFocusRect, false);
  if (qobject_cast<QAbstractButton*>(widget) != nullptr || qobject_cast<QComboBox*>(widget) != nullptr) {
    // Tab still reaches the control, but a mouse click no longer gives it the focus. The attribute
    // above has an effect only on macOS.
    widget->setFocusPolicy(Qt::TabFocus);
  }
}

}  // namespace tovrin::ui
