// A user's session with the real window, model, store and answer engine:
// create a notebook, add a text file, a Markdown file, a PDF and a call
// recording, ask a question answered by source search, open a passage of the
// answer in the inspector, save the answer to notes, write a note, and cancel
// a slow import without an error.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "AppFixture.h"
#include "notebookswidgets/AnswerRow.h"
#include "notebookswidgets/AskTab.h"
#include "notebookswidgets/ErrorBanner.h"
#include "notebookswidgets/NewNoteSheet.h"
#include "notebookswidgets/NotebookHeader.h"
#include "notebookswidgets/NotesTab.h"
#include "notebookswidgets/PassageInspector.h"
#include "notebookswidgets/RowButton.h"
#include "notebookswidgets/SourcesColumn.h"
#include "notebookswidgets/StatusLine.h"
#include "notebookswidgets/WelcomePanel.h"
#include "notebookswidgets/Workspace.h"

namespace tovrin::notebooks {
namespace {

using testing::spinUntil;
using testing::writeFile;

class NotebookEndToEndTest : public testing::AppFixture {};

TEST_F(NotebookEndToEndTest, AUsersSessionFromAnEmptyLibrary) {
  start(gatedServices());
  gate->open();  // imports run freely until the slow one at the end

  // Create a notebook from the welcome panel.
  QTest::mouseClick(view().welcomePanel()->createButton(), Qt::LeftButton);
  NewNotebookSheet* notebookSheet = view().newNotebookSheet();
  ASSERT_TRUE(notebookSheet->isVisible());
  QTest::keyClicks(notebookSheet->nameField(), "Harbour project");
  QTest::keyClick(notebookSheet->nameField(), Qt::Key_Return);
  ASSERT_TRUE(spinUntil([&] { return !model().busy() && model().selectedNotebook().has_value(); }));
  EXPECT_EQ(view().header()->title()->text(), "Harbour project");

  // Add one file of each kind in one go.
  chosen = {
      writeFile(folder / "in" / "budget.txt", "The harbour budget is four million euros for the new pier."),
      writeFile(folder / "in" / "plan.md", "# Plan\n\nDredging starts in March; the pier opens in October."),
      testing::writePdf(folder / "in" / "minutes.pdf",
                        {"Minutes: the council approved the pier budget.", "Action: ask the port for tide data."}),
      testing::writeRecording(folder / "in" / "call" / "recording.json", "Call with the port",
                              {"The tide data arrives on Friday.", "Dredging needs a permit first."}),
  };
  QTest::mouseClick(view().header()->addSourcesButton(), Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return !model().busy(); }));
  ASSERT_EQ(model().error(), "");

