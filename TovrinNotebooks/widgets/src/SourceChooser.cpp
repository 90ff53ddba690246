/*
 * Lets the user pick existing files in a modal dialog and gives their paths back in one list,
 * which is empty when the dialog is cancelled.
 */
#include "notebookswidgets/SourceChooser.h"

#include <QFile>
#include <QFileDialog>

namespace tovrin::notebooks {

std::vector<std::filesystem::path> chooseSourceFiles(QWidget* parent) {
  QFileDialog dialog(parent, QObject::tr("Import PDF, TXT, Markdown, audio, or a Tovrin recording.json file."));
  dialog.setFileMode(QFileDialog::ExistingFiles);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  std::vector<std::filesystem::path> files;
  if (dialog.exec() != QDialog::Accepted) return files;
  // encodeName turns the name into the bytes of the file system's own encoding.
  for (const QString& file : dialog.selectedFiles()) files.emplace_back(QFile::encodeName(file).toStdString());
  return files;
}

}  // namespace tovrin::notebooks
