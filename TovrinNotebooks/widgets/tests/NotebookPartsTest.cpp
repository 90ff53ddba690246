// The window's parts on their own, driven through their inputs and their
// controls: texts, enabled states, emitted requests and what reaches the
// clipboard.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include "WidgetTestSupport.h"
#include "notebookswidgets/AnswerRow.h"
#include "notebookswidgets/AskTab.h"
#include "notebookswidgets/ErrorBanner.h"
#include "notebookswidgets/NewNoteSheet.h"
#include "notebookswidgets/NewNotebookSheet.h"
#include "notebookswidgets/NotebookHeader.h"
#include "notebookswidgets/NotesTab.h"
#include "notebookswidgets/PassageInspector.h"
#include "notebookswidgets/RowButton.h"
#include "notebookswidgets/Sidebar.h"

namespace tovrin::notebooks {
namespace {

using foundation::Uuid;
using notebookcore::EvidenceChunk;
using notebookcore::NotebookMessage;
using notebookcore::NotebookNote;
using testing::application;
using testing::spinUntil;

// Both ids are new on each call, so two passages with equal texts still differ in their ids. A
// test that compares a passage later has to keep the returned object.
EvidenceChunk passage(const std::string& title, const std::string& locator, const std::string& text = "Passage text") {
  return EvidenceChunk{Uuid::random(), Uuid::random(), title, locator, text};
}

// Each call stands for a different answer, even with the same question and text, because its ids
// are new.
NotebookMessage answer(const std::string& question, const std::string& text, std::vector<EvidenceChunk> evidence = {}) {
  return NotebookMessage{Uuid::random(), Uuid::random(), question, text, std::move(evidence)};
}

class NotebookPartsTest : public ::testing::Test {
 protected:
  // Qt needs an application object before the first widget is built, so this runs ahead of each
  // test body.
  NotebookPartsTest() { application(); }
};

// The noun is singular for exactly 1 and plural for 0, 3 and 12. The engine id counts only when
// canGenerate is true: the first and the last case share an id, yet the first reads "Source
// search" and the last gives the model's name.
TEST_F(NotebookPartsTest, CountLineNamesTheSourcesAndTheEngineThatAnswers) {
  struct Case {
    std::size_t sources;
    bool canGenerate;
    const char* engine;
    const char* expected;
  };
  const Case cases[] = {
      {0, false, "qwen/qwen3.5-9b", "0 source excerpts · Source search · Local"},
      {1, false, "qwen/qwen3.5-9b", "1 source excerpt · Source search · Local"},
      {3, false, "source-search", "3 source excerpts · Source search · Local"},
      {3, true, "google/gemma-4-e2b", "3 source excerpts · Gemma 4 E2B · Local"},
      {12, true, "qwen/qwen3.5-9b", "12 source excerpts · Qwen3.5 9B · Local"},
  };
  for (const Case& each : cases) {
    // The expected texts contain a middle dot, which is outside ASCII, so they are decoded as
    // UTF-8.
    EXPECT_EQ(NotebookHeader::countLine(each.sources, each.canGenerate, each.engine), QString::fromUtf8(each.expected));
  }
}

TEST_F(NotebookPartsTest, HeaderShowsTheWelcomeTextsWithoutANotebook) {
  NotebookHeader header;
  // A child is visible only when its window is shown; without this call the check that the button
  // is hidden would pass in any case.
  header.show();
  EXPECT_EQ(header.title()->text(), "Your knowledge, together.");
  EXPECT_EQ(header.subtitle()->text(), "A private home for the things you want to understand.");
  EXPECT_FALSE(header.addSourcesButton()->isVisible());

  // The count line is passed in ready-made, and the header shows it unchanged.
  header.setNotebook(notebookcore::Notebook{Uuid::random(), "Trip"}, "2 source excerpts · Source search · Local");
  EXPECT_EQ(header.title()->text(), "Trip");
  EXPECT_EQ(header.subtitle()->text(), "2 source excerpts · Source search · Local");
  EXPECT_TRUE(header.addSourcesButton()->isVisible());
  header.setBusy(true);
  EXPECT_FALSE(header.addSourcesButton()->isEnabled());
}

TEST_F(NotebookPartsTest, AnswerListsItsPassagesNumberedInOrderAndOpensExactlyTheOneClicked) {
  const std::vector<EvidenceChunk> evidence = {passage("Minutes.pdf", "Page 1"), passage("Call", "Me · 12s"),
                                               passage("notes.md", "Text document")};
  AnswerRow row(answer("What was decided?", "We go on Friday [1].", evidence));
  row.resize(600, 400);
  row.show();

  EXPECT_EQ(row.disclosure()->text(), "Source passages (3)");
  EXPECT_FALSE(row.expanded());
  // The reference buttons exist before the list is opened; opening it only makes them visible.
  EXPECT_FALSE(row.references()[0]->isVisible());
  QTest::mouseClick(row.disclosure(), Qt::LeftButton);
  ASSERT_TRUE(row.expanded());
  ASSERT_EQ(row.references().size(), 3u);
  EXPECT_EQ(row.references()[0]->text(), "[1] Minutes.pdf · Page 1");
  EXPECT_EQ(row.references()[1]->text(), "[2] Call · Me · 12s");
  EXPECT_EQ(row.references()[2]->text(), "[3] notes.md · Text document");

  QSignalSpy chosen(&row, &AnswerRow::passageChosen);
  // The middle one of three is clicked, so a row that sent its first or its last passage would be
  // noticed. Number [2] on the button is index 1 in the evidence.
  QTest::mouseClick(row.references()[1], Qt::LeftButton);
  ASSERT_EQ(chosen.count(), 1);
  EXPECT_EQ(chosen.at(0).at(0).value<EvidenceChunk>(), evidence[1]);
}

// An empty evidence list keeps the disclosure button, with a count of 0, and gives no reference
// buttons.
TEST_F(NotebookPartsTest, AnswerWithoutPassagesShowsZero) {
  AnswerRow row(answer("Anything?", "The sources do not say."));
  EXPECT_EQ(row.disclosure()->text(), "Source passages (0)");
  EXPECT_TRUE(row.references().empty());
}

TEST_F(NotebookPartsTest, OnlySaveToNotesWaitsForTheRunningOperation) {
  AnswerRow row(answer("Q", "A"));
  // The row is not shown in this test; isEnabled does not depend on visibility.
  row.setBusy(true);
  EXPECT_FALSE(row.saveButton()->isEnabled());
  for (QPushButton* button : {row.copyButton(), row.readAloudButton(), row.stopButton()}) {
    EXPECT_TRUE(button->isEnabled()) << button->text().toStdString();
  }
  EXPECT_EQ(row.saveButton()->text(), "Save to notes");
  EXPECT_EQ(row.copyButton()->text(), "Copy");
  EXPECT_EQ(row.readAloudButton()->text(), "Read aloud");
  EXPECT_EQ(row.stopButton()->text(), "Stop");
}

// The note's title, the question and the passage must stay out of the copied text. Both copies go
// to the same clipboard, so the second check also shows that the answer replaced the note.
TEST_F(NotebookPartsTest, CopyingPutsTheTextAloneOnTheClipboard) {
  NotesTab notes;
  notes.setNotes({NotebookNote{Uuid::random(), Uuid::random(), "Title of the note", "Body of the note"}});
  AnswerRow row(answer("The question", "The answer", {passage("Source", "Page 2")}));

  testing::buttonNamed(notes.rows()[0], "Copy note")->click();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "Body of the note");
  row.copyButton()->click();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "The answer");
}

