/*
 * Checks that several stores, and a plain connection, can work on one database file at the same
 * time. The first test alternates calls between two stores on one thread, the second lets two
 * threads add the same sources, and the third holds the write lock on a separate connection while
 * a store tries to add. Each store is a separate object on the same folder, so the stores meet
 * only through the file.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TemporaryFolder.h"
#include "notebookcore/NotebookStore.h"
#include "notebookcore/SQLiteConnection.h"

namespace tovrin::notebookcore {
namespace {
using tovrin::testing::TemporaryFolder;

TEST(NotebookStoreSharing, TwoStoresOnOneFileSeeEachOthersWork) {
  TemporaryFolder folder;
  NotebookStore window(folder.path());
  NotebookStore settings(folder.path());

  const Notebook notebook = window.createNotebook("Shared");
  EXPECT_EQ(settings.notebooks(), std::vector<Notebook>{notebook});
  settings.addSource(notebook.id, "s.txt", "The budget for spring.", "s.txt");
  EXPECT_EQ(window.search(notebook.id, "budget", 6).size(), 1u);
  EXPECT_EQ(window.storageUsage().excerpts, 1);
}

TEST(NotebookStoreSharing, ConcurrentAddsOfTheSameSourcesStoreEachOnce) {
  TemporaryFolder folder;
  NotebookStore first(folder.path());
  NotebookStore second(folder.path());
  const Notebook notebook = first.createNotebook("N");

  constexpr int kSources = 25;
  auto addAll = [&](NotebookStore& store) {
    std::vector<std::string> ids;
    for (int i = 0; i < kSources; ++i) {
      const std::string text = "Shared text number " + std::to_string(i) + " " + std::string(2000, 'z');
      ids.push_back(store.addSource(notebook.id, "part " + std::to_string(i), text, "").id.string());
    }
    return ids;
  };
  // Each thread has its own store, and the shared notebook is only read.
  auto fromFirst = std::async(std::launch::async, addAll, std::ref(first));
  auto fromSecond = std::async(std::launch::async, addAll, std::ref(second));
  // Whichever store comes second for a text must return the source already stored, so both lists
  // hold the same ids in the same order.
  EXPECT_EQ(fromFirst.get(), fromSecond.get());
  EXPECT_EQ(first.sources(notebook.id).size(), static_cast<std::size_t>(kSources));
}

TEST(NotebookStoreSharing, AWriterWaitsForAnotherConnectionsWriteLock) {
  TemporaryFolder folder;
  NotebookStore store(folder.path());
  const Notebook notebook = store.createNotebook("N");

  SQLiteConnection other = SQLiteConnection::open(folder.path() / "notebooks.sqlite");
  // Takes the write lock at once, where a plain BEGIN would wait for the first write.
  other.execute("BEGIN IMMEDIATE");
  auto adding = std::async(std::launch::async, [&] { return store.addSource(notebook.id, "t", "waiting text", ""); });
  // Another store reads beside the writer (write-ahead log).
  NotebookStore reader(folder.path());
  EXPECT_EQ(reader.notebooks().size(), 1u);
  // Gives the adding thread time to run into the lock before it is released.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  other.execute("COMMIT");
  // Rethrows whatever the add threw, so a writer that gave up on the lock fails the test here.
  EXPECT_EQ(adding.get().title, "t");
  EXPECT_EQ(store.sources(notebook.id).size(), 1u);
}

}  // namespace
}  // namespace tovrin::notebookcore
