// A user's session with the real window, model and store: create a notebook,
// add a text file, a Markdown file, a PDF and a call recording, read a source
// in the inspector, write a note, and cancel a slow import without an error.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "AppFixture.h"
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

  // Read a source in the inspector.
  QTest::mouseClick(rows[2], Qt::LeftButton);
  PassageInspector* inspector = view().inspector();
  ASSERT_TRUE(inspector->isVisible());
  EXPECT_EQ(inspector->sourceTitle()->text(), "minutes.pdf");
  EXPECT_EQ(inspector->locator()->text(), "Page 1");
  EXPECT_TRUE(inspector->text()->text().contains("the council approved the pier budget"));
  QTest::mouseClick(inspector->readAloudButton(), Qt::LeftButton);
  ASSERT_EQ(speaker->spoken.size(), 1u);
  QTest::mouseClick(inspector->doneButton(), Qt::LeftButton);
  EXPECT_FALSE(inspector->isVisible());
  EXPECT_FALSE(model().inspecting().has_value());

  // Write a note.
  QTest::mouseClick(view().workspace()->notesChoice(), Qt::LeftButton);
  EXPECT_EQ(model().tab(), "Notes");
  EXPECT_TRUE(view().workspace()->notesTab()->emptyState()->isVisible());
  QTest::mouseClick(view().workspace()->newNoteButton(), Qt::LeftButton);
  NewNoteSheet* noteSheet = view().newNoteSheet();
  ASSERT_TRUE(noteSheet->isVisible());
  QTest::keyClicks(noteSheet->titleField(), "Permit");
  QTest::keyClicks(noteSheet->textEditor(), "Apply for the dredging permit before March.");
  QTest::mouseClick(noteSheet->saveButton(), Qt::LeftButton);
  EXPECT_FALSE(noteSheet->isVisible());
  ASSERT_TRUE(spinUntil([&] { return !model().busy() && model().notes().size() == 1; }));
  ASSERT_EQ(view().workspace()->notesTab()->rows().size(), 1u);
  EXPECT_FALSE(view().workspace()->notesTab()->emptyState()->isVisible());
  EXPECT_EQ(model().notes()[0].title, "Permit");

  // A slow import, cancelled: no error, and nothing after the cancellation.
  gate->close();
  chosen = {writeFile(folder / "in" / "slow.txt", "A slow source."), writeFile(folder / "in" / "never.txt", "Never.")};
  QTest::mouseClick(view().header()->addSourcesButton(), Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return gate->waiting() == 1; }));
  ASSERT_TRUE(view().statusLine()->isVisible());
  EXPECT_EQ(view().statusLine()->text()->text(), "Importing slow.txt…");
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
