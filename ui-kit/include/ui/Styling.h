// The kit's small presentation helpers: text styles, the secondary and
// prominent looks, the tint, and turning off the focus effect.
//
// Looks that depend on colours are applied again whenever the application
// palette changes, so they follow the appearance setting.
#pragma once

#include <functional>

#include <QFont>
#include <QPalette>

class QAbstractButton;
class QWidget;

namespace tovrin::ui {

// Sizes relative to the application font, which stands for the 13-point body
// text of the family's design.
enum class TextStyle {
  body,      // 13
  small,     // 12, "the system font of 12 points"
  callout,   // 12
  caption,   // 10
  headline,  // 13, semibold
  title3,    // 15, semibold
};
QFont fontFor(TextStyle style);

// Applies `adjust` to the application palette and gives the result to
// `widget`, now and after every change of the application palette.
void adjustPalette(QWidget* widget, std::function<void(QPalette&)> adjust);

// Dimmed text, for notes and secondary controls.
void applySecondaryStyle(QWidget* widget);

// The product's secondary accent as the highlight of `widget` and its children.
void applyTint(QWidget* widget);

// The one main action of a bar or sheet: filled with the secondary accent.
void applyProminentStyle(QAbstractButton* button);

// No focus frame after a click: buttons and pickers take focus from the
// keyboard only, so keyboard users still reach them.
void withoutFocusEffect(QWidget* widget);

}  // namespace tovrin::ui
