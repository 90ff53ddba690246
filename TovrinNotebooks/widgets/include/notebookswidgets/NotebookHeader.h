// The top of the main column: the selected notebook's title over its count
// line, and "Add sources"; with no notebook selected, the welcome texts and no
// button.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include <QString>
#include <QWidget>

#include "notebookcore/Notebook.h"

class QLabel;
class QPushButton;

namespace tovrin::notebooks {

class NotebookHeader : public QWidget {
  Q_OBJECT

 public:
  explicit NotebookHeader(QWidget* parent = nullptr);

  // `countLine` is shown under a selected notebook's title.
  void setNotebook(const std::optional<notebookcore::Notebook>& notebook, const QString& countLine);
  void setBusy(bool busy);

  // "3 source excerpts · Source search · Local": the number of sources, and
  // the engine that answers, which is the model `engineID` only when it can
  // generate.
  static QString countLine(std::size_t sources, bool canGenerate, std::string_view engineID);

  QLabel* title() const { return title_; }
  QLabel* subtitle() const { return subtitle_; }
  QPushButton* addSourcesButton() const { return addSources_; }

 signals:
  void addSourcesRequested();

 private:
  QLabel* title_;
  QLabel* subtitle_;
  QPushButton* addSources_;
};

}  // namespace tovrin::notebooks
