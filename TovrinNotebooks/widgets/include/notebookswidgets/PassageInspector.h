// The sheet that shows one passage, or a whole source: its title, "Done", its
// locator, its text (selectable, scrolling) and "Copy excerpt", "Read aloud"
// and "Stop reading", which always work. Closing the sheet in any way, "Done"
// included, reports closed().
#pragma once

#include <optional>

#include <QDialog>

#include "notebookcore/EvidenceChunk.h"

class QLabel;
class QPushButton;

namespace tovrin::notebooks {

class PassageInspector : public QDialog {
  Q_OBJECT

 public:
  explicit PassageInspector(QWidget* parent = nullptr);

  // Shows `passage` in place of the one before.
  void setPassage(const notebookcore::EvidenceChunk& passage);
  const std::optional<notebookcore::EvidenceChunk>& passage() const { return passage_; }

  QLabel* sourceTitle() const { return title_; }
  QLabel* locator() const { return locator_; }
  QLabel* text() const { return text_; }
  QPushButton* doneButton() const { return done_; }
  QPushButton* copyButton() const { return copy_; }
  QPushButton* readAloudButton() const { return readAloud_; }
  QPushButton* stopButton() const { return stop_; }

  // Closes the sheet, whatever closed it, and reports closed().
  void done(int result) override;

 signals:
  void closed();
  void readAloudRequested(const QString& text);
  void stopRequested();

 private:
  std::optional<notebookcore::EvidenceChunk> passage_;
  QLabel* title_;
  QPushButton* done_;
  QLabel* locator_;
  QLabel* text_;
  QPushButton* copy_;
  QPushButton* readAloud_;
  QPushButton* stop_;
};

}  // namespace tovrin::notebooks
