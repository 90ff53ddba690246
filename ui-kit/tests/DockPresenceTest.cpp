/*
 * Checks how DockPresence derives the activation policy from the open windows: regular while an
 * eligible window counts, accessory with a visible tray icon otherwise. Window changes queue an
 * update on the object, so most tests change a window, let the event loop run through settle and
 * then read the policy. Nothing is tracked before start. Windows moved to the background stop
 * counting until they are active again, and a registered editor counts whatever its flags are.
 */
#include "ui/DockPresence.h"

#include <gtest/gtest.h>

#include <QSystemTrayIcon>

#include "UiTestSupport.h"

namespace tovrin::ui {
namespace {

using Policy = DockPresence::ActivationPolicy;
using tovrin::testing::processUntil;

// Counts the queued calls that reach an object: each is one policy update.
class QueuedCallCounter : public QObject {
 public:
  // Qt delivers queued slot calls as MetaCall events. Returning false lets the event continue to
  // its object, so counting doesn't suppress the update.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MetaCall) ++count;
    return false;
  }
  int count = 0;
};

class DockPresenceTest : public ::testing::Test {
 protected:
  DockPresenceTest() { tovrin::testing::application(); }
  // All tests share one QApplication, so windows that are still visible are hidden to keep them
  // out of the next test's policy.
  ~DockPresenceTest() override {
    for (QWidget* window : QApplication::topLevelWidgets()) window->hide();
  }

