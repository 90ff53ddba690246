/*
 * Checks the alert that asks whether to keep running in the background, quit or cancel. The plain
 * tests build the alert with makeAlert and inspect its texts, buttons and text format without
 * answering it. The fixture tests go through present, which blocks while the alert is up, so the
 * answer is queued on a timer beforehand. Afterwards they look at how often the quit callback ran,
 * which windows are still visible and what the shared DockPresence recorded.
 */
#include "ui/BackgroundQuitConfirmation.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "UiTestSupport.h"
#include "ui/DockPresence.h"

namespace tovrin::ui {
namespace {

const QString kKeepDetails =
    "Keep running in background closes the window. The menu bar icon and enabled shortcuts stay available.";
// The leading space matters: the busy text is appended directly to kKeepDetails to form one
// paragraph.
const QString kBusyDetails = " Your current task will continue. Finish or cancel it before quitting the app.";

QStringList titles(const QMessageBox& alert) {
  QStringList result;
  for (const auto* button : alert.findChildren<QPushButton*>()) result << button->text();
  return result;
}

TEST(BackgroundQuitConfirmation, AsksWithThreeButtonsInOrder) {
  tovrin::testing::application();
  const auto alert = BackgroundQuitConfirmation::makeAlert("Tovrin Calls", false);
  EXPECT_EQ(alert->text(), "Keep Tovrin Calls running?");
  EXPECT_EQ(alert->informativeText(), kKeepDetails);
  EXPECT_EQ(titles(*alert), (QStringList{"Keep running in background", "Quit app", "Cancel"}));
  EXPECT_EQ(alert->defaultButton()->text(), "Keep running in background");
  EXPECT_EQ(alert->escapeButton()->objectName(), "cancel");
  EXPECT_TRUE(alert->findChild<QPushButton*>("quit")->isEnabled());

  // Button positions are settled by the layout once the alert is shown. Comparing global x
  // coordinates checks the order on screen, which a button box may arrange differently from the
  // order of creation.
  alert->show();
  const auto* keep = alert->findChild<QPushButton*>("keepRunning");
  const auto* quit = alert->findChild<QPushButton*>("quit");
  const auto* cancel = alert->findChild<QPushButton*>("cancel");
  EXPECT_LT(keep->mapToGlobal(QPoint()).x(), quit->mapToGlobal(QPoint()).x());
  EXPECT_LT(quit->mapToGlobal(QPoint()).x(), cancel->mapToGlobal(QPoint()).x());
}

TEST(BackgroundQuitConfirmation, WhileBusyItSaysSoAndQuitCannotBePressed) {
  tovrin::testing::application();
  const auto alert = BackgroundQuitConfirmation::makeAlert("Tovrin Dictation", true);
  EXPECT_EQ(alert->informativeText(), kKeepDetails + kBusyDetails);
  EXPECT_FALSE(alert->findChild<QPushButton*>("quit")->isEnabled());
  EXPECT_TRUE(alert->findChild<QPushButton*>("keepRunning")->isEnabled());
  EXPECT_TRUE(alert->findChild<QPushButton*>("cancel")->isEnabled());
}

TEST(BackgroundQuitConfirmation, TheAppNameIsShownAsPlainText) {
  tovrin::testing::application();
  const auto alert = BackgroundQuitConfirmation::makeAlert("<b>Calls</b>", false);
  EXPECT_EQ(alert->textFormat(), Qt::PlainText);
}

// Shows a normal window and a Qt::Tool panel while the shared DockPresence is running, so a test
// can see which of them an answer hides. Quitting is replaced by a counter, which lets the test
// process survive the quit button.
class QuitConfirmationAnswerTest : public ::testing::Test {
 protected:
  QuitConfirmationAnswerTest() {
    DockPresence::shared().start();
    main.setWindowTitle("Main");
    main.resize(300, 200);
    main.show();
    panel.show();
    QCoreApplication::processEvents();
  }
  // The DockPresence is shared between tests, so no window of this test may stay visible for the
  // next one.
  ~QuitConfirmationAnswerTest() override {
    main.hide();
    panel.hide();
  }

  // Presents the alert and, once it is up, lets `answer` act on it.
  void presentAndAnswer(bool busy, const std::function<void(QMessageBox&)>& answer) {
    // The timer must be queued before present is called, because present returns only after the
    // alert is answered. The zero timeout fires inside the alert's own event loop, where the
    // lambda waits for the modal widget to appear.
    QTimer::singleShot(0, [answer] {
      ASSERT_TRUE(tovrin::testing::processUntil([] { return QApplication::activeModalWidget() != nullptr; }));
      auto* alert = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(alert, nullptr);
      answer(*alert);
    });
    BackgroundQuitConfirmation::present("Tovrin Calls", busy, [this] { ++quits; });
  }

  static void click(QMessageBox& alert, const char* button) { alert.findChild<QPushButton*>(button)->click(); }

  // Members are constructed in declaration order, and Qt needs a QApplication before the first
  // QWidget.
  QApplication& application = tovrin::testing::application();  // before the windows
  QWidget main;
  QWidget panel{nullptr, Qt::Tool};
  int quits = 0;
};

TEST_F(QuitConfirmationAnswerTest, QuitAsksTheApplicationToEnd) {
  presentAndAnswer(false, [](QMessageBox& alert) { click(alert, "quit"); });
  EXPECT_EQ(quits, 1);
  EXPECT_TRUE(main.isVisible());
}

TEST_F(QuitConfirmationAnswerTest, EscapeCancelsAndAPressOnADisabledQuitDoesNothing) {
  presentAndAnswer(true, [](QMessageBox& alert) {
    // QPushButton::click does nothing on a disabled button, so the alert is still open to receive
    // the Escape key that follows.
    click(alert, "quit");
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&alert, &escape);
  });
  EXPECT_EQ(quits, 0);
  EXPECT_TRUE(main.isVisible());
  EXPECT_FALSE(DockPresence::shared().isInBackground(&main));
}

TEST_F(QuitConfirmationAnswerTest, KeepRunningHidesTheWindowsUntilOneIsActiveAgain) {
  presentAndAnswer(false, [](QMessageBox& alert) { click(alert, "keepRunning"); });
  EXPECT_EQ(quits, 0);
  EXPECT_FALSE(main.isVisible());
  EXPECT_TRUE(panel.isVisible()) << "panels stay";
  EXPECT_TRUE(DockPresence::shared().isInBackground(&main));
  EXPECT_EQ(DockPresence::shared().activationPolicy(), DockPresence::ActivationPolicy::accessory);

  // Showing the window is followed by activating it, since activation is what takes it out of the
  // background. The policy changes through the event loop, hence the wait.
  main.show();
  main.activateWindow();
  ASSERT_TRUE(tovrin::testing::processUntil([] {
    return DockPresence::shared().activationPolicy() == DockPresence::ActivationPolicy::regular;
  }));
  EXPECT_FALSE(DockPresence::shared().isInBackground(&main));
}

}  // namespace
}  // namespace tovrin::ui