// Ask needs three things at once: no running operation, sources, and a question that is more than
// white space. The first case has all three, and each of the others lacks exactly one.
TEST_F(NotebookPartsTest, AskIsEnabledOnlyForAQuestionAboutSourcesWhileIdle) {
  AskTab tab;
  tab.show();
  struct Case {
    bool busy;
    bool sources;
    const char* question;
    bool enabled;
  };
  const Case cases[] = {
      {false, true, "What was decided?", true}, {false, true, "  \n\t ", false}, {false, true, "", false},
      {false, false, "What was decided?", false}, {true, true, "What was decided?", false},
  };
  for (const Case& each : cases) {
    // One tab serves all the cases, so each round sets all three inputs and nothing carries over
    // from the round before.
    tab.setBusy(each.busy);
    tab.setHasSources(each.sources);
    tab.setQuestion(each.question);
    EXPECT_EQ(tab.askButton()->isEnabled(), each.enabled) << each.question << " busy " << each.busy;
    // The field follows the busy state alone: it stays usable without sources, while Ask is
    // disabled.
    EXPECT_EQ(tab.questionField()->isEnabled(), !each.busy);
  }
}

TEST_F(NotebookPartsTest, ControlReturnAsksOnlyWhenAskIsEnabled) {
  AskTab tab;
  tab.show();
  tab.activateWindow();  // shortcuts work in the active window
  ASSERT_TRUE(QTest::qWaitForWindowActive(&tab));
  QSignalSpy asked(&tab, &AskTab::askRequested);
  QSignalSpy edited(&tab, &AskTab::questionEdited);
  tab.setHasSources(false);
  tab.questionField()->setFocus();
  QTest::keyClicks(tab.questionField(), "Who spoke?");
  // The signal carries the whole text so far, not the last character, so the latest emission is
  // compared with the full question.
  EXPECT_EQ(edited.last().at(0).toString(), "Who spoke?");
  // The question is complete here and only the sources are missing, so a request would mean that
  // the shortcut bypasses the button's state.
  QTest::keyClick(tab.questionField(), Qt::Key_Return, Qt::ControlModifier);
  EXPECT_EQ(asked.count(), 0);

  tab.setHasSources(true);
  QTest::keyClick(tab.questionField(), Qt::Key_Return, Qt::ControlModifier);
  EXPECT_EQ(asked.count(), 1);
  EXPECT_EQ(tab.questionField()->toPlainText(), "Who spoke?");  // no line break was typed
}

