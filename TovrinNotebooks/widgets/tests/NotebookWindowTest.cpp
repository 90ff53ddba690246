// The real window over the real model and a real store in a temporary
// folder: what it shows, what a running operation disables, the sheets, the
// quit guard and what the application object wires up.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <QToolButton>

#include "AppFixture.h"
#include "notebookswidgets/AskTab.h"
#include "notebookswidgets/ErrorBanner.h"
#include "notebookswidgets/NewNoteSheet.h"
#include "notebookswidgets/NotebookDelegate.h"
#include "notebookswidgets/NotebookHeader.h"
#include "notebookswidgets/PassageInspector.h"
#include "notebookswidgets/RowButton.h"
#include "notebookswidgets/SourcesColumn.h"
#include "notebookswidgets/StatusLine.h"
#include "notebookswidgets/WelcomePanel.h"
#include "notebookswidgets/Workspace.h"
#include "ui/AppTheme.h"
#include "ui/AppearanceController.h"
#include "ui/AppearanceSetting.h"

namespace tovrin::notebooks {
namespace {

using testing::AppFixture;
using testing::spinUntil;
using testing::writeFile;

// The tests drive a NotebookApp through its widgets and compare what those show with the state of
// the model behind them. Creating, importing and saving finish later on the event loop, so a test
// spins until busy() is false before it reads a result. Where an operation has to be caught
// halfway, the app starts with gatedServices() and startHeldImport() leaves an import waiting,
// until gate->open() lets it finish. What a test does between those two calls is what happens
// while the model is busy. The recording speaker shows when work was cancelled, because cancelling
// also stops speech.
class NotebookWindowTest : public AppFixture {};

// What QCoreApplication emits as it quits, without ending the test program.
void announceQuit() { ASSERT_TRUE(QMetaObject::invokeMethod(qApp, "aboutToQuit", Qt::DirectConnection)); }

TEST_F(NotebookWindowTest, FirstStartWelcomesTheUser) {
  start();
  NotebookWindow& window = app->window();
  EXPECT_EQ(window.windowTitle(), "Tovrin Notebooks");
  EXPECT_EQ(window.size(), QSize(1180, 780));
  EXPECT_EQ(window.locale().name(), "en_US");
  // The store's file exists as soon as the app has started, before any notebook is created.
  EXPECT_TRUE(std::filesystem::exists(root() / "notebooks.sqlite"));

  EXPECT_TRUE(view().sidebar()->rows().empty());
  EXPECT_EQ(view().header()->title()->text(), "Your knowledge, together.");
  EXPECT_EQ(view().header()->subtitle()->text(), "A private home for the things you want to understand.");
  EXPECT_FALSE(view().header()->addSourcesButton()->isVisible());
  EXPECT_TRUE(view().welcomePanel()->isVisible());
  EXPECT_EQ(view().welcomePanel()->createButton()->text(), "Create your first notebook");
  EXPECT_FALSE(view().statusLine()->isVisible());
  EXPECT_FALSE(view().errorBanner()->isVisible());
  // Guards the loop below, which would pass without checking anything if no label were found.
  EXPECT_TRUE(view().findChildren<QLabel*>().size() > 0);
  // A QLabel left on its default format guesses, and would render a title or message that looks
  // like HTML as rich text. Plain text shows it as typed.
  for (QLabel* label : window.findChildren<QLabel*>()) EXPECT_EQ(label->textFormat(), Qt::PlainText);
}

TEST_F(NotebookWindowTest, ANewNotebookIsCreatedSelectedAndShownEmpty) {
  start();
  view().welcomePanel()->createButton()->click();
  NewNotebookSheet* sheet = view().newNotebookSheet();
  ASSERT_TRUE(sheet->isVisible());
  // The spaces around the name are deliberate: the title checked below has none, so they are
  // dropped on the way to the model.
  QTest::keyClicks(sheet->nameField(), "  Trip to Lisbon  ");
  QTest::mouseClick(sheet->createButton(), Qt::LeftButton);
  // The sheet closes and empties as soon as the request is taken, without waiting for the notebook
  // to be created.
  EXPECT_FALSE(sheet->isVisible());
  EXPECT_EQ(sheet->name(), "");
  // Both conditions are needed: an idle model alone doesn't prove that the new notebook has been
  // selected.
  ASSERT_TRUE(spinUntil([&] { return !model().busy() && model().selectedNotebook().has_value(); }));

  EXPECT_EQ(model().selectedNotebook()->title, "Trip to Lisbon");
  EXPECT_EQ(view().header()->title()->text(), "Trip to Lisbon");
  EXPECT_EQ(view().header()->subtitle()->text(), "0 source excerpts · Source search · Local");
  EXPECT_TRUE(view().header()->addSourcesButton()->isVisible());
  EXPECT_FALSE(view().welcomePanel()->isVisible());
  EXPECT_TRUE(view().sourcesColumn()->hint()->isVisible());
  EXPECT_TRUE(view().sourcesColumn()->addSourcesButton()->isVisible());
  ASSERT_EQ(view().sidebar()->rows().size(), 1u);
  EXPECT_TRUE(view().sidebar()->rows()[0]->highlighted());
  EXPECT_TRUE(view().workspace()->askTab()->emptyState()->isVisible());
}

// Both ways of dismissing the sheet, Cancel and Escape, leave it holding its text, and the welcome
// panel's button brings that text back. Only the sidebar's button starts with an empty name.
TEST_F(NotebookWindowTest, OnlyNewNotebookClearsTheNameTypedBefore) {
  start();
  view().welcomePanel()->createButton()->click();
  NewNotebookSheet* sheet = view().newNotebookSheet();
  QTest::keyClicks(sheet->nameField(), "Half typed");
  QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
  EXPECT_FALSE(sheet->isVisible());

  view().welcomePanel()->createButton()->click();
  EXPECT_EQ(sheet->name(), "Half typed");
  QTest::keyClick(sheet, Qt::Key_Escape);
  view().sidebar()->newNotebookButton()->click();
  EXPECT_EQ(sheet->name(), "");
}

TEST_F(NotebookWindowTest, ChoosingANotebookShowsItsAskTabWithAnEmptyQuestion) {
  start();
  createNotebook("First");
  createNotebook("Second");
  // Moves away from the state that choosing a notebook should produce, so the checks after the
  // click can't pass merely because nothing changed.
  model().setTab(NotebookModel::kNotesTab);
  model().setQuestion("Half a question");
  // The workspace's button follows the tab: New note on the notes tab, Summarize on the Ask tab
  // once the click has switched back.
  EXPECT_TRUE(view().workspace()->newNoteButton()->isVisible());

  QTest::mouseClick(view().sidebar()->rows()[0], Qt::LeftButton);
  EXPECT_EQ(model().selectedNotebook()->title, "First");
  EXPECT_EQ(model().tab(), "Ask");
  EXPECT_EQ(model().question(), "");
  EXPECT_TRUE(view().workspace()->askTab()->isVisible());
  EXPECT_TRUE(view().workspace()->summarizeButton()->isVisible());
  EXPECT_EQ(view().workspace()->askTab()->questionField()->toPlainText(), "");
  EXPECT_TRUE(view().sidebar()->rows()[0]->highlighted());
  EXPECT_FALSE(view().sidebar()->rows()[1]->highlighted());
}

TEST_F(NotebookWindowTest, WhileAnImportRunsTheWindowWaitsForItAndOffersCancel) {
  start(gatedServices());
  createNotebook("Notebook");
  // One source already there, to open while the import runs.
  gate->open();
  addSources({writeFile(folder / "first.txt", "The first source text.")});
  ASSERT_EQ(model().sources().size(), 1u);
  // Closed again, so that the next import stops at the gate instead of running through like the
  // first one.
  gate->close();

  // A fatal failure inside a helper only returns from that helper. The macro ends this test as
  // well, so the checks below never run without a held import.
  ASSERT_NO_FATAL_FAILURE(
      startHeldImport({writeFile(folder / "second.txt", "Second."), writeFile(folder / "third.txt", "Third.")}));
  EXPECT_TRUE(model().busy());
  // The progress text reaches the status line through the event loop, so it is waited for and not
  // compared at once.
  ASSERT_TRUE(spinUntil([&] { return view().statusLine()->text()->text() == "Importing second.txt…"; }));
  EXPECT_TRUE(view().statusLine()->isVisible());

  for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{
           view().sidebar()->newNotebookButton(), view().sidebar()->rows()[0], view().header()->addSourcesButton(),
           view().workspace()->summarizeButton(), view().workspace()->newNoteButton(),
           view().workspace()->askTab()->askButton()}) {
    // The button's text is added to the failure message, since the loop would otherwise not tell
    // which of the six was still enabled.
    EXPECT_FALSE(button->isEnabled()) << button->text().toStdString();
  }
  EXPECT_FALSE(view().workspace()->askTab()->questionField()->isEnabled());
  EXPECT_TRUE(view().statusLine()->cancelButton()->isEnabled());
  EXPECT_TRUE(view().sourcesColumn()->rows()[0]->isEnabled());

