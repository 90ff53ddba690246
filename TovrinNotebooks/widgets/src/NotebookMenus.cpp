#include "notebookswidgets/NotebookMenus.h"

#include <QMenu>
#include <QMenuBar>

#include "distribution/CheckForAppUpdates.h"
#include "ui/BetaSupportCommands.h"

namespace tovrin::notebooks {

// The desktop has no application menu: the update commands, which follow the
// application's information items there, open the Help menu here.
void NotebookMenus::install(QMenuBar* bar, distribution::AppUpdates& updates, ui::TovrinSignals& statistics) {
  QMenu* help = bar->addMenu(QObject::tr("&Help"));
  help->setObjectName(QStringLiteral("helpMenu"));
  distribution::CheckForAppUpdates::addTo(help, updates);
  ui::BetaSupportCommands::addTo(help, statistics);
}

}  // namespace tovrin::notebooks