// A change in the number of answers scrolls the list, a change in their content does not: going
// from 4 to 5 moves to the end, and replacing the last of 5 leaves the position alone. The first
// list, from 0 to 4, is an exception and stays at the top.
TEST_F(NotebookPartsTest, AnswerListScrollsToTheLastAnswerWhenTheirNumberChanges) {
  AskTab tab;
  tab.resize(700, 420);
  tab.show();
  QScrollBar* bar = tab.answerList()->verticalScrollBar();
  // Long enough that a few answers are taller than the 420 pixel tab; without an overflow the
  // scroll bar could not leave 0.
  const std::string longText(1500, 'x');
  std::vector<NotebookMessage> messages;
  for (int index = 0; index < 4; ++index) messages.push_back(answer("Question", longText));

  tab.setMessages(messages);  // the first list: no scroll
  EXPECT_FALSE(tab.emptyState()->isVisible());
  // The condition is never true, so this waits out the 50 milliseconds and gives a delayed scroll
  // time to show itself before the position is checked.
  spinUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(bar->value(), 0);

  messages.push_back(answer("Latest question", longText));
  tab.setMessages(messages);
  ASSERT_TRUE(spinUntil([&] { return bar->value() > 0; }));
  const QWidget* last = tab.rows().back();
  const int visibleBottom = bar->value() + tab.answerList()->viewport()->height();
  // QRect::bottom() is one less than the lower edge, hence the 1. A row at 900 with a height of
  // 200 has a bottom() of 1099 and ends at 1100, which a scroll value of 800 and a viewport height
  // of 300 match.
  EXPECT_NEAR(last->geometry().bottom() + 1, visibleBottom, 1);

  // Back at the top, an unwanted scroll would show as a value above 0.
  bar->setValue(0);
  messages.back() = answer("Another notebook's question", longText);  // same number
  tab.setMessages(messages);
  spinUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(bar->value(), 0);
}

// Opening is remembered for each answer, not for the list: when a third answer arrives, only the
// second stays open. It lasts while the answer is listed, so after an empty list the same messages
// come back closed.
TEST_F(NotebookPartsTest, OpenPassageListsStayOpenWhileTheirAnswerIsListed) {
  AskTab tab;
  tab.show();
  std::vector<NotebookMessage> messages = {answer("One", "First", {passage("A", "Page 1")}),
                                           answer("Two", "Second", {passage("B", "Page 2")})};
  tab.setMessages(messages);
  EXPECT_TRUE(tab.emptyState()->isHidden());
  tab.rows()[1]->setExpanded(true);

  messages.push_back(answer("Three", "Third"));
  tab.setMessages(messages);
  EXPECT_FALSE(tab.rows()[0]->expanded());
  EXPECT_TRUE(tab.rows()[1]->expanded());
  EXPECT_FALSE(tab.rows()[2]->expanded());

  tab.setMessages({});
  EXPECT_FALSE(tab.emptyState()->isHidden());
  tab.setMessages(messages);
  EXPECT_FALSE(tab.rows()[1]->expanded());
}

