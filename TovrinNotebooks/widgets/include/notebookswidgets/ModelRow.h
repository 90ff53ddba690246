// One catalog model on the settings sheet's Models page: its name, the
// suggestion and "Selected" marks, its size and state, the context limit
// and memory lines, the download's progress, and a line of buttons that
// depends on whether the model is installed, loaded or downloading.
//
// The row only shows what showModel() is given and reports what the user asks
// for; the sheet calls the view models.
#pragma once

#include <string>

#include <QString>
#include <QWidget>

#include "notebookcore/ModelDownload.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace tovrin::notebooks {

class NotebookResourceModel;

class ModelRow : public QWidget {
  Q_OBJECT

 public:
  explicit ModelRow(std::string id, QWidget* parent = nullptr);

  // Shows the model's state in `resources`, with `engineID` the window's
  // chosen engine and `windowBusy` whether the window runs an operation.
  void showModel(const NotebookResourceModel& resources, const QString& engineID, bool windowBusy);

  const std::string& id() const { return id_; }

  // The status line: "On disk 5.6 GB · Loaded (1)", "Download ≈ 4.4 GB · Not
  // downloaded", or "Model status unavailable".
  static QString statusText(const NotebookResourceModel& resources, const std::string& id);

  // The download's line: "42% · Downloading" when both byte counts are known
  // and the total is not 0 (the percentage truncated), else "Download: " and
  // the raw status.
  static QString downloadText(const notebookcore::ModelDownload& download);

  QLabel* title() const { return title_; }
  QLabel* suggestion() const { return suggestion_; }
  QLabel* selectedMark() const { return selected_; }
  QLabel* status() const { return status_; }
  QLabel* context() const { return context_; }
  QLabel* memory() const { return memory_; }
  QLabel* cache() const { return cache_; }
  QProgressBar* progress() const { return progress_; }
  // "42% · Downloading" beside the bar, or "Download: downloading" alone.
  QLabel* progressText() const { return progressText_; }
  QPushButton* pauseButton() const { return pause_; }
  QLabel* pausedNote() const { return paused_; }
  QPushButton* useButton() const { return use_; }
  QPushButton* loadButton() const { return load_; }
  QPushButton* unloadButton() const { return unload_; }
  // "Download" or "Resume download".
  QPushButton* downloadButton() const { return download_; }
  QPushButton* importButton() const { return import_; }

 signals:
  void useRequested(const std::string& id);
  void actionRequested(const std::string& id, const QString& action);

 private:
  void showDownload(const NotebookResourceModel& resources);

  std::string id_;
  QLabel* title_;
  QLabel* suggestion_;
  QLabel* selected_;
  QLabel* status_;
  QLabel* context_;
  QLabel* memory_;
  QLabel* cache_;
  QWidget* progressLine_;
  QProgressBar* progress_;
  QLabel* progressText_;
  QPushButton* pause_;
  QLabel* paused_;
  QPushButton* use_;
  QPushButton* load_;
  QPushButton* unload_;
  QPushButton* download_;
  QPushButton* import_;
};

}  // namespace tovrin::notebooks