  // A source opens in the inspector, whole, while the import runs.
  QTest::mouseClick(view().sourcesColumn()->rows()[0], Qt::LeftButton);
  PassageInspector* inspector = view().inspector();
  ASSERT_TRUE(inspector->isVisible());
  EXPECT_EQ(inspector->text()->text(), "The first source text.");
  EXPECT_EQ(inspector->sourceTitle()->text(), "first.txt");
  EXPECT_TRUE(inspector->readAloudButton()->isEnabled());
  QTest::mouseClick(inspector->doneButton(), Qt::LeftButton);
  EXPECT_FALSE(model().inspecting().has_value());

  // Cancel: the file being added finishes, the next one is never read, and
  // no error is shown.
  QTest::mouseClick(view().statusLine()->cancelButton(), Qt::LeftButton);
  // Speech is stopped within the click itself. Cancelling has to come before the gate opens, or
  // the import could go on to third.txt before it sees the request.
  EXPECT_GE(speaker->stops, 1);
  gate->open();
  ASSERT_TRUE(spinUntil([&] { return !model().busy(); }));
  EXPECT_FALSE(view().statusLine()->isVisible());
  EXPECT_FALSE(view().errorBanner()->isVisible());
  EXPECT_EQ(model().error(), "");
  // Two sources: first.txt from before and second.txt, which was already under way. third.txt is
  // missing.
  ASSERT_EQ(model().sources().size(), 2u);
  EXPECT_EQ(model().sources()[1].title, "second.txt");
  EXPECT_EQ(view().header()->subtitle()->text(), "2 source excerpts · Source search · Local");
}

TEST_F(NotebookWindowTest, TypedTextIsNotLostWhenARequestArrivesDuringAnOperation) {
  start(gatedServices());
  createNotebook("Notebook");
  ASSERT_NO_FATAL_FAILURE(startHeldImport({writeFile(folder / "slow.txt", "Slow.")}));

  // Sheets opened before the operation started keep their texts and stay
  // open until the operation has ended and the request is taken.
  NewNotebookSheet* notebookSheet = view().newNotebookSheet();
  notebookSheet->setName("Kept name");
  notebookSheet->open();
  EXPECT_FALSE(notebookSheet->createButton()->isEnabled());
  // Return would normally submit the sheet. With the create button disabled it must neither close
  // the sheet nor drop the name.
  QTest::keyClick(notebookSheet->nameField(), Qt::Key_Return);
  EXPECT_TRUE(notebookSheet->isVisible());
  EXPECT_EQ(notebookSheet->name(), "Kept name");
  notebookSheet->reject();

  NewNoteSheet* noteSheet = view().newNoteSheet();
  // Empties the whole sheet first, so the note has no title and is saved as "Untitled note".
  noteSheet->clear();
  noteSheet->textEditor()->setPlainText("A note typed while importing");
  noteSheet->open();
  EXPECT_FALSE(noteSheet->saveButton()->isEnabled());

  gate->open();
  ASSERT_TRUE(spinUntil([&] { return !model().busy(); }));
  // Fatal on purpose: a click on a disabled button does nothing, and the wait for the note would
  // then run out.
  ASSERT_TRUE(noteSheet->saveButton()->isEnabled());
  QTest::mouseClick(noteSheet->saveButton(), Qt::LeftButton);
  EXPECT_FALSE(noteSheet->isVisible());
  ASSERT_TRUE(spinUntil([&] { return !model().busy() && model().notes().size() == 1; }));
  EXPECT_EQ(model().notes()[0].title, "Untitled note");
  EXPECT_EQ(model().notes()[0].text, "A note typed while importing");
}

TEST_F(NotebookWindowTest, QuittingWhileBusyIsRefusedWithTheAlertAndTheWorkGoesOn) {
  start(gatedServices());
  createNotebook("Notebook");
  ASSERT_NO_FATAL_FAILURE(startHeldImport({writeFile(folder / "slow.txt", "Slow text.")}));

  NotebookWindow& window = app->window();
  // QWidget::close() returns false when the close event is refused, so the window stays open.
  EXPECT_FALSE(window.close());
  EXPECT_TRUE(window.isVisible());
  QMessageBox* alert = app->delegate().alert();
  ASSERT_NE(alert, nullptr);
  EXPECT_TRUE(alert->isVisible());
  EXPECT_EQ(alert->text(), "Your notebook is still processing");
  EXPECT_EQ(alert->informativeText(), "Finish or cancel the current task before quitting.");
  ASSERT_EQ(alert->buttons().size(), 1);
  EXPECT_EQ(alert->buttons()[0]->text(), "Back");

  // The quit command goes through the same guard, and shows one alert.
  window.quitAction()->trigger();
  // The same pointer shows that the second attempt kept the alert already open and didn't stack
  // another on it.
  EXPECT_EQ(app->delegate().alert(), alert);
  QTest::mouseClick(alert->buttons()[0], Qt::LeftButton);
  // The delegate lets go of the alert once the event loop has run, so `alert` must not be used
  // after this wait.
  ASSERT_TRUE(spinUntil([&] { return app->delegate().alert() == nullptr; }));
  // Going back only dismisses the alert; the import is neither cancelled nor finished by it.
  EXPECT_TRUE(model().busy());

  gate->open();
  ASSERT_TRUE(spinUntil([&] { return !model().busy(); }));
  EXPECT_EQ(model().sources().size(), 1u);
  EXPECT_TRUE(window.close());
  EXPECT_EQ(app->delegate().alert(), nullptr);
}

TEST_F(NotebookWindowTest, TheDelegateLetsTheApplicationQuitWithoutAModel) {
  NotebookDelegate delegate;
  EXPECT_TRUE(delegate.confirmQuit(nullptr));
  EXPECT_EQ(delegate.alert(), nullptr);
  delegate.cleanUp();  // nothing to stop
}

TEST_F(NotebookWindowTest, TerminationCancelsTheRunningWorkAndSilencesSpeech) {
  start(gatedServices());
  createNotebook("Notebook");
  ASSERT_NO_FATAL_FAILURE(startHeldImport({writeFile(folder / "a.txt", "A."), writeFile(folder / "b.txt", "B.")}));

  // Speech may have been stopped before this point, so the count is compared with a baseline and
  // not with zero.
  const int stopsBefore = speaker->stops;
  announceQuit();
  EXPECT_GT(speaker->stops, stopsBefore);
  // Opened only after the quit was announced, so the import meets the cancellation before it can
  // turn to b.txt.
  gate->open();
  ASSERT_TRUE(spinUntil([&] { return !model().busy(); }));
  EXPECT_EQ(model().error(), "");
  EXPECT_EQ(model().sources().size(), 1u);  // b.txt was never read
}

TEST_F(NotebookWindowTest, EndingTheApplicationStopsTheRunningWorkAndWaitsForIt) {
  start(gatedServices());
  createNotebook("Notebook");
  ASSERT_NO_FATAL_FAILURE(startHeldImport({writeFile(folder / "a.txt", "A."), writeFile(folder / "b.txt", "B.")}));

  // The model silences speech right after asking the import to stop; only
  // then is the store call under way let go, so the import ends by noticing
  // the request, and the application waits for that.
  speaker->onStop = [gate = gate] { gate->open(); };
  // Destroying the app blocks this thread until the import has ended. The gate therefore has to be
  // opened from onStop, as no later line could run to open it.
  app.reset();

  // The model is gone, so the outcome is read from disk by a second store on the same folder.
  notebookcore::NotebookStore store(root());
  const auto notebooks = store.notebooks();
  ASSERT_EQ(notebooks.size(), 1u);
  const auto sources = store.sources(notebooks[0].id);
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0].title, "a.txt");
}

