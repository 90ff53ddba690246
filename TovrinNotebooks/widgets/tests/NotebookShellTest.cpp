// The application's shell around the window: its menus, the updates
// controller it starts with the busy callback, and a termination signal.
#include <gtest/gtest.h>

#include <csignal>

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include "AppFixture.h"
#include "ExecAfterSignal.h"
#include "distribution/AppUpdates.h"
#include "notebookswidgets/NotebookDelegate.h"
#include "ui/TerminationSignals.h"

namespace tovrin::notebooks {
namespace {

using testing::AppFixture;
using testing::spinUntil;
using testing::writeFile;

class NotebookShellTest : public AppFixture {
 protected:
  QMenu* helpMenu() const { return app->window().menuBar()->findChild<QMenu*>("helpMenu"); }

  QAction* item(const QString& text) const {
    for (QAction* action : helpMenu()->actions()) {
      if (action->text() == text) return action;
    }
    return nullptr;
  }

  // The visible entries of the Help menu, "-" for a separator.
  QStringList visibleItems() const {
    QStringList items;
    for (QAction* action : helpMenu()->actions()) {
      if (action->isVisible()) items << (action->isSeparator() ? QStringLiteral("-") : action->text());
    }
    return items;
  }
};

TEST_F(NotebookShellTest, TheHelpMenuHoldsTheUpdateAndFeedbackCommands) {
  start();
  ASSERT_NE(helpMenu(), nullptr);
  EXPECT_EQ(visibleItems(), (QStringList{"Check for Updates…", "Update Settings…", "-", "Send feedback…", "Report a bug…"}));
  // This build has no update feed: nothing to check, but the settings open.
  EXPECT_FALSE(item("Check for Updates…")->isEnabled());
  EXPECT_EQ(app->updates().message(), "Updates are not published for this build yet.");
  item("Update Settings…")->trigger();
  QWidget* settings = app->updates().settingsWindow();
  ASSERT_NE(settings, nullptr);
  EXPECT_TRUE(settings->isVisible());
  EXPECT_EQ(settings->windowTitle(), "Update Settings");

  item("Report a bug…")->trigger();
  ASSERT_NE(statistics->supportWindow(), nullptr);
  EXPECT_TRUE(statistics->supportWindow()->isVisible());
  EXPECT_TRUE(statistics->feedbackIsBug());
  item("Send feedback…")->trigger();
  EXPECT_FALSE(statistics->feedbackIsBug());
}

TEST_F(NotebookShellTest, ShowingTheWindowStartsTheUpdatesController) {
  statistics = std::make_unique<ui::TovrinSignals>(
      settings::ApplicationInfo(nlohmann::json{{"CFBundleIdentifier", "app.tovrin.notebooks.review"}}), defaults);
  app = std::make_unique<NotebookApp>(services(), *statistics);
  EXPECT_EQ(app->updates().message(), "Updates are not published for this build yet.");
  app->show();
  EXPECT_EQ(app->updates().message(), "Updates are disabled in review builds.");
}

TEST_F(NotebookShellTest, TheBusyCallbackAnswersTheModelsBusyFlagAndBusyWithoutAModel) {
  start(gatedServices());
  const auto isBusy = NotebookApp::updaterIsBusy(&model());
  EXPECT_FALSE(isBusy());
  createNotebook("Notebook");
  ASSERT_NO_FATAL_FAILURE(startHeldImport({writeFile(folder / "a.txt", "A.")}));
  EXPECT_TRUE(isBusy());
  gate->open();
  ASSERT_TRUE(spinUntil([&] { return !model().busy(); }));
  EXPECT_FALSE(isBusy());

  app.reset();
  EXPECT_TRUE(isBusy());
  EXPECT_TRUE(NotebookApp::updaterIsBusy(nullptr)());
}

TEST_F(NotebookShellTest, ATerminationSignalEndsTheRunWithoutTheQuitAlertAndCancelsTheWork) {
  start(gatedServices());
  createNotebook("Notebook");
  ASSERT_NO_FATAL_FAILURE(startHeldImport({writeFile(folder / "a.txt", "A."), writeFile(folder / "b.txt", "B.")}));

  // Stopping speech is the last step of the cancellation; the held store
  // call is let go only then, so the import ends by noticing the request.
  speaker->onStop = [gate = gate] { gate->open(); };
  ui::TerminationSignals::quitOn(*qApp);
  EXPECT_EQ(tovrin::testing::execAfterRaising(SIGTERM), 0);
  EXPECT_EQ(app->delegate().alert(), nullptr);

  ASSERT_TRUE(spinUntil([&] { return !model().busy(); }));
  EXPECT_EQ(model().error(), "");
  const auto sources = model().sources();
  ASSERT_EQ(sources.size(), 1u);  // b.txt was never read
  EXPECT_EQ(sources[0].text, "A.");
}

}  // namespace
}  // namespace tovrin::notebooks