// White space counts only in deciding whether the name is blank. Three spaces alone are refused;
// with "Trip  " typed after them, all five spaces around the word are sent.
TEST_F(NotebookPartsTest, NotebookNameIsSentAsTypedAndOnlyWhenNotBlank) {
  NewNotebookSheet sheet;
  sheet.show();
  QSignalSpy requested(&sheet, &NewNotebookSheet::createRequested);
  QTest::keyClicks(sheet.nameField(), "   ");
  EXPECT_FALSE(sheet.createButton()->isEnabled());
  // Return must obey the same rule as the disabled button, and the refusal leaves the sheet open.
  QTest::keyClick(sheet.nameField(), Qt::Key_Return);
  EXPECT_EQ(requested.count(), 0);
  EXPECT_TRUE(sheet.isVisible());

  QTest::keyClicks(sheet.nameField(), "Trip  ");
  QTest::keyClick(sheet.nameField(), Qt::Key_Return);
  ASSERT_EQ(requested.count(), 1);
  EXPECT_EQ(requested.at(0).at(0).toString(), "   Trip  ");
  EXPECT_TRUE(sheet.isVisible());  // its owner closes it once the notebook is on its way

  sheet.setBusy(true);
  EXPECT_FALSE(sheet.createButton()->isEnabled());
  // The name is still valid, so only the busy state can hold this request back. Once that ends,
  // the same name can be sent again and the count reaches 2.
  QTest::keyClick(sheet.nameField(), Qt::Key_Return);
  EXPECT_EQ(requested.count(), 1);
  sheet.setBusy(false);
  QTest::mouseClick(sheet.createButton(), Qt::LeftButton);
  EXPECT_EQ(requested.count(), 2);
}

// A title does not make up for blank text, while text without a title can be saved.
TEST_F(NotebookPartsTest, NoteNeedsTextButNoTitleAndKeepsBothAfterSaving) {
  NewNoteSheet sheet;
  sheet.show();
  QSignalSpy requested(&sheet, &NewNoteSheet::saveRequested);
  QTest::keyClicks(sheet.titleField(), "A title");
  QTest::keyClicks(sheet.textEditor(), "  ");
  EXPECT_FALSE(sheet.saveButton()->isEnabled());

  // This has to empty both fields: the request below is expected to carry an empty title, although
  // "A title" was typed before.
  sheet.clear();
  QTest::keyClicks(sheet.textEditor(), "Line one");
  // In the editor Return types a line break and does not save; it comes back as the \n in the
  // request.
  QTest::keyClick(sheet.textEditor(), Qt::Key_Return);
  QTest::keyClicks(sheet.textEditor(), "line two");
  ASSERT_TRUE(sheet.saveButton()->isEnabled());
  QTest::mouseClick(sheet.saveButton(), Qt::LeftButton);
  ASSERT_EQ(requested.count(), 1);
  EXPECT_EQ(requested.at(0).at(0).toString(), "");
  EXPECT_EQ(requested.at(0).at(1).toString(), "Line one\nline two");
  // Saving leaves the text in the sheet, so emptying it takes a call of clear().
  EXPECT_EQ(sheet.noteText(), "Line one\nline two");

  sheet.setBusy(true);
  EXPECT_FALSE(sheet.saveButton()->isEnabled());
}

// Done and Escape are both tried, and each must emit closed exactly once, so the count goes from 1
// to 2.
TEST_F(NotebookPartsTest, InspectorShowsThePassageAndReportsEveryWayOfClosing) {
  PassageInspector inspector;
  inspector.setPassage(passage("Minutes.pdf", "Page 4", "The whole text of page four."));
  EXPECT_EQ(inspector.size(), QSize(650, 540));
  QSignalSpy closed(&inspector, &PassageInspector::closed);
  QSignalSpy read(&inspector, &PassageInspector::readAloudRequested);

  inspector.open();
  EXPECT_EQ(inspector.sourceTitle()->text(), "Minutes.pdf");
  EXPECT_EQ(inspector.locator()->text(), "Page 4");
  EXPECT_EQ(inspector.text()->text(), "The whole text of page four.");
  inspector.copyButton()->click();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "The whole text of page four.");
  inspector.readAloudButton()->click();
  ASSERT_EQ(read.count(), 1);
  EXPECT_EQ(read.at(0).at(0).toString(), "The whole text of page four.");

  QTest::mouseClick(inspector.doneButton(), Qt::LeftButton);
  EXPECT_EQ(closed.count(), 1);
  EXPECT_FALSE(inspector.isVisible());
  // The first closing hid the inspector, so it has to be opened again before Escape can close it.
  inspector.open();
  QTest::keyClick(&inspector, Qt::Key_Escape);
  EXPECT_EQ(closed.count(), 2);
}

