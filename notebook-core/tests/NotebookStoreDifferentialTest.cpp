// The store's duplicate check and search against their plain forms
// (PlainStore.h) on generated notebooks: canonically equivalent spellings,
// repeated texts, ties in score, two notebooks in one file and a second store
// adding sources in between.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "ErrorMessage.h"
#include "PlainStore.h"
#include "StoreFixture.h"
#include "TemporaryFolder.h"
#include "foundation/Json.h"
#include "notebookcore/NotebookStoreError.h"

namespace tovrin::notebookcore {
namespace {
using foundation::Uuid;
using tovrin::testing::TemporaryFolder;

constexpr const char* kPrefix = "The notebook library could not complete this operation: ";

template <class Item>
const Item& pick(std::mt19937& random, const std::vector<Item>& items) {
  return items[std::uniform_int_distribution<std::size_t>(0, items.size() - 1)(random)];
}

// Two stores and a plain connection on one file holding two notebooks.
struct SharedFile {
  TemporaryFolder folder;
  NotebookStore first{folder.path()};
  NotebookStore second{folder.path()};
  SQLiteConnection plain = SQLiteConnection::open(folder.path() / "notebooks.sqlite");
  std::vector<Notebook> notebooks{first.createNotebook("One"), second.createNotebook("Two")};