  const std::vector<RowButton*> rows = view().sourcesColumn()->rows();
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0]->text(), "budget.txt\nText document");
  EXPECT_EQ(rows[1]->text(), "plan.md\nText document");
  EXPECT_EQ(rows[2]->text(), "minutes.pdf\nPage 1");
  EXPECT_EQ(rows[3]->text(), "minutes.pdf\nPage 2");
  EXPECT_EQ(rows[4]->text(), "Call with the port\nMe · 0s");
  EXPECT_EQ(rows[5]->text(), "Call with the port\nMe · 10s");
  EXPECT_EQ(view().header()->subtitle()->text(), "6 source excerpts · Source search · Local");
  EXPECT_FALSE(view().sourcesColumn()->hint()->isVisible());
  int originals = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root() / "Originals")) {
    originals += entry.is_regular_file() ? 1 : 0;
  }
  EXPECT_EQ(originals, 4);

  // Ask in source-search mode (no model is installed): the answer is the
  // matching passages.
  AskTab* ask = view().workspace()->askTab();
  QTest::keyClicks(ask->questionField(), "When does the pier open?");
  QTest::mouseClick(ask->askButton(), Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return !model().busy() && model().messages().size() == 1; }));
  ASSERT_EQ(model().error(), "");
  const notebookcore::NotebookMessage message = model().messages()[0];
  const std::size_t passages = message.evidence.size();
  ASSERT_GE(passages, 1u);
  EXPECT_EQ(message.question, "When does the pier open?");
  EXPECT_EQ(ask->questionField()->toPlainText(), "");
  ASSERT_EQ(ask->rows().size(), 1u);
  AnswerRow* answer = ask->rows()[0];
  EXPECT_EQ(answer->disclosure()->text(), "Source passages (" + QString::number(passages) + ")");
  EXPECT_FALSE(ask->emptyState()->isVisible());

  // Open its first passage in the inspector.
  QTest::mouseClick(answer->disclosure(), Qt::LeftButton);
  ASSERT_EQ(answer->references().size(), passages);
  const notebookcore::EvidenceChunk& first = message.evidence[0];
  EXPECT_EQ(answer->references()[0]->text(),
            QString::fromStdString("[1] " + first.sourceTitle + " · " + first.locator));
  QTest::mouseClick(answer->references()[0], Qt::LeftButton);
  PassageInspector* inspector = view().inspector();
  ASSERT_TRUE(inspector->isVisible());
  EXPECT_EQ(inspector->sourceTitle()->text(), QString::fromStdString(first.sourceTitle));
  EXPECT_EQ(inspector->locator()->text(), QString::fromStdString(first.locator));
  EXPECT_EQ(inspector->text()->text(), QString::fromStdString(first.text));
  EXPECT_TRUE(inspector->text()->text().contains("pier"));
  QTest::mouseClick(inspector->readAloudButton(), Qt::LeftButton);
  ASSERT_EQ(speaker->spoken.size(), 1u);
  QTest::mouseClick(inspector->doneButton(), Qt::LeftButton);
  EXPECT_FALSE(inspector->isVisible());
  EXPECT_FALSE(model().inspecting().has_value());

  // Save the answer to notes: the Notes tab shows it with its references.
  QTest::mouseClick(answer->saveButton(), Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return !model().busy() && model().notes().size() == 1; }));
  EXPECT_EQ(model().tab(), "Notes");
  EXPECT_TRUE(view().workspace()->notesTab()->isVisible());
  EXPECT_EQ(model().notes()[0].title, "When does the pier open?");
  EXPECT_EQ(model().notes()[0].text.rfind(message.answer + "\n\nSources\n[1] " + first.sourceTitle, 0), 0u);
  ASSERT_EQ(view().workspace()->notesTab()->rows().size(), 1u);

  // Write a note.
  QTest::mouseClick(view().workspace()->newNoteButton(), Qt::LeftButton);
  NewNoteSheet* noteSheet = view().newNoteSheet();
  ASSERT_TRUE(noteSheet->isVisible());
  QTest::keyClicks(noteSheet->titleField(), "Permit");
  QTest::keyClicks(noteSheet->textEditor(), "Apply for the dredging permit before March.");
  QTest::mouseClick(noteSheet->saveButton(), Qt::LeftButton);
  EXPECT_FALSE(noteSheet->isVisible());
  ASSERT_TRUE(spinUntil([&] { return !model().busy() && model().notes().size() == 2; }));
  ASSERT_EQ(view().workspace()->notesTab()->rows().size(), 2u);
  EXPECT_FALSE(view().workspace()->notesTab()->emptyState()->isVisible());
  EXPECT_EQ(model().notes()[1].title, "Permit");
  EXPECT_EQ(model().notes()[1].text, "Apply for the dredging permit before March.");

  // A slow import, cancelled: no error, and nothing after the cancellation.
  gate->close();
  chosen = {writeFile(folder / "in" / "slow.txt", "A slow source."), writeFile(folder / "in" / "never.txt", "Never.")};
  QTest::mouseClick(view().header()->addSourcesButton(), Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return gate->waiting() == 1; }));
  ASSERT_TRUE(spinUntil([&] { return view().statusLine()->text()->text() == "Importing slow.txt…"; }));
  ASSERT_TRUE(view().statusLine()->isVisible());
  QTest::mouseClick(view().statusLine()->cancelButton(), Qt::LeftButton);
  gate->open();
  ASSERT_TRUE(spinUntil([&] { return !model().busy(); }));
  EXPECT_FALSE(view().statusLine()->isVisible());
  EXPECT_FALSE(view().errorBanner()->isVisible());
  EXPECT_EQ(model().error(), "");
  EXPECT_EQ(model().sources().size(), 7u);
  EXPECT_EQ(model().sources().back().title, "slow.txt");
}

}  // namespace
}  // namespace tovrin::notebooks
