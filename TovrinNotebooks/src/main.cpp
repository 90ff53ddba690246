// Opens the notebook library in the data root and prints its storage report.
#include <cstdio>
#include <exception>

#include "notebookcore/NotebookStore.h"
#include "settings/DataFolders.h"

int main() {
  try {
    const auto root = tovrin::settings::notebooksDataRoot();
    tovrin::notebookcore::NotebookStore store(root);
    const tovrin::notebookcore::StorageUsage usage = store.storageUsage();
    std::printf("Notebook library: %s\n", root.c_str());
    std::printf("Notebooks: %zu\n", store.notebooks().size());
    std::printf("Original files: %lld (%llu bytes)\n", static_cast<long long>(usage.originalFiles),
                static_cast<unsigned long long>(usage.originalBytes));
    std::printf("Excerpts: %lld\n", static_cast<long long>(usage.excerpts));
    std::printf("Database: %llu bytes\n", static_cast<unsigned long long>(usage.databaseBytes));
    if (usage.fullTextIndexBytes) {
      std::printf("Full-text index: %llu bytes\n", static_cast<unsigned long long>(*usage.fullTextIndexBytes));
    }
    std::printf("Total: %llu bytes\n", static_cast<unsigned long long>(usage.totalBytes()));
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
}
