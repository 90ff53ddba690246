// Notes: an answer saved with its references, and notes the user writes.
#include <gtest/gtest.h>

#include "ModelTestSupport.h"
#include "notebookcore/NotebookStore.h"
#include "notebooks/AnswerNote.h"
#include "notebooks/OperationContext.h"

namespace tovrin::notebooks {
namespace {

using notebookcore::EvidenceChunk;
using notebookcore::NotebookMessage;
using testing::Gate;

// Covers both ways a note comes about: AnswerNote turns a saved message into a title and a text
// with numbered references, and the window model stores that or a note the user typed. The first
// tests call AnswerNote::from() alone and compare exact text. The others go through the model,
// wait in finish() and read the notes from the store or from the model's list. This helper builds
// a passage with random identifiers, which the expected texts do not contain.
EvidenceChunk passage(std::string title, std::string locator, std::string text) {
  return {foundation::Uuid::random(), foundation::Uuid::random(), std::move(title), std::move(locator),
          std::move(text)};
}

TEST(AnswerNote, ListsTheReferencesAfterTheAnswer) {
  // The answer cites 1 and 3 but all three passages are listed. Numbers follow the position in the
  // evidence, so leaving out the uncited second one would make [3] point to the wrong entry.
  const NotebookMessage message{foundation::Uuid::random(), foundation::Uuid::random(), "What was decided?",
                                "The launch moves to spring [1][3].",
                                {passage("plan.pdf", "Page 2", "Launch in spring."),
                                 passage("call", "Me · 12s", "We agreed."), passage("notes.md", "Text document", "")}};
  const AnswerNote note = AnswerNote::from(message);
  EXPECT_EQ(note.title, "What was decided?");
  EXPECT_EQ(note.text,
            "The launch moves to spring [1][3].\n\nSources\n"
            "[1] plan.pdf · Page 2\nLaunch in spring.\n\n"
            "[2] call · Me · 12s\nWe agreed.\n\n"
            "[3] notes.md · Text document\n");
}

TEST(AnswerNote, AnAnswerWithoutPassagesEndsWithTheHeading) {
  const NotebookMessage message{foundation::Uuid::random(), foundation::Uuid::random(), "Q", "Not enough.", {}};
  EXPECT_EQ(AnswerNote::from(message).text, "Not enough.\n\nSources\n");
}

TEST(AnswerNote, TheTitleIsTheFirstHundredCharactersAsAReaderCountsThem) {
  // 99 letters, then a letter with a combining accent and an emoji with a
  // skin tone: each counts once, and neither is split.
  const std::string question = std::string(99, 'q') + "e\u0301" + "\U0001F44D\U0001F3FD" + std::string(49, 'x');
  // 99 letters and the accented one make 100, so the emoji would be the 101st and is left out. The
  // title is 102 bytes in UTF-8, which shows that the limit does not count bytes.
  EXPECT_EQ(AnswerNote::from({{}, {}, question, "A", {}}).title, std::string(99, 'q') + "e\u0301");
  EXPECT_EQ(AnswerNote::from({{}, {}, "Short", "A", {}}).title, "Short");
}

class NotebookNotesTest : public testing::NotebookFixture {
 protected:
  NotebookNotesTest() : NotebookFixture("Research") {}
};

TEST_F(NotebookNotesTest, SavingAnAnswerAddsANoteToItsNotebookAndShowsTheNotesTab) {
  const auto other = store_->createNotebook("Other");
  // The message belongs to a notebook other than the selected one, and its question of 150 letters
  // is long enough to be cut to a title of 100.
  const NotebookMessage answer{foundation::Uuid::random(), other.id, std::string(150, 'w'), "Answer.",
                               {passage("a.txt", "Text document", "Passage.")}};
  QStringList statuses;
  QObject::connect(model_.get(), &NotebookModel::statusChanged, [&] { statuses << model_->status(); });
  ASSERT_TRUE(model_->saveAnswer(answer));
  finish(*model_);
  EXPECT_EQ(statuses, QStringList({"Saving note…", ""}));
  EXPECT_EQ(model_->tab(), "Notes");
  EXPECT_TRUE(model_->notes().empty());  // the note went to the message's notebook, not the selected one
  const auto notes = store_->notes(other.id);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].title, std::string(100, 'w'));
  // The last passage is not followed by a blank line; blank lines stand just between entries.
  EXPECT_EQ(notes[0].text, "Answer.\n\nSources\n[1] a.txt · Text document\nPassage.");
}

TEST_F(NotebookNotesTest, AWrittenNoteKeepsItsTextAsTypedAndTheTabStays) {
  ASSERT_TRUE(model_->addNote("", "  First line\n"));
  finish(*model_);
  ASSERT_TRUE(model_->addNote("   ", "Second"));
  finish(*model_);
  ASSERT_EQ(model_->notes().size(), 2u);
  EXPECT_EQ(model_->notes()[0].title, "Untitled note");
  EXPECT_EQ(model_->notes()[0].text, "  First line\n");
  // A title made of spaces is kept as typed and does not turn into "Untitled note".
  EXPECT_EQ(model_->notes()[1].title, "   ");
  EXPECT_EQ(model_->tab(), "Ask");
}

TEST_F(NotebookNotesTest, ANoteIsRefusedWhenItsTextIsBlankOrWhileBusySoTheSheetCanKeepIt) {
  // The text is what counts: a proper title does not save a note whose text is blank.
  EXPECT_FALSE(model_->addNote("Title", " \n\t"));
  EXPECT_FALSE(model_->busy());
  Gate gate;
  ASSERT_TRUE(model_->run("Working", [&](OperationContext&) { gate.wait(); }));
  EXPECT_FALSE(model_->addNote("Title", "Typed while busy"));
  // The two ways of saving are both refused while the gate holds the model busy, and the check of
  // the store below shows that neither is carried out later.
  EXPECT_FALSE(model_->saveAnswer({foundation::Uuid::random(), notebook_, "Q", "A", {}}));
  gate.open();
  finish(*model_);
  EXPECT_TRUE(store_->notes(notebook_).empty());
  // The text is valid and the model idle again, so the refusal comes from the missing selection.
  model_->setSelected(std::nullopt);
  EXPECT_FALSE(model_->addNote("Title", "No notebook"));
}

TEST_F(NotebookNotesTest, AStoreFailureShowsItsMessageAndSavesNothing) {
  // The byte 0xFF cannot occur in valid UTF-8, which makes the save fail after saveAnswer() has
  // accepted it.
  const NotebookMessage answer{foundation::Uuid::random(), notebook_, "Q", std::string("bad \xFF text"), {}};
  ASSERT_TRUE(model_->saveAnswer(answer));
  finish(*model_);
  EXPECT_FALSE(model_->error().isEmpty());
  // The switch to the notes tab belongs to a successful save, so after a failure the user stays
  // with the answer.
  EXPECT_EQ(model_->tab(), "Ask");
  EXPECT_TRUE(store_->notes(notebook_).empty());
}

}  // namespace
}  // namespace tovrin::notebooks
