/*
 * A clickable row made of stacked labels over a tinted background. The labels draw the text, while
 * paintEvent() draws only the tint, chosen from the highlighted, pressed, hovered and focused
 * states.
 */
#include "notebookswidgets/RowButton.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/AppTheme.h"
#include "ui/Styling.h"

namespace tovrin::notebooks {

RowButton::RowButton(int padding, int spacing, QWidget* parent)
    : QAbstractButton(parent), layout_(new QVBoxLayout(this)) {
  layout_->setContentsMargins(padding, padding, padding, padding);
  layout_->setSpacing(spacing);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  setCursor(Qt::PointingHandCursor);
  ui::withoutFocusEffect(this);
}

void RowButton::addLabel(QLabel* label) {
  // Lets clicks and hovering pass through the label to the button beneath.
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  label->setParent(this);
  layout_->addWidget(label);
  // The labels carry the text; the button names itself after it for
  // assistive technology and tests.
  QStringList texts;
  // The new label already has this parent, so it is included: "Physics" and "3 sources" give
  // "Physics\n3 sources". The name isn't updated if a label's text changes later.
  for (QLabel* each : findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) texts << each->text();
  setText(texts.join(QLatin1Char('\n')));
}

void RowButton::setHighlighted(bool highlighted) {
  if (highlighted_ == highlighted) return;
  highlighted_ = highlighted;
  update();
}

void RowButton::paintEvent(QPaintEvent*) {
  // The first matching state wins, so a highlighted row stays at 0.13 even while pressed. A
  // disabled row shows no hover tint but keeps its highlight.
  qreal opacity = 0;
  if (highlighted_) {
    opacity = 0.13;
  } else if (isDown()) {
    opacity = 0.10;
  } else if ((hovered_ || hasFocus()) && isEnabled()) {
    opacity = 0.06;
  }
  if (opacity == 0) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor fill = ui::AppTheme::accent().resolved(palette());
  fill.setAlphaF(opacity);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
}

void RowButton::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void RowButton::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

}  // namespace tovrin::notebooks
