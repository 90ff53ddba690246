/*
 * Exercises the feedback form from its send rule up to a delivered request. A table test covers
 * canSend alone, and the fixture launches an app facade against a local StatisticsServer, opens
 * its support window and drives the widgets by object name. A click on send passes through the
 * form to the server, whose recorded requests and chosen replies show what was posted and how the
 * form reacts. Without a server the build counts as unconfigured, and copying remains. The last
 * tests cover the menu commands and the details text that goes with a report.
 */
#include "ui/BetaSupportView.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

#include "UiTestSupport.h"
#include "ui/BetaSupportCommands.h"
#include "ui/BetaSupportInformation.h"

namespace tovrin::ui {
namespace {

using tovrin::testing::Launch;
using tovrin::testing::processUntil;
using tovrin::testing::StatisticsServer;
using tovrin::testing::TemporaryFolder;

const QString kEmoji = QString::fromUtf8("\xF0\x9F\x98\x80");  // outside the BMP: 2 UTF-16 units

// Two different measures are at work. Whether there is a message is judged with white space
// ignored, but the limit counts the text as typed in UTF-16 units. So 1000 emoji take 2 x 1000 =
// 2000 units and pass, one more letter makes 2001 and fails, and 2000 letters plus a newline fail
// as well.
TEST(BetaSupportViewRules, SendNeedsAConfiguredBuildAndAMessageOfAtMost2000Units) {
  const struct {
    const char* name;
    QString message;
    bool sending;
    bool configured;
    bool canSend;
  } cases[] = {
      {"empty", "", false, true, false},
      {"white space and newlines", " \n\t \n", false, true, false},
      {"a word", "Hello", false, true, true},
      {"2000 letters", QString(2000, 'a'), false, true, true},
      {"2001 letters", QString(2001, 'a'), false, true, false},
      {"1000 emoji", kEmoji.repeated(1000), false, true, true},
      {"1000 emoji and a letter", kEmoji.repeated(1000) + "a", false, true, false},
      {"2000 letters and a newline, counted as typed", QString(2000, 'a') + "\n", false, true, false},
      {"while sending", "Hello", true, true, false},
      {"unconfigured build", "Hello", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BetaSupportView::canSend(c.message, c.sending, c.configured), c.canSend) << c.name;
  }
}

// Each test opens the window through open and keeps the returned Launch as a local variable.
// Locals are destroyed before the fixture's members, so the launch is gone before the server and
// the folder it was given.
class FeedbackWindowTest : public ::testing::Test {
 protected:
  Launch open(bool configured, bool bug = false) {
    // A null server stands for a build without online reporting. The same choice goes into the
    // application info and into the launch, so the two agree.
    auto run = tovrin::testing::launch(folder / "app.tovrin.notebooks.json",
                                       tovrin::testing::notebooksInfo(configured ? &server : nullptr),
                                       configured ? &server : nullptr);
    run.facade->showSupportWindow(bug);
    return run;
  }