TEST_F(NotebookPartsTest, SidebarRowsFollowTheSelectionAndWaitForTheRunningOperation) {
  Sidebar sidebar;
  sidebar.resize(220, 500);
  sidebar.show();
  const notebookcore::Notebook first{Uuid::random(), "First"};
  const notebookcore::Notebook second{Uuid::random(), "Second"};
  sidebar.setNotebooks({first, second});
  // The selection is given by id, not by position; the second row is the one that matches.
  sidebar.setSelected(second.id);
  ASSERT_EQ(sidebar.rows().size(), 2u);
  EXPECT_FALSE(sidebar.rows()[0]->highlighted());
  EXPECT_TRUE(sidebar.rows()[1]->highlighted());

  QSignalSpy chosen(&sidebar, &Sidebar::notebookChosen);
  QTest::mouseClick(sidebar.rows()[0], Qt::LeftButton);
  ASSERT_EQ(chosen.count(), 1);
  EXPECT_EQ(chosen.at(0).at(0).value<Uuid>(), first.id);

  sidebar.setBusy(true);
  EXPECT_FALSE(sidebar.newNotebookButton()->isEnabled());
  // A disabled row ignores the click, so the count stays at the 1 from before.
  QTest::mouseClick(sidebar.rows()[1], Qt::LeftButton);
  EXPECT_EQ(chosen.count(), 1);
  // New rows are made while the sidebar is busy, so the state must reach them too and not just the
  // rows that existed when it was set.
  sidebar.setNotebooks({first, second, notebookcore::Notebook{Uuid::random(), "Third"}});
  EXPECT_FALSE(sidebar.rows()[2]->isEnabled());
}

// The same markup is put into titles, locators and texts of four widgets. Each label must use the
// plain text format, since Qt's automatic detection would render such a string as rich text.
TEST_F(NotebookPartsTest, TextFromOutsideIsNeverReadAsMarkup) {
  const std::string markup = "<b>Bold</b> & <a href=\"https://example.invalid\">link</a>";
  AnswerRow row(answer(markup, markup, {passage(markup, markup)}));
  PassageInspector inspector;
  inspector.setPassage(passage(markup, markup, markup));
  ErrorBanner banner;
  banner.setMessage(QString::fromStdString(markup));
  NotesTab notes;
  notes.setNotes({NotebookNote{Uuid::random(), Uuid::random(), markup, markup}});

  // A braced list needs one element type, so each address is cast to QWidget*.
  for (QWidget* part : {static_cast<QWidget*>(&row), static_cast<QWidget*>(&inspector),
                        static_cast<QWidget*>(&banner), static_cast<QWidget*>(&notes)}) {
    // findChildren searches the whole tree, so labels deep inside the rows are checked along with
    // the fixed captions.
    for (QLabel* label : part->findChildren<QLabel*>()) {
      EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
      EXPECT_FALSE(label->openExternalLinks());
    }
  }
  // The text must arrive unchanged, with its tags; escaping it would also alter what the user
  // reads.
  EXPECT_EQ(banner.message()->text(), QString::fromStdString(markup));
}

TEST_F(NotebookPartsTest, ErrorLineCanBeDismissed) {
  ErrorBanner banner;
  QSignalSpy dismissed(&banner, &ErrorBanner::dismissed);
  // The accessible name is what a screen reader announces for the button.
  EXPECT_EQ(banner.dismissButton()->accessibleName(), "Dismiss message");
  banner.dismissButton()->click();
  EXPECT_EQ(dismissed.count(), 1);
}

}  // namespace
}  // namespace tovrin::notebooks