TEST_F(NotebookWindowTest, ShowingTheWindowStartsStatisticsAndHandsTheModelToTheDelegate) {
  statistics = std::make_unique<ui::TovrinSignals>(
      settings::ApplicationInfo(nlohmann::json{{"CFBundleIdentifier", "app.tovrin.notebooks"},
                                               {"TovrinRavlenEndpoint", "https://127.0.0.1:9/"},
                                               {"TovrinRavlenKey", "test-key"}}),
      defaults);
  // The key ends in the bundle identifier given above, so the two have to change together.
  const std::string marker = "tovrin.session.active.v1.app.tovrin.notebooks";
  app = std::make_unique<NotebookApp>(services(), *statistics);
  // Constructing the app does neither job yet: the delegate has no model and no session is marked
  // until show().
  EXPECT_EQ(app->delegate().model(), nullptr);
  EXPECT_FALSE(defaults->boolValue(marker).has_value());

  app->show();
  EXPECT_EQ(app->delegate().model(), &app->model());
  // Compares an optional with a bool, which holds only when the marker is both present and true.
  EXPECT_EQ(defaults->boolValue(marker), true);

  announceQuit();
  // Quitting removes the marker altogether; a stored false would still have a value and fail here.
  EXPECT_FALSE(defaults->boolValue(marker).has_value());
}

