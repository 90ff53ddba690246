// The settings sheet's Storage page: what the notebook library takes on
// disk (original files, extracted passages, database, full-text index,
// total), "Measuring storage…" until the first report, the measurement's
// error, and "Refresh storage" and "Show library files".
#pragma once

#include <optional>

#include <QString>
#include <QWidget>

#include "notebookcore/StorageUsage.h"

class QLabel;
class QPushButton;

namespace tovrin::notebooks {

class StorageTab : public QWidget {
  Q_OBJECT

 public:
  explicit StorageTab(QWidget* parent = nullptr);

  // `error` empty: no error.
  void showReport(const std::optional<notebookcore::StorageUsage>& storage, const QString& error);

  // The value of each figure row.
  QLabel* originalFiles() const { return originals_; }
  QLabel* extractedPassages() const { return passages_; }
  QLabel* libraryDatabase() const { return database_; }
  QLabel* fullTextIndex() const { return index_; }
  QLabel* vectorIndex() const { return vectors_; }
  QLabel* totalLibrary() const { return total_; }
  // "Measuring storage…" with its spinner.
  QWidget* measuring() const { return measuring_; }
  QLabel* errorLabel() const { return error_; }
  QPushButton* refreshButton() const { return refresh_; }
  QPushButton* showFilesButton() const { return showFiles_; }

 signals:
  void refreshRequested();
  void showFilesRequested();

 private:
  QLabel* originals_;
  QLabel* passages_;
  QLabel* database_;
  QLabel* index_;
  QLabel* vectors_;
  QLabel* total_;
  QWidget* figures_;
  QWidget* measuring_;
  QLabel* error_;
  QPushButton* refresh_;
  QPushButton* showFiles_;
};

}  // namespace tovrin::notebooks
