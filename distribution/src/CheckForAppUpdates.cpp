/*
 * Fills a menu with the update commands. Two entries come from the controller ready made; the
 * other two are made here and follow changed().
 */
#include "distribution/CheckForAppUpdates.h"

#include <QAction>
#include <QMenu>

#include "distribution/AppUpdates.h"

namespace tovrin::distribution {

void CheckForAppUpdates::addTo(QMenu* menu, AppUpdates& updates) {
  menu->addAction(updates.checkMenuItem(menu));
  menu->addAction(updates.settingsMenuItem(menu));

  auto* closeSessions = menu->addAction(QObject::tr("Close Sessions and Update…"));
  QObject::connect(closeSessions, &QAction::triggered, &updates, &AppUpdates::closeSessionsAndUpdate);
  const auto follow = [&updates, closeSessions] { closeSessions->setVisible(updates.canCloseSessionsForUpdate()); };
  QObject::connect(&updates, &AppUpdates::changed, closeSessions, follow);
  follow();

  // Made here rather than by pendingWorkMenuItem(), which gives nothing without a title: this
  // entry starts hidden, and a title the host sets later still shows.
  auto* workAction = menu->addAction(QString());
  QObject::connect(workAction, &QAction::triggered, &updates, &AppUpdates::resolvePendingWork);
  const auto followWork = [&updates, workAction] {
    const auto title = updates.pendingWorkActionTitle();
    workAction->setVisible(title.has_value());
    workAction->setText(title.value_or(QString()));
  };
  QObject::connect(&updates, &AppUpdates::changed, workAction, followWork);
  followWork();
}

}  // namespace tovrin::distribution