  static std::unique_ptr<QWidget> window(Qt::WindowFlags flags = Qt::Window) {
    auto result = std::make_unique<QWidget>(nullptr, flags);
    result->resize(200, 120);
    return result;
  }
  // Lets the queued update run.
  static void settle() {
    // Handling one event can queue another, such as a policy update after a show event, so a
    // single pass might stop too early.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
};

// Eligibility depends on the window's flags and on registration, not on being shown or on start,
// neither of which happens here.
TEST_F(DockPresenceTest, WhichWindowsAreEligible) {
  DockPresence presence;
  const struct {
    const char* name;
    Qt::WindowFlags flags;
    bool eligible;
  } cases[] = {
      {"plain window", Qt::Window, true},
      {"dialog", Qt::Dialog, true},
      {"tool window (a panel)", Qt::Tool, false},
      {"popup", Qt::Popup, false},
      {"splash screen", Qt::SplashScreen, false},
      {"frameless window", Qt::Window | Qt::FramelessWindowHint, false},
  };
  for (const auto& c : cases) {
    const auto w = window(c.flags);
    EXPECT_EQ(presence.isEligible(w.get()), c.eligible) << c.name;
  }
  const auto panel = window(Qt::Tool);
  presence.registerEditor(panel.get());
  EXPECT_TRUE(presence.isEligible(panel.get())) << "a registered editor always counts";
}

TEST_F(DockPresenceTest, ThePolicyFollowsTheEligibleWindows) {
  DockPresence presence;
  presence.start();
  settle();
  EXPECT_EQ(presence.activationPolicy(), Policy::accessory);
  EXPECT_TRUE(presence.trayIcon().isVisible()) << "the way back to a window";

  auto main = window();
  main->show();
  settle();
  EXPECT_EQ(presence.activationPolicy(), Policy::regular);
  EXPECT_FALSE(presence.trayIcon().isVisible());

  main->showMinimized();
  settle();
  EXPECT_EQ(presence.activationPolicy(), Policy::regular) << "a minimised titled window keeps it";

  main->close();
  settle();
  EXPECT_EQ(presence.activationPolicy(), Policy::accessory);
}

TEST_F(DockPresenceTest, PanelsAndFramelessWindowsDoNotCountUnlessRegistered) {
  DockPresence presence;
  presence.start();
  auto panel = window(Qt::Tool);
  auto frameless = window(Qt::Window | Qt::FramelessWindowHint);
  panel->show();
  frameless->show();
  settle();
  EXPECT_EQ(presence.activationPolicy(), Policy::accessory);

  // Registration queues an update by itself: the panel was already visible, and no window event
  // follows that could cause one.
  presence.registerEditor(panel.get());
  settle();
  EXPECT_EQ(presence.activationPolicy(), Policy::regular);
}

TEST_F(DockPresenceTest, BackgroundWindowsCountAgainOnceActive) {
  DockPresence presence;
  int changes = 0;
  QObject::connect(&presence, &DockPresence::activationPolicyChanged, [&changes] { ++changes; });
  auto main = window();
  main->show();
  presence.moveWindowsToBackground();
  EXPECT_FALSE(presence.isInBackground(main.get())) << "nothing before start()";
  settle();
  EXPECT_EQ(changes, 0);

  presence.start();
  settle();
  ASSERT_EQ(presence.activationPolicy(), Policy::regular);
  // The window is hidden first and is still recorded as a background window. The policy is read
  // without settle, so the call has to update it directly.
  main->hide();
  presence.moveWindowsToBackground();
  EXPECT_TRUE(presence.isInBackground(main.get()));
  EXPECT_EQ(presence.activationPolicy(), Policy::accessory) << "updated at once";

  // Another window has to hold the activation first, so that activating the main window is a real
  // change of the active window. A tool window serves because it isn't eligible and leaves the
  // policy alone.
  auto palette = window(Qt::Tool);  // the active window while the main one is away
  palette->show();
  palette->activateWindow();
  ASSERT_TRUE(processUntil([&] { return QApplication::activeWindow() == palette.get(); }));
  main->show();
  main->activateWindow();
  ASSERT_TRUE(processUntil([&] { return presence.activationPolicy() == Policy::regular; }));
  EXPECT_FALSE(presence.isInBackground(main.get()));
}

TEST_F(DockPresenceTest, TheTrayIconBringsClosedWindowsBackButNoDialog) {
  DockPresence presence;
  presence.start();
  auto main = window();
  auto dialog = window(Qt::Dialog);
  // This window exists but was never opened by anyone, so the tray icon must not bring it up along
  // with the closed ones.
  auto neverShown = window();
  main->show();
  dialog->show();
  settle();
  main->close();
  dialog->close();
  settle();
  ASSERT_EQ(presence.activationPolicy(), Policy::accessory);

  // Emits the signal that a click on the icon would send. The cast is needed because trayIcon
  // returns a const reference and the signal is not const.
  emit const_cast<QSystemTrayIcon&>(presence.trayIcon()).activated(QSystemTrayIcon::Trigger);
  EXPECT_TRUE(main->isVisible());
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_FALSE(neverShown->isVisible());
  ASSERT_TRUE(processUntil([&] { return presence.activationPolicy() == Policy::regular; }));
}

TEST_F(DockPresenceTest, TwoWindowChangesInOneTurnCauseOneUpdate) {
  DockPresence presence;
  presence.start();
  settle();
  // Delivers what start and the first settle may have left in the queue, so that the counter sees
  // only calls caused by the window changes below.
  QCoreApplication::sendPostedEvents(&presence, QEvent::MetaCall);
  QueuedCallCounter counter;
  presence.installEventFilter(&counter);
  auto first = window();
  auto second = window();
  first->show();
  second->hide();
  second->show();
  // Only what those changes queued, before the window system answers.
  QCoreApplication::sendPostedEvents(&presence, QEvent::MetaCall);
  // The changes share one pending update. The policy is already regular after that single call, so
  // the update reads the windows when it runs and not when it was queued.
  EXPECT_EQ(counter.count, 1);
  EXPECT_EQ(presence.activationPolicy(), Policy::regular);
}

// No window is shown and the event loop doesn't run after the call, so the change comes from
// showInDock alone and takes effect immediately.
TEST_F(DockPresenceTest, ShowInDockMakesThePolicyRegular) {
  DockPresence presence;
  presence.start();
  settle();
  ASSERT_EQ(presence.activationPolicy(), Policy::accessory);
  presence.showInDock();
  EXPECT_EQ(presence.activationPolicy(), Policy::regular);
}

}  // namespace
}  // namespace tovrin::ui
