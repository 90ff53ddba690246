/*
 * Appends the feedback actions to a help menu, after a separator if it already has entries.
 */
#include "ui/BetaSupportCommands.h"

#include <QMenu>

#include "ui/FeedbackMenuItems.h"

namespace tovrin::ui {

void BetaSupportCommands::addTo(QMenu* helpMenu, TovrinSignals& facade) {
  if (!helpMenu->isEmpty()) helpMenu->addSeparator();
  helpMenu->addActions(FeedbackMenuItems::actions(facade, helpMenu));
}

}  // namespace tovrin::ui
