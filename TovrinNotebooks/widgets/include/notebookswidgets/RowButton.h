// A flat button as wide as its column, whose content is a column of labels
// that may wrap: the notebook rows of the sidebar, the source rows and the
// reference rows of an answer. Clicks on the labels reach the button. It
// fills a rounded rectangle when highlighted, and a fainter one while the
// pointer is over it or it has keyboard focus.
#pragma once

#include <QAbstractButton>

class QLabel;
class QVBoxLayout;

namespace tovrin::notebooks {

class RowButton : public QAbstractButton {
  Q_OBJECT

 public:
  // `padding` surrounds the labels; `spacing` separates them.
  RowButton(int padding, int spacing, QWidget* parent = nullptr);

  // Adds a label below the ones before it; the button takes ownership.
  void addLabel(QLabel* label);

  bool highlighted() const { return highlighted_; }
  void setHighlighted(bool highlighted);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QVBoxLayout* layout_;
  bool highlighted_ = false;
  bool hovered_ = false;
};

}  // namespace tovrin::notebooks
