// A real notebook store with hooks that run first in some of its operations,
// on the calling thread, so a test can hold or watch the work that uses it.
// Set them before the work that should meet them starts.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "foundation/Uuid.h"
#include "notebookcore/NotebookStore.h"

namespace tovrin::notebooks::testing {

class HookedStore : public notebookcore::NotebookStore {
 public:
  using NotebookStore::NotebookStore;

  std::function<void()> beforeNotebooks;
  std::function<void(const foundation::Uuid&)> beforeSources;
  std::function<void(const foundation::Uuid&, std::string_view title)> beforeAddSource;

  std::vector<notebookcore::Notebook> notebooks() override {
    if (beforeNotebooks) beforeNotebooks();
    return NotebookStore::notebooks();
  }
  std::vector<notebookcore::NotebookSource> sources(const foundation::Uuid& notebookID) override {
    if (beforeSources) beforeSources(notebookID);
    return NotebookStore::sources(notebookID);
  }
  notebookcore::NotebookSource addSource(const foundation::Uuid& notebookID, std::string_view title,
                                         std::string_view text, std::string_view locator) override {
    if (beforeAddSource) beforeAddSource(notebookID, title);
    return NotebookStore::addSource(notebookID, title, text, locator);
  }
};

}  // namespace tovrin::notebooks::testing
