// The window's one error line, in orange: the message, selectable, and a
// button that dismisses it.
#pragma once

#include <QWidget>

class QLabel;
class QToolButton;

namespace tovrin::notebooks {

class ErrorBanner : public QWidget {
  Q_OBJECT

 public:
  explicit ErrorBanner(QWidget* parent = nullptr);

  void setMessage(const QString& message);

  QLabel* message() const { return message_; }
  QToolButton* dismissButton() const { return dismiss_; }

 signals:
  void dismissed();

 private:
  QLabel* message_;
  QToolButton* dismiss_;
};

}  // namespace tovrin::notebooks
