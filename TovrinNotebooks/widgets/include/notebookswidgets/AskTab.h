// The Ask tab: the saved answers of the selected notebook (or, with none, an
// invitation to ask), a rule, and the question bar with its growing question
// field and "Ask" (Ctrl+Return).
//
// "Ask" is enabled only while no operation runs, the notebook has sources and
// the question holds more than white space; the field is disabled while an
// operation runs. When the number of answers changes after the first list was
// shown, the list scrolls to the bottom of the last answer. An answer's
// passage list stays open or closed across new lists for as long as the
// answer is listed.
#pragma once

#include <optional>
#include <set>
#include <vector>

#include <QWidget>

#include "foundation/Uuid.h"
#include "notebookcore/EvidenceChunk.h"
#include "notebookcore/NotebookMessage.h"

class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace tovrin::notebooks {

class AnswerRow;

class AskTab : public QWidget {
  Q_OBJECT

 public:
  explicit AskTab(QWidget* parent = nullptr);

  // Rebuilds the answer rows when the list differs from the one shown.
  void setMessages(const std::vector<notebookcore::NotebookMessage>& messages);
  // Replaces the field's text when it differs (the caret stays otherwise).
  void setQuestion(const QString& question);
  void setBusy(bool busy);
  void setHasSources(bool hasSources);

  QPlainTextEdit* questionField() const { return question_; }
  QPushButton* askButton() const { return ask_; }
  QScrollArea* answerList() const { return scroll_; }
  std::vector<AnswerRow*> rows() const { return rows_; }
  // The texts of the empty state; hidden once there is an answer.
  QWidget* emptyState() const { return empty_; }

 signals:
  void questionEdited(const QString& question);
  void askRequested();
  void passageChosen(const tovrin::notebookcore::EvidenceChunk& passage);
  void saveRequested(const tovrin::notebookcore::NotebookMessage& message);
  void readAloudRequested(const QString& text);
  void stopRequested();

 private:
  void updateAskButton();
  void scrollToLastAnswer();
  void fitQuestionField();

  QScrollArea* scroll_;
  QVBoxLayout* column_;
  QWidget* empty_;
  QPlainTextEdit* question_;
  QPushButton* ask_;
  std::vector<notebookcore::NotebookMessage> messages_;
  std::vector<AnswerRow*> rows_;
  std::set<foundation::Uuid> expanded_;
  std::optional<std::size_t> shownCount_;
  bool busy_ = false;
  bool hasSources_ = false;
};

}  // namespace tovrin::notebooks
