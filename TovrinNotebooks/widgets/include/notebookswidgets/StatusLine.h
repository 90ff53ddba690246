// Shown below the content while an operation runs: a busy indicator, the
// operation's status text and "Cancel".
#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace tovrin::notebooks {

class StatusLine : public QWidget {
  Q_OBJECT

 public:
  explicit StatusLine(QWidget* parent = nullptr);

  void setStatus(const QString& status);

  QLabel* text() const { return text_; }
  QPushButton* cancelButton() const { return cancel_; }

 signals:
  void cancelRequested();

 private:
  QLabel* text_;
  QPushButton* cancel_;
};

}  // namespace tovrin::notebooks