  NotebookStore& store(std::mt19937& random) { return random() % 2 == 0 ? first : second; }
};

TEST(NotebookStoreDifferential, DuplicateCheckAnswersAsThePlainCheck) {
  std::mt19937 random(7);
  SharedFile file;
  // Composed and decomposed spellings, case and white space that do count.
  const std::vector<std::string> titles = {"caf\u00e9.txt", "cafe\u0301.txt",     "Report",
                                           "report",        "\u00c5ngstr\u00f6m", "A\u030angstro\u0308m"};
  const std::vector<std::string> locators = {"", "page 1", "p\u00e1gina 2", "pa\u0301gina 2", "page\u00a01"};
  const std::string longText(2500, 'x');
  const std::vector<std::string> texts = {
      "The caf\u00e9 budget.", "The cafe\u0301 budget.", "Budget", "Budget ", longText, longText + "\u0301",
      longText + "y"};

  // The last steps go through a store opened on the grown file, which reads
  // each notebook whole on its first check, many sources at once.
  constexpr int kSharedSteps = 300;
  std::optional<NotebookStore> reopened;
  int duplicates = 0;
  for (int step = 0; step < kSharedSteps + 60; ++step) {
    if (step == kSharedSteps) reopened.emplace(file.folder.path());
    const Notebook& notebook = pick(random, file.notebooks);
    const std::string& title = pick(random, titles);
    const std::string& text = pick(random, texts);
    const std::string& locator = pick(random, locators);
    SCOPED_TRACE("step " + std::to_string(step));

    const std::optional<NotebookSource> expected =
        plain::duplicate(file.plain, notebook.id, title, text, locator);
    const std::vector<NotebookSource> before = file.first.sources(notebook.id);
    NotebookStore& store = reopened ? *reopened : file.store(random);
    const NotebookSource added = store.addSource(notebook.id, title, text, locator);
    const std::vector<NotebookSource> after = file.second.sources(notebook.id);
    if (expected) {
      duplicates += step < kSharedSteps ? 1 : 0;
      EXPECT_EQ(added, *expected);
      EXPECT_EQ(after, before);
    } else {
      ASSERT_EQ(after.size(), before.size() + 1);
      EXPECT_EQ(after.back(), added);
    }
  }
  EXPECT_GT(duplicates, 80);
  EXPECT_LT(duplicates, 260);
}

TEST(NotebookStoreDifferential, ASourceAddedByAnotherStoreIsFoundAsADuplicate) {
  SharedFile file;
  const Uuid notebook = file.notebooks[0].id;
  file.first.addSource(notebook, "a", "first text",
                       "");  // the first store has read the notebook
  const NotebookSource theirs = file.second.addSource(notebook, "caf\u00e9", "their text", "p. 1");
  EXPECT_EQ(file.first.addSource(notebook, "cafe\u0301", "their text", "p. 1"), theirs);
  EXPECT_EQ(file.first.sources(notebook).size(), 2u);
  // And the other way round, once the second store knows the notebook.
  const NotebookSource mine = file.first.addSource(notebook, "b", "my text", "");
  EXPECT_EQ(file.second.addSource(notebook, "b", "my text", ""), mine);
}

TEST(NotebookStoreDifferential, APayloadThatDoesNotDecodeFailsEveryAddAsTheListingDoes) {
  SharedFile file;
  const Uuid notebook = file.notebooks[0].id;
  file.first.addSource(notebook, "a", "first text", "");
  file.plain.query("INSERT INTO sources VALUES (?, ?, ?)",
                   {Uuid::random().string(), notebook.string(), "{\"id\":1}"});
  for (NotebookStore* store : {&file.first, &file.second}) {
    EXPECT_THROW(store->addSource(notebook, "b", "second text", ""), foundation::JsonError);
    EXPECT_THROW(plain::duplicate(file.plain, notebook, "b", "second text", ""), foundation::JsonError);
  }
  // Another notebook of the same file is not affected.
  EXPECT_EQ(file.first.addSource(file.notebooks[1].id, "b", "second text", "").title, "b");

  // Of several payloads that do not decode, the first in rowid order is the
  // one reported, however the reading is shared out.
  for (int i = 0; i < 40; ++i) file.first.addSource(file.notebooks[1].id, "c", "text " + std::to_string(i), "");
  file.plain.query("INSERT INTO sources VALUES (?, ?, ?)",
                   {Uuid::random().string(), file.notebooks[1].id.string(), "{\"id\":2}"});
  file.plain.query("INSERT INTO sources VALUES (?, ?, ?)",
                   {Uuid::random().string(), file.notebooks[1].id.string(), "not JSON"});
  NotebookStore reopened(file.folder.path());
  const std::string expected =
      testing::messageOf([&] { plain::duplicate(file.plain, file.notebooks[1].id, "d", "third text", ""); });
  EXPECT_NE(expected, "(no error)");
  EXPECT_NE(expected, testing::messageOf([] { foundation::parseJson("not JSON"); }));
  EXPECT_EQ(testing::messageOf([&] { reopened.addSource(file.notebooks[1].id, "d", "third text", ""); }), expected);
}

TEST(NotebookStoreDifferential, SearchAnswersAsThePlainStatement) {
  std::mt19937 random(11);
  SharedFile file;
  const std::vector<std::string> words = {"budget",     "river",
                                          "spring",     "caf\u00e9",
                                          "cafe\u0301", "r\u00e9sum\u00e9",
                                          "contract",   "signed",
                                          "north",      "harbor",
                                          "ledger",     "winter",
                                          "2024",       "\u00e5ngstr\u00f6m",
                                          "meeting",    "plan",
                                          "cost",       "delay",
                                          "bridge",     "quarter",
                                          "audit",      "Budget",
                                          "RIVER",      "tax"};
  auto text = [&](std::size_t count) {
    std::string result;
    for (std::size_t i = 0; i < count; ++i) result += pick(random, words) + (i % 9 == 8 ? ". " : " ");
    return result;
  };
  // Texts that come back under other titles give passages with equal scores.
  std::vector<std::string> repeated;
  for (int i = 0; i < 6; ++i) repeated.push_back(text(3 + random() % 300));
  const std::vector<std::int64_t> limits = {1, 2, 6, 17, 100, 500};

  int compared = 0;
  for (int round = 0; round < 30; ++round) {
    // The first notebook grows much faster, so the second one's passages are
    // often crowded out of the first places of the whole index.
    for (int i = 0; i < 6; ++i) {
      const Notebook& notebook = file.notebooks[i == 0 ? 1 : 0];
      const std::string body = random() % 3 == 0 ? pick(random, repeated) : text(3 + random() % 600);
      file.store(random).addSource(notebook.id, "part " + std::to_string(random() % 1000), body, "");
    }
    for (int q = 0; q < 8; ++q) {
      const Notebook& notebook = pick(random, file.notebooks);
      const std::string question = text(1 + random() % 6);
      const std::int64_t limit = pick(random, limits);
      SCOPED_TRACE(question + " limit " + std::to_string(limit));
      const std::vector<EvidenceChunk> expected = plain::search(file.plain, notebook.id, question, limit);
      EXPECT_EQ(file.store(random).search(notebook.id, question, limit), expected);
      compared += expected.empty() ? 0 : 1;
    }
  }
  EXPECT_GT(compared, 200);
}

using PassageIndexTest = StoreFixture;

TEST_F(PassageIndexTest, AnIndexRowOutOfStepWithItsPassageFailsSearchesAndAdds) {
  const Notebook notebook = store().createNotebook("N");
  store().addSource(notebook.id, "a", "alpha beta", "");
  store().addSource(notebook.id, "b", "alpha gamma", "");
  // Moves the first passage's index row to a new rowid, as only a writer
  // other than the store could.
  raw("INSERT INTO chunk_search (chunk_id, notebook_id, text) "
      "SELECT chunk_id, notebook_id, text FROM chunk_search WHERE rowid = 1");
  raw("DELETE FROM chunk_search WHERE rowid = 1");
  const std::string message = std::string(kPrefix) + "the passage index does not match the passages";

  try {
    store().search(notebook.id, "alpha", 6);
    ADD_FAILURE() << "no error";
  } catch (const NotebookStoreError& error) {
    EXPECT_EQ(std::string(error.what()), message);
  }
  const auto before = tableCounts();
  try {
    store().addSource(notebook.id, "c", "alpha delta", "");
    ADD_FAILURE() << "no error";
  } catch (const NotebookStoreError& error) {
    EXPECT_EQ(std::string(error.what()), message);
  }
  EXPECT_EQ(tableCounts(), before);
}

}  // namespace
}  // namespace tovrin::notebookcore
