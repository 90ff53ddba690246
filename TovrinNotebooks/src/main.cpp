// Tovrin Notebooks: runs the application object until the user quits or a
// termination signal (SIGTERM, SIGINT, SIGHUP) asks for a normal quit.
#include <QApplication>

#include "notebooks/NotebookModel.h"
#include "notebookswidgets/NotebookApp.h"
#include "settings/ApplicationInfo.h"
#include "ui/TerminationSignals.h"
#include "ui/TovrinSignals.h"
#include "updater/Installation.h"
#include "updater/Relaunch.h"

int main(int argc, char** argv) {
  // A run started by an update waits until the run that installed it has
  // ended, then lets go of the build it replaced.
  tovrin::updater::Relaunch::awaitPredecessor(std::chrono::minutes(1));
  tovrin::updater::Installation::running().confirmLaunch();

  QApplication application(argc, argv);
  tovrin::notebooks::NotebookApp::describeApplication(tovrin::settings::ApplicationInfo::main());
  tovrin::ui::TerminationSignals::quitOn(application);

  tovrin::notebooks::NotebookApp app(tovrin::notebooks::NotebookModel::standardServices(),
                                     tovrin::ui::TovrinSignals::shared());
  app.show();
  return QApplication::exec();
}