TEST_F(NotebookWindowTest, TheAppearanceSettingChoosesTheWindowsColours) {
  // Stored before start(), so that the app comes up dark without a change of setting while it
  // runs.
  defaults->setString("appearance", "dark");
  start();
  EXPECT_TRUE(app->appearanceController().isDark());
  EXPECT_TRUE(ui::AppTheme::isDark(app->window().palette()));
  EXPECT_EQ(QApplication::style()->name().toLower(), "fusion");

  app->appearance().setValue("light");
  // A later change takes effect at once, on the application's palette, without a restart or a turn
  // of the event loop.
  EXPECT_FALSE(ui::AppTheme::isDark(QApplication::palette()));
}

TEST_F(NotebookWindowTest, AFailedImportShowsItsMessageUntilDismissed) {
  start();
  createNotebook("Notebook");
  addSources({writeFile(folder / "slides.key", "not a supported file")});
  ASSERT_TRUE(view().errorBanner()->isVisible());
  EXPECT_EQ(view().errorBanner()->message()->text(), "Choose PDF, TXT, Markdown, audio or a Tovrin recording.json file.");

  QTest::mouseClick(view().errorBanner()->dismissButton(), Qt::LeftButton);
  // Dismissing clears the error in the model as well, so the banner has nothing left to show.
  EXPECT_EQ(model().error(), "");
  EXPECT_FALSE(view().errorBanner()->isVisible());
}

TEST_F(NotebookWindowTest, CancellingTheFileChooserImportsNothing) {
  start();
  createNotebook("Notebook");
  // An empty list of chosen files stands for a chooser that was cancelled.
  chosen.clear();
  view().chooseSources();
  // Checked straight after the call, without spinning, to show that no operation was even started.
  EXPECT_FALSE(model().busy());
  EXPECT_TRUE(model().sources().empty());
}

}  // namespace
}  // namespace tovrin::notebooks
