/*
 * Covers the store's ordinary behaviour: listing, duplicate detection, splitting text into
 * passages, ranked search, and undoing a failed add. Most tests go through the fixture's store and
 * then look at the same database with raw SQL, which is also how they plant triggers, corrupt rows
 * or a missing index. Adding a source writes its row, its passages and their index entries, and
 * search later returns those passages as evidence. The passage tests need no database, because the
 * splitting is a static function of the text.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "StoreFixture.h"
#include "foundation/Json.h"
#include "foundation/Unicode.h"
#include "notebookcore/NotebookStoreError.h"

namespace tovrin::notebookcore {
namespace {
using foundation::Uuid;

constexpr const char* kPrefix = "The notebook library could not complete this operation: ";

std::string repeat(std::string_view unit, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += unit;
  return text;
}

// Reduces results to source titles in ranked order, so tests that give each source its own title
// can compare the ranking directly.
std::vector<std::string> titles(const std::vector<EvidenceChunk>& chunks) {
  std::vector<std::string> result;
  for (const EvidenceChunk& chunk : chunks) result.push_back(chunk.sourceTitle);
  return result;
}

using NotebookStoreTest = StoreFixture;

TEST_F(NotebookStoreTest, NotebooksAreListedOldestFirstWithTheirTitles) {
  struct Case {
    const char* title;
    const char* stored;
  };
  // A title of nothing but white space is replaced, while one with visible text keeps its
  // surrounding spaces and line break.
  const Case cases[] = {
      {"Plans", "Plans"},
      {" \n\t \r\n", "Untitled notebook"},
      {"", "Untitled notebook"},
      {"  Trip notes \n", "  Trip notes \n"},
  };
  std::vector<Notebook> created;
  for (const Case& c : cases) {
    created.push_back(store().createNotebook(c.title));
    EXPECT_EQ(created.back().title, c.stored);
  }
  // Compares whole notebooks in order, so ids and stored titles must survive the round trip as
  // well.
  EXPECT_EQ(store().notebooks(), created);
  EXPECT_EQ(raw("SELECT id FROM notebooks ORDER BY rowid").at(0).at(0), created[0].id.string());
}

TEST_F(NotebookStoreTest, ReopeningKeepsTheSchemaAndTheRows) {
  const Notebook notebook = store().createNotebook("Plans");
  store().addSource(notebook.id, "a.txt", "Budget of the year", "a.txt");
  // Includes the SQL text of each object, so a reopening that altered or added a table or index
  // would show.
  const auto schema = raw("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name");
  // The new store is built before the assignment destroys the old one, so each reopening also
  // happens while another store has the file open.
  for (int i = 0; i < 2; ++i) store_ = std::make_unique<NotebookStore>(root());
  EXPECT_EQ(raw("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name"), schema);
  EXPECT_EQ(store().notebooks(), std::vector<Notebook>{notebook});
  EXPECT_EQ(store().search(notebook.id, "budget", 6).size(), 1u);
  // Write-ahead logging is recorded in the database file itself, so it must still be in force
  // after reopening.
  EXPECT_EQ(raw("PRAGMA journal_mode"), (SQLiteConnection::Rows{{"wal"}}));
}

TEST_F(NotebookStoreTest, SourcesAreStoredWholeWithTheirPassages) {
  const Notebook notebook = store().createNotebook("N");
  // The passages cover characters 0 to 1600 and 1440 to 1704, hence the two rows expected below.
  // Trimming the text would shorten it to 1700 and change both.
  const std::string text = "  " + repeat("abcdefghij", 170) + "  ";  // 1704 characters, kept untrimmed
  const NotebookSource source = store().addSource(notebook.id, "Report", text, "page 3");
  EXPECT_EQ(source.notebookID, notebook.id);
  EXPECT_EQ(store().sources(notebook.id), std::vector<NotebookSource>{source});

  const auto rows = raw("SELECT chunks.id, chunks.source_id, chunks.notebook_id, chunks.payload, chunk_search.text "
                        "FROM chunks JOIN chunk_search ON chunk_search.chunk_id = chunks.id ORDER BY chunks.rowid");
  ASSERT_EQ(rows.size(), 2u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The payload repeats what the columns hold, and search reads the index text, so the three
    // copies must agree.
    const EvidenceChunk chunk = EvidenceChunk::fromJson(foundation::parseJson(rows[i][3]));
    EXPECT_EQ(chunk.id.string(), rows[i][0]);
    EXPECT_EQ(rows[i][1], source.id.string());
    EXPECT_EQ(rows[i][2], notebook.id.string());
    EXPECT_EQ(chunk.sourceID, source.id);
    EXPECT_EQ(chunk.sourceTitle, "Report");
    EXPECT_EQ(chunk.locator, "page 3");
    EXPECT_EQ(chunk.text, NotebookStore::chunks(text)[i]);
    EXPECT_EQ(rows[i][4], chunk.text);
  }
}

TEST_F(NotebookStoreTest, DuplicateSourcesUnderCanonicalEquivalence) {
  const Notebook first = store().createNotebook("First");
  const Notebook second = store().createNotebook("Second");
  const NotebookSource original = store().addSource(first.id, "Caf\u00e9", "R\u00e9sum\u00e9 of the plan", "p. 1");
  // Taken after the first add; a duplicate must leave this number unchanged.
  const std::string passages = count("chunks");

  struct Case {
    const char* name;
    const Notebook& notebook;
    const char* title;
    const char* text;
    const char* locator;
    bool duplicate;
  };
  // The duplicate cases have to come first. The later ones add passages, after which the count
  // taken above would no longer hold.
  const Case cases[] = {
      {"identical", first, "Caf\u00e9", "R\u00e9sum\u00e9 of the plan", "p. 1", true},
      {"decomposed accents", first, "Cafe\u0301", "Re\u0301sume\u0301 of the plan", "p. 1", true},
      {"other locator", first, "Caf\u00e9", "R\u00e9sum\u00e9 of the plan", "p. 2", false},
      {"other title", first, "Cafe", "R\u00e9sum\u00e9 of the plan", "p. 1", false},
      {"other text", first, "Caf\u00e9", "R\u00e9sum\u00e9 of the plan ", "p. 1", false},
      {"other notebook", second, "Caf\u00e9", "R\u00e9sum\u00e9 of the plan", "p. 1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const NotebookSource added = store().addSource(c.notebook.id, c.title, c.text, c.locator);
    EXPECT_EQ(added == original, c.duplicate);
    EXPECT_EQ(added.id == original.id, c.duplicate);
    if (c.duplicate) {
      EXPECT_EQ(count("chunks"), passages);
    }
  }
  // The original plus the three cases that differ in locator, title or text; the two duplicates
  // added nothing.
  EXPECT_EQ(store().sources(first.id).size(), 4u);
  EXPECT_EQ(store().sources(second.id).size(), 1u);
}

TEST_F(NotebookStoreTest, AWhiteSpaceSourceIsRefusedWithoutTouchingTheDatabase) {
  const Notebook notebook = store().createNotebook("N");
  const auto before = tableCounts();
  // The last text also holds a no-break space and a line separator, so white space here means more
  // than the ASCII kind.
  for (const char* text : {"", " ", " \n\t\r\n \u00a0\u2028"}) {
    try {
      store().addSource(notebook.id, "Empty", text, "");
      ADD_FAILURE() << "accepted " << text;
    } catch (const NotebookStoreError& error) {
      // The kind sets this refusal apart from a database failure, and its message carries no
      // prefix.
      EXPECT_EQ(error.kind(), NotebookStoreError::Kind::emptySource);
      EXPECT_STREQ(error.what(), "This source contains no readable text.");
    }
  }
  EXPECT_EQ(tableCounts(), before);
}

TEST_F(NotebookStoreTest, AFailedAddLeavesNothingStored) {
  const Notebook notebook = store().createNotebook("N");
  store().addSource(notebook.id, "Kept", "kept text", "");
  const auto before = tableCounts();
  // Fails the third passage of the next source, after its source row and two
  // passages with their index entries have been written.
  raw("CREATE TRIGGER fail_third_passage BEFORE INSERT ON chunks WHEN (SELECT count(*) FROM chunks) >= 3 "
      "BEGIN SELECT RAISE(ABORT, 'simulated failure'); END");
  // Passages start at 0, 1440, 2880 and 4320. With the one passage already kept, the table holds
  // three rows when the third of these is inserted, which is when the trigger fires.
  const std::string text = repeat("budget plan ", 400);  // 4800 characters: four passages
  try {
    store().addSource(notebook.id, "Long", text, "");
    FAIL();
  } catch (const NotebookStoreError& error) {
    EXPECT_EQ(std::string(error.what()), std::string(kPrefix) + "simulated failure");
  }
  // Shows that the source row and the two passages written before the failure were rolled back
  // together.
  EXPECT_EQ(tableCounts(), before);
  EXPECT_TRUE(store().search(notebook.id, "budget", 10).empty());

  raw("DROP TRIGGER fail_third_passage");
  // The same add must now store everything. Had the store remembered the failed source as present,
  // it would return it as a duplicate and the search would find nothing.
  store().addSource(notebook.id, "Long", text, "");
  EXPECT_EQ(store().search(notebook.id, "budget", 10).size(), 4u);
}

TEST_F(NotebookStoreTest, MessagesAreUpsertedInPlaceAndNeverMoveBetweenNotebooks) {
  const Notebook first = store().createNotebook("First");
  const Notebook second = store().createNotebook("Second");
  const EvidenceChunk chunk{Uuid::random(), Uuid::random(), "S", "p. 1", "text"};
  NotebookMessage asked{Uuid::random(), first.id, "Why?", "Because [1].", {chunk}};
  const NotebookMessage later{Uuid::random(), first.id, "And?", "Nothing.", {}};
  store().saveMessage(asked);
  store().saveMessage(later);

  // Saving again under the same id replaces the answer but keeps the place in the list, so this
  // message still comes before the later one.
  asked.answer = "Because, really [1].";
  store().saveMessage(asked);
  EXPECT_EQ(store().messages(first.id), (std::vector<NotebookMessage>{asked, later}));

  NotebookMessage moved = asked;
  // Same id, other notebook: the save raises no error but changes nothing, neither the notebook
  // nor the answer.
  moved.notebookID = second.id;
  moved.answer = "Moved.";
  store().saveMessage(moved);
  EXPECT_EQ(store().messages(first.id), (std::vector<NotebookMessage>{asked, later}));
  EXPECT_TRUE(store().messages(second.id).empty());
  EXPECT_EQ(count("messages"), "2");
}

TEST_F(NotebookStoreTest, NotesAreAddedUntrimmedAndListedPerNotebook) {
  const Notebook first = store().createNotebook("First");
  const Notebook second = store().createNotebook("Second");
  store().addNote(first.id, " Title ", "Body\n");
  store().addNote(second.id, "Other", "x");
  // A note may be entirely empty, unlike a source, and its blank title is not replaced as a
  // notebook's would be.
  store().addNote(first.id, "", "");
  const auto notes = store().notes(first.id);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].title, " Title ");
  EXPECT_EQ(notes[0].text, "Body\n");
  EXPECT_EQ(notes[0].notebookID, first.id);
  EXPECT_EQ(notes[1].title, "");
  EXPECT_EQ(store().notes(second.id).size(), 1u);
}

// Plants one undecodable row beside valid ones for each kind of record. The listing must throw
// instead of skipping the row, so a caller never mistakes a partial list for a complete one.
TEST_F(NotebookStoreTest, OneCorruptPayloadFailsTheWholeListing) {
  const Notebook notebook = store().createNotebook("N");
  store().addSource(notebook.id, "S", "text", "");
  store().saveMessage({Uuid::random(), notebook.id, "q", "a", {}});
  store().addNote(notebook.id, "t", "x");
  const std::string id = notebook.id.string();
  const std::string bad = Uuid::random().string();

  struct Case {
    const char* name;
    std::string insert;
    std::vector<std::string> bindings;
    std::function<void()> list;
  };
  // Both payloads are valid JSON with a proper id but lack other fields, so it is decoding the
  // record that fails and not parsing. The note's payload fails already in parsing.
  const std::string untitled = R"({"id":")" + bad + R"("})";
  const std::string owned = R"({"id":")" + bad + R"(","notebookID":")" + id + R"("})";
  // The notebook column names an existing notebook, so the foreign key accepts the row and the
  // listing for that notebook reaches it.
  const Case cases[] = {
      {"notebooks", "INSERT INTO notebooks VALUES (?, ?)", {bad, untitled}, [&] { store().notebooks(); }},
      {"sources", "INSERT INTO sources VALUES (?, ?, ?)", {bad, id, owned}, [&] { store().sources(notebook.id); }},
      {"messages", "INSERT INTO messages VALUES (?, ?, ?)", {bad, id, owned}, [&] { store().messages(notebook.id); }},
      {"notes", "INSERT INTO notes VALUES (?, ?, ?)", {bad, id, "not json"}, [&] { store().notes(notebook.id); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    raw(c.insert, c.bindings);
    EXPECT_THROW(c.list(), foundation::JsonError);
  }
}

// A passage holds up to 1600 characters and the next starts 1440 further on. For 1601 characters
// the second runs from 1440 to the end, which is 161. For 3040 the second ends exactly at the end,
// so no third passage repeating only the overlap may follow.
TEST(NotebookStoreChunks, PassagesAreCutAtCharacterBoundaries) {
  struct Case {
    const char* name;
    // Some units take several code points or bytes: the decomposed accent has 3 bytes and the flag
    // 8. Counting either of those would give other lengths or cut a character in two.
    std::string unit;  // one user-perceived character
    std::size_t characters;
    std::vector<std::size_t> lengths;  // of the passages, in characters
  };
  const Case cases[] = {
      {"empty", "a", 0, {}},
      {"one character", "a", 1, {1}},
      {"exactly one window", "a", 1600, {1600}},
      {"one past a window", "a", 1601, {1600, 161}},
      {"second window ends at the end", "a", 3040, {1600, 1600}},
      {"one past two windows", "a", 3041, {1600, 1600, 161}},
      {"decomposed accent", "e\u0301", 1601, {1600, 161}},
      {"flag", "\U0001F1F5\U0001F1F9", 1601, {1600, 161}},
      {"CR LF", "\r\n", 1600, {1600}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> pieces = NotebookStore::chunks(repeat(c.unit, c.characters));
    ASSERT_EQ(pieces.size(), c.lengths.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) EXPECT_EQ(pieces[i], repeat(c.unit, c.lengths[i]));
  }
}

TEST(NotebookStoreChunks, NeighboursShareExactlyOneHundredAndSixtyCharacters) {
  std::string text;
  // Cycling through the alphabet makes a shifted start visible. With one repeated letter, as in
  // the table above, a passage of the right length would match wherever it began.
  for (int i = 0; i < 1601; ++i) text += static_cast<char>('a' + i % 26);
  const auto pieces = NotebookStore::chunks(text);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0], text.substr(0, 1600));
  EXPECT_EQ(pieces[1], text.substr(1440));  // characters 1441 to 1601
}

TEST_F(NotebookStoreTest, SearchRanksWithinTheNotebookOnly) {
  const Notebook notebook = store().createNotebook("N");
  const Notebook other = store().createNotebook("Other");
  store().addSource(notebook.id, "weak", "The budget was discussed once among many other things here.", "");
  store().addSource(notebook.id, "strong", "Budget budget budget: the budget.", "");
  store().addSource(notebook.id, "unrelated", "Holidays and travel.", "");
  // Would match well if the notebook filter were missing, so it must not appear in any result
  // below.
  store().addSource(other.id, "elsewhere", "Budget budget budget budget.", "");
  store().addSource(notebook.id, "accents", "Or\u00e7amento aprovado.", "");

  EXPECT_EQ(titles(store().search(notebook.id, "What was the budget?", 6)),
            (std::vector<std::string>{"strong", "weak"}));
  EXPECT_EQ(titles(store().search(notebook.id, "budget", 1)), std::vector<std::string>{"strong"});
  // The question lacks the cedilla and is in capitals, so the match depends on the index folding
  // both accents and case.
  EXPECT_EQ(titles(store().search(notebook.id, "ORCAMENTO", 6)), std::vector<std::string>{"accents"});
  // Any term matches; the term found in fewer passages weighs more.
  EXPECT_EQ(titles(store().search(notebook.id, "travel budget", 6)),
            (std::vector<std::string>{"unrelated", "strong", "weak"}));
}

TEST_F(NotebookStoreTest, EqualRanksComeBackInTheOrderAdded) {
  const Notebook notebook = store().createNotebook("N");
  // The titles differ, so these are three sources and not duplicates, while the identical text
  // gives them equal scores.
  for (const char* title : {"one", "two", "three"}) store().addSource(notebook.id, title, "same budget text", "");
  EXPECT_EQ(titles(store().search(notebook.id, "budget", 6)), (std::vector<std::string>{"one", "two", "three"}));
}

TEST_F(NotebookStoreTest, SearchesThatRunNoStatement) {
  const Notebook notebook = store().createNotebook("N");
  store().addSource(notebook.id, "S", "budget", "");
  // With the index gone, any statement would fail.
  raw("DROP TABLE chunk_search");
  // Questions made only of common words or of nothing leave no terms to look for, and a limit of
  // zero or less allows no results.
  for (const auto& [text, limit] : std::vector<std::pair<std::string, std::int64_t>>{
           {"the and of what?", 6}, {"", 6}, {"budget", 0}, {"budget", -3}}) {
    EXPECT_TRUE(store().search(notebook.id, text, limit).empty()) << text << " " << limit;
  }
  // Confirms that the missing table does make a real search fail; otherwise the empty results
  // above would prove nothing.
  EXPECT_THROW(store().search(notebook.id, "budget", 1), NotebookStoreError);
}

TEST_F(NotebookStoreTest, SearchReturnsAtMostAHundredPassages) {
  const Notebook notebook = store().createNotebook("N");
  // 160 * 1440 / 7 is 32914 in whole numbers, which gives 230398 characters. At one passage every
  // 1440 characters that makes 160 passages, well above the cap.
  store().addSource(notebook.id, "Long", repeat("budget ", 160 * 1440 / 7), "");
  ASSERT_GT(std::stoi(count("chunks")), 100);
  // The cap is applied silently: asking for 500 is not an error.
  EXPECT_EQ(store().search(notebook.id, "budget", 500).size(), 100u);
  EXPECT_EQ(store().search(notebook.id, "budget", 7).size(), 7u);
}

// Each term has one source of its own, so the titles found reveal which terms were used. Sorted
// order keeps term00 to term63; taking the terms as asked would keep term69 down to term06
// instead.
TEST_F(NotebookStoreTest, SearchUsesTheFirstSixtyFourTermsInSortedOrder) {
  const Notebook notebook = store().createNotebook("N");
  std::string question;
  for (int i = 69; i >= 0; --i) {  // 70 distinct terms, asked in reverse order
    const std::string term = "term" + std::string(i < 10 ? "0" : "") + std::to_string(i);
    store().addSource(notebook.id, term, "about " + term, "");
    // The capitalised repeat must count as the same term. If it used up a place of its own, fewer
    // than 64 distinct terms would fit.
    question += term + " TERM" + (i < 10 ? "0" : "") + std::to_string(i) + " ";
  }
  // The limit of 100 lies above 64, so only the cap on terms can shorten the result.
  const auto found = titles(store().search(notebook.id, question, 100));
  EXPECT_EQ(found.size(), 64u);
  EXPECT_THAT(found, ::testing::Contains("term63"));
  EXPECT_THAT(found, ::testing::Not(::testing::Contains("term64")));
}

}  // namespace
}  // namespace tovrin::notebookcore
