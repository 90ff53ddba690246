// The application's settings, a window-modal sheet over the main window: a
// header with "Done", the "Models", "Storage" and "General" pages, the busy
// row "Updating local model…" and the message line.
//
// The sheet owns its own NotebookResourceModel, made when the sheet is, and
// binds it and the window's NotebookModel to the pages: it holds no logic
// beyond choosing what to show and which operation to call. Once shown it
// measures the storage and polls the model library until it closes. While a
// model action runs, "Done" is disabled and nothing closes the sheet.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include <QDialog>
#include <QString>

#include "notebooks/NotebookResourceModel.h"

class QLabel;
class QPushButton;
class QWidget;

namespace tovrin::ui {
class AppearanceSetting;
class TovrinSignals;
}  // namespace tovrin::ui

namespace tovrin::notebooks {

class GeneralTab;
class ModelsTab;
class NotebookModel;
class SegmentedPicker;
class StorageTab;

// Shows a folder to the user; the application opens it in the desktop's
// file manager.
using FolderOpener = std::function<void(const std::filesystem::path& folder)>;
void openInFileManager(const std::filesystem::path& folder);

// What every settings sheet of a window is made with.
struct SettingsServices {
  // A fresh set of services for each sheet's resource model.
  std::function<NotebookResourceModel::Services()> resources;
  ui::AppearanceSetting* appearance = nullptr;
  ui::TovrinSignals* statistics = nullptr;
  FolderOpener openFolder = openInFileManager;
};

class NotebookSettingsView : public QDialog {
  Q_OBJECT

 public:
  static constexpr const char* kModels = "Models";
  static constexpr const char* kStorage = "Storage";
  static constexpr const char* kGeneral = "General";

  // `services.appearance` and `services.statistics` must be set.
  NotebookSettingsView(NotebookModel& model, const SettingsServices& services, QWidget* parent = nullptr);
  ~NotebookSettingsView() override;

  NotebookResourceModel& resources() const { return *resources_; }
  const QString& tab() const { return tab_; }
  void setTab(const QString& tab);

  QPushButton* doneButton() const { return done_; }
  SegmentedPicker* tabPicker() const { return picker_; }
  ModelsTab* modelsTab() const { return models_; }
  StorageTab* storageTab() const { return storage_; }
  GeneralTab* generalTab() const { return general_; }
  QWidget* busyRow() const { return busyRow_; }
  QLabel* messageLabel() const { return message_; }

  // Refused while a model action runs; otherwise stops polling and closes.
  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void bind();
  void showState();
  void useWithoutModel();

  NotebookModel& model_;
  const FolderOpener openFolder_;
  std::unique_ptr<NotebookResourceModel> resources_;
  QString tab_ = kModels;
  bool started_ = false;
  QPushButton* done_;
  SegmentedPicker* picker_;
  ModelsTab* models_;
  StorageTab* storage_;
  GeneralTab* general_;
  QWidget* busyRow_;
  QLabel* message_;
};

}  // namespace tovrin::notebooks
