// The settings sheet's Models page: the computer's memory and the number of
// loaded models, a warning when no model fits, the "Source search" choice,
// one ModelRow per catalog model in catalog order, and the runtime line
// with "Refresh". Like the rows, it shows what showModels() is given and reports
// what the user asks for.
#pragma once

#include <string>
#include <vector>

#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;

namespace tovrin::notebooks {

class ModelRow;
class NotebookResourceModel;

class ModelsTab : public QWidget {
  Q_OBJECT

 public:
  explicit ModelsTab(QWidget* parent = nullptr);

  void showModels(const NotebookResourceModel& resources, const QString& engineID, bool windowBusy);

  // "16.0 GB RAM installed · 0 model loaded in Tovrin".
  static QString ramText(const NotebookResourceModel& resources);

  QLabel* ramLine() const { return ram_; }
  QLabel* ramWarning() const { return warning_; }
  // "Selected" while source search is the engine, else "Use without a model".
  QPushButton* sourceSearchButton() const { return sourceSearch_; }
  const std::vector<ModelRow*>& rows() const { return rows_; }
  ModelRow* row(const std::string& id) const;
  QLabel* runtimeLabel() const { return runtime_; }
  QPushButton* refreshButton() const { return refresh_; }

 signals:
  void sourceSearchRequested();
  void useRequested(const std::string& id);
  void actionRequested(const std::string& id, const QString& action);
  void refreshRequested();

 private:
  QLabel* ram_;
  QLabel* warning_;
  QPushButton* sourceSearch_;
  std::vector<ModelRow*> rows_;
  QLabel* runtimeIcon_;
  QLabel* runtime_;
  QPushButton* refresh_;
};

}  // namespace tovrin::notebooks
