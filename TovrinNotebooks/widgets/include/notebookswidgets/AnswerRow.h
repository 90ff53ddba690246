// One saved answer of the Ask tab: the question, the answer, a collapsible
// "Source passages (N)" list with one reference row per passage ("[1] title ·
// locator", numbered from 1 in the answer's order), the actions "Save to
// notes", "Copy", "Read aloud" and "Stop", and a rule. "Save to notes" is
// disabled while an operation runs; the other three always work. "Copy" puts
// the answer text alone on the clipboard.
#pragma once

#include <vector>

#include <QWidget>

#include "notebookcore/EvidenceChunk.h"
#include "notebookcore/NotebookMessage.h"

class QPushButton;
class QToolButton;

namespace tovrin::notebooks {

class RowButton;

class AnswerRow : public QWidget {
  Q_OBJECT

 public:
  explicit AnswerRow(const notebookcore::NotebookMessage& message, QWidget* parent = nullptr);

  const notebookcore::NotebookMessage& message() const { return message_; }

  void setBusy(bool busy);
  bool expanded() const;
  void setExpanded(bool expanded);

  // "[n] title · locator" of the passage at `index` (counted from 0).
  static QString referenceText(std::size_t index, const notebookcore::EvidenceChunk& passage);

  QToolButton* disclosure() const { return disclosure_; }
  std::vector<RowButton*> references() const { return references_; }
  QPushButton* saveButton() const { return save_; }
  QPushButton* copyButton() const { return copy_; }
  QPushButton* readAloudButton() const { return readAloud_; }
  QPushButton* stopButton() const { return stop_; }

 signals:
  void expandedChanged(bool expanded);
  void passageChosen(const tovrin::notebookcore::EvidenceChunk& passage);
  void saveRequested(const tovrin::notebookcore::NotebookMessage& message);
  void readAloudRequested(const QString& text);
  void stopRequested();

 private:
  const notebookcore::NotebookMessage message_;
  QToolButton* disclosure_;
  QWidget* passages_;
  std::vector<RowButton*> references_;
  QPushButton* save_;
  QPushButton* copy_;
  QPushButton* readAloud_;
  QPushButton* stop_;
};

}  // namespace tovrin::notebooks