  template <class T>
  static T* find(const Launch& run, const char* name) {
    // Finds a widget by object name anywhere below the support window. A missing name is reported
    // with EXPECT_NE, which doesn't stop the test, so the caller still receives the null pointer.
    T* widget = run.facade->supportWindow()->findChild<T*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  static BetaSupportView* form(const Launch& run) {
    return run.facade->supportWindow()->findChild<BetaSupportView*>();
  }
  static void type(const Launch& run, const QString& text) {
    find<QPlainTextEdit>(run, "message")->setPlainText(text);
  }
  static QString text(const Launch& run, const char* label) { return find<QLabel>(run, label)->text(); }

  StatisticsServer server;
  TemporaryFolder folder;
};

TEST_F(FeedbackWindowTest, TheFormShowsItsTitlePromptCounterAndDetails) {
  auto run = open(true);
  EXPECT_EQ(text(run, "title"), "Tovrin Notebooks");
  EXPECT_EQ(text(run, "prompt"), "What would make this app better?");
  EXPECT_EQ(find<QLabel>(run, "title")->textFormat(), Qt::PlainText);
  EXPECT_TRUE(find<QToolButton>(run, "feedbackSegment")->isChecked());
  EXPECT_EQ(text(run, "counter"), "0/2000 characters");
  EXPECT_EQ(text(run, "details"), run.facade->appDetails());
  EXPECT_FALSE(find<QLabel>(run, "details")->isVisible());
  find<QToolButton>(run, "detailsToggle")->click();
  EXPECT_TRUE(find<QLabel>(run, "details")->isVisible());
  EXPECT_FALSE(find<QLabel>(run, "configurationCaption")->isVisible());
  EXPECT_FALSE(find<QLabel>(run, "result")->isVisible());

  // The counter shows UTF-16 units without trimming: one space, two units for the emoji and one
  // newline make 4.
  type(run, QString(" ") + kEmoji + "\n");
  EXPECT_EQ(text(run, "counter"), "4/2000 characters");
  EXPECT_TRUE(find<QPushButton>(run, "sendReport")->isEnabled());
  type(run, QString(2000, 'a') + "\n");
  EXPECT_EQ(text(run, "counter"), "2001/2000 characters");
  EXPECT_FALSE(find<QPushButton>(run, "sendReport")->isEnabled());
  // White space alone still counts as 3 characters, yet there is nothing to send, so the counter
  // and the button follow different rules.
  type(run, " \n ");
  EXPECT_EQ(text(run, "counter"), "3/2000 characters");
  EXPECT_FALSE(find<QPushButton>(run, "sendReport")->isEnabled());
}

TEST_F(FeedbackWindowTest, AMessageIsNeverReadAsMarkup) {
  auto run = open(true);
  type(run, "<b>bold</b>");
  EXPECT_EQ(form(run)->message(), "<b>bold</b>");
  EXPECT_EQ(find<QLabel>(run, "result")->textFormat(), Qt::PlainText);
}

TEST_F(FeedbackWindowTest, CopyReportPutsTheMessageAndDetailsOnTheClipboard) {
  auto run = open(true);
  // With an empty message the report is just the separator, two newlines, followed by the details.
  find<QPushButton>(run, "copyReport")->click();
  EXPECT_EQ(QApplication::clipboard()->text(), "\n\n" + run.facade->appDetails());
  EXPECT_EQ(text(run, "result"), "Copied.");
  EXPECT_EQ(find<QLabel>(run, "result")->accessibleName(), "Copied.");

  type(run, "  The sidebar flickers.\n");
  find<QPushButton>(run, "copyReport")->click();
  // Copying keeps the message exactly as typed. Its own final newline plus the two of the
  // separator give three in a row, and the leading spaces stay. Sending, in contrast, trims the
  // text.
  EXPECT_EQ(QApplication::clipboard()->text(), "  The sidebar flickers.\n\n\n" + run.facade->appDetails());
}

TEST_F(FeedbackWindowTest, ASuccessfulSendClearsTheMessage) {
  // The reply has to be held back before the click. Otherwise the request could finish before the
  // test has looked at the sending state, in which the button, the text field and the type switch
  // are all disabled.
  server.hold();
  auto run = open(true, /*bug=*/true);
  type(run, "  Export fails on large notebooks.\n");
  auto* send = find<QPushButton>(run, "sendReport");
  ASSERT_TRUE(send->isEnabled());
  send->click();
  EXPECT_TRUE(form(run)->isSending());
  EXPECT_EQ(send->text(), "Sending…");
  EXPECT_FALSE(send->isEnabled());
  EXPECT_FALSE(find<QPlainTextEdit>(run, "message")->isEnabled());
  EXPECT_FALSE(find<QToolButton>(run, "bugSegment")->isEnabled());

  // Releasing after the request has arrived ends the sending state in a controlled place. The form
  // then handles the reply in the event loop, so the test polls isSending instead of reading it
  // once.
  ASSERT_TRUE(server.waitForRequests(1));
  server.release();
  ASSERT_TRUE(processUntil([&] { return !form(run)->isSending(); }));
  EXPECT_EQ(text(run, "result"), "Report sent. Thank you.");
  EXPECT_EQ(form(run)->message(), "");
  EXPECT_EQ(send->text(), "Send report");
  // The posted message has lost its outer spaces and newline, although the text field held them
  // until the send succeeded. The category comes from the type with which the window was opened.
  const auto body = server.requests().at(0).json();
  EXPECT_EQ(server.requests().at(0).path, "/v1/feedback");
  EXPECT_EQ(body["message"], "Export fails on large notebooks.");
  EXPECT_EQ(body["category"], "bug");
}

TEST_F(FeedbackWindowTest, AFailedSendKeepsTheMessage) {
  // A 500 reply leaves open whether the report was stored, which is why the form keeps the text
  // and warns about duplicates instead of claiming that nothing was sent.
  server.respondWith(500);
  auto run = open(true);
  type(run, "Please add dark mode.");
  find<QPushButton>(run, "sendReport")->click();
  ASSERT_TRUE(processUntil([&] { return !form(run)->isSending(); }));
  EXPECT_EQ(text(run, "result"),
            "Delivery could not be confirmed. Your message is preserved; retrying may duplicate a report.");
  EXPECT_EQ(form(run)->message(), "Please add dark mode.");
  EXPECT_TRUE(find<QPushButton>(run, "sendReport")->isEnabled());
  EXPECT_EQ(server.requests().at(0).json()["category"], "feedback");
}

TEST_F(FeedbackWindowTest, ReportABugSwitchesTheTypeAndKeepsTheText) {
  auto run = open(true);
  type(run, "Unsent words");
  // Calling showSupportWindow on an open window switches the type in the existing form. Replacing
  // the form would lose the unsent text.
  run.facade->showSupportWindow(true);
  EXPECT_TRUE(find<QToolButton>(run, "bugSegment")->isChecked());
  EXPECT_EQ(text(run, "prompt"), "What happened, and what did you expect?");
  EXPECT_EQ(form(run)->message(), "Unsent words");

  // The other direction: a click on the segment in the form has to reach the facade's own flag.
  find<QToolButton>(run, "feedbackSegment")->click();
  EXPECT_FALSE(run.facade->feedbackIsBug());
}

TEST_F(FeedbackWindowTest, AnUnconfiguredBuildOnlyCopies) {
  auto run = open(false);
  EXPECT_TRUE(find<QLabel>(run, "configurationCaption")->isVisible());
  EXPECT_EQ(text(run, "configurationCaption"),
            "Online reporting is not configured in this build. You can copy your report.");
  type(run, "Hello");
  EXPECT_FALSE(find<QPushButton>(run, "sendReport")->isEnabled());
  // Calls the operation directly, past the disabled button. No request may leave and the form must
  // not enter the sending state, since no reply would come to end it.
  form(run)->sendReport();  // the operation checks again
  EXPECT_FALSE(form(run)->isSending());
  find<QPushButton>(run, "copyReport")->click();
  EXPECT_EQ(text(run, "result"), "Copied.");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(FeedbackWindowTest, TheMenuCommandsOpenTheWindowWithTheirType) {
  // Launches without open, so no support window exists until a menu command creates it.
  auto run = tovrin::testing::launch(folder / "store.json", tovrin::testing::notebooksInfo(&server), &server);
  QMenu help("Help");
  help.addAction("Tovrin Notebooks Help");
  BetaSupportCommands::addTo(&help, *run.facade);
  const auto actions = help.actions();
  // One existing help entry, then the separator and the two commands that addTo appends, which
  // makes 4.
  ASSERT_EQ(actions.size(), 4);
  EXPECT_TRUE(actions[1]->isSeparator());
  EXPECT_EQ(actions[2]->text(), "Send feedback…");
  EXPECT_EQ(actions[3]->text(), "Report a bug…");

  actions[3]->trigger();
  ASSERT_NE(run.facade->supportWindow(), nullptr);
  EXPECT_TRUE(run.facade->supportWindow()->isVisible());
  EXPECT_TRUE(run.facade->feedbackIsBug());
  // The window is already open as a bug report here, so this also shows that the command resets
  // the type to feedback.
  actions[2]->trigger();
  EXPECT_FALSE(run.facade->feedbackIsBug());
}

// The details are plain lines made from the name, the bundle information and the system facts. The
// expected text has no line for memory, although the facts carry a value for it.
TEST(BetaSupportInformation, DescribesTheApplicationAndMarksMissingValues) {
  const telemetry::SystemFacts facts{.osVersion = "6.1.0", .architecture = "aarch64", .physicalMemory = 0};
  const settings::ApplicationInfo info(
      nlohmann::json{{"CFBundleShortVersionString", "1.4.2"}, {"CFBundleVersion", "57"}});
  EXPECT_EQ(BetaSupportInformation::details("Tovrin Notebooks", info, facts),
            "App: Tovrin Notebooks\nVersion: 1.4.2\nBuild: 57\nLinux: 6.1.0\nApp architecture: aarch64");
  // Here the short version is absent and the build is a JSON number, not a string. Both count as
  // missing and read "Unavailable".
  const settings::ApplicationInfo noVersions(nlohmann::json{{"CFBundleVersion", 57}});
  EXPECT_EQ(BetaSupportInformation::details("Tovrin", noVersions, facts),
            "App: Tovrin\nVersion: Unavailable\nBuild: Unavailable\nLinux: 6.1.0\nApp architecture: aarch64");
}

}  // namespace
}  // namespace tovrin::ui
