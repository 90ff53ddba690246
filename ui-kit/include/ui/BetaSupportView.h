// The feedback form: one short message, general feedback or a bug report,
// sent with the facade's description of the running application, or copied
// to the clipboard. The report type is the facade's feedbackIsBug, so the menu
// entry that opened the window decides it.
//
// Send is enabled only while nothing is being sent, the build is configured,
// the message is not blank and it is at most 2000 UTF-16 code units as typed.
// The form keeps its text, type and result line for as long as it lives.
#pragma once

#include <QString>
#include <QWidget>

class QAbstractButton;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace tovrin::ui {

class TovrinSignals;

class BetaSupportView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMessageLimit = 2000;

  BetaSupportView(TovrinSignals& facade, const QString& appName, QWidget* parent = nullptr);

  QString message() const;
  bool isSending() const { return sending_; }
  QString result() const { return result_; }

  static bool canSend(const QString& message, bool sending, bool configured);

  // The message as typed, two line feeds and the app details, on the
  // clipboard as plain text; the result line reads "Copied.".
  void copyReport();
  // Sends the message with the chosen type; the result line tells the outcome.
  void sendReport();

 private:
  void refresh();
  void showReportType();
  void finishSend(bool delivered);

  TovrinSignals& facade_;
  bool sending_ = false;
  QString result_;

  QToolButton* feedbackSegment_;
  QToolButton* bugSegment_;
  QLabel* prompt_;
  QPlainTextEdit* editor_;
  QLabel* counter_;
  QPushButton* sendButton_;
  QLabel* resultLine_;
};

}  // namespace tovrin::ui
