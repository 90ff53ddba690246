/*
 * Drives the real Qt dialogs without a person: a test shows a dialog, finds a button by its label,
 * clicks it and looks at the answers its callback collected. The one application object is shared
 * by all tests, and the driver reveals its current dialog so that tests can reach the widgets.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>

#include "updater/StandardUserDriver.h"

namespace tovrin::updater {
namespace {

QApplication& application() {
  // QApplication keeps references to argc and argv, so both must live as long as it does.
  static int argc = 1;
  static char name[] = "TovrinUpdaterTests";
  static char* argv[] = {name, nullptr};
  // A process can have just one QApplication, so it is made on first use and never deleted.
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

QPushButton* button(QWidget* dialog, const QString& text) {
  // Searches nested children as well; the label must match exactly, and null means there is no
  // such button.
  for (QPushButton* candidate : dialog->findChildren<QPushButton*>()) {
    if (candidate->text() == text) return candidate;
  }
  return nullptr;
}

class StandardUserDriverTest : public ::testing::Test {
 protected:
  void SetUp() override { application(); }
  StandardUserDriver driver_{"Tovrin Notebooks", "1.0.0"};
  UpdateItem item_{.title = "T", .version = "2", .shortVersion = "1.1.0", .notes = "<b>Bold?</b> & more",
                   .archiveUrl = "https://example.test/a.tar.gz", .length = 1, .signature = "c2ln"};
};

TEST_F(StandardUserDriverTest, UpdateFoundShowsTheNotesAsPlainTextAndAnswersOnce) {
  std::vector<UserDriver::FoundChoice> answers;
  driver_.showUpdateFound(item_, [&](UserDriver::FoundChoice choice) { answers.push_back(choice); });
  QWidget* dialog = driver_.dialog();
  ASSERT_NE(dialog, nullptr);
  // Had the notes been treated as HTML, the tags would be missing from this text.
  EXPECT_EQ(dialog->findChild<QPlainTextEdit*>("notes")->toPlainText(), "<b>Bold?</b> & more");
  QPushButton* install = button(dialog, "Install Update");
  ASSERT_NE(install, nullptr);
  install->click();
  // Lets queued events run, so a late second answer would show up in the comparison.
  QCoreApplication::processEvents();
  EXPECT_EQ(answers, std::vector<UserDriver::FoundChoice>{UserDriver::FoundChoice::install});
}

TEST_F(StandardUserDriverTest, ReadyToInstallOffersNowOrLater) {
  std::vector<UserDriver::ReadyChoice> answers;
  driver_.showReadyToInstall(item_, [&](UserDriver::ReadyChoice choice) { answers.push_back(choice); });
  button(driver_.dialog(), "Later")->click();
  driver_.showReadyToInstall(item_, [&](UserDriver::ReadyChoice choice) { answers.push_back(choice); });
  button(driver_.dialog(), "Install and Relaunch")->click();
  QCoreApplication::processEvents();
  EXPECT_EQ(answers, (std::vector<UserDriver::ReadyChoice>{UserDriver::ReadyChoice::later,
                                                           UserDriver::ReadyChoice::installAndRelaunch}));
}

TEST_F(StandardUserDriverTest, DownloadProgressCancelsAndDismissingAnswersNothing) {
  int cancels = 0;
  driver_.showDownloadStarted([&] { ++cancels; });
  auto* progress = qobject_cast<QProgressDialog*>(driver_.dialog());
  ASSERT_NE(progress, nullptr);
  driver_.showDownloadProgress(512 * 1024, 1024 * 1024);
  // The bar counts in units of 1024 bytes: 1048576 / 1024 = 1024 for the total, 524288 / 1024 =
  // 512 for the part received.
  EXPECT_EQ(progress->maximum(), 1024);
  EXPECT_EQ(progress->value(), 512);
  button(progress, "Cancel")->click();
  EXPECT_EQ(cancels, 1);

  std::vector<UserDriver::FoundChoice> answers;
  driver_.showUpdateFound(item_, [&](UserDriver::FoundChoice choice) { answers.push_back(choice); });
  // Closing from the program is not a choice by the user, so the reply must stay uncalled.
  driver_.dismiss();
  QCoreApplication::processEvents();
  EXPECT_TRUE(answers.empty());
  EXPECT_EQ(driver_.dialog(), nullptr);
}

}  // namespace
}  // namespace tovrin::updater
