/*
 * Pins the contents of the model catalogue and the ways to look a model up. The catalogue must
 * follow the order of the engine's own model list, because other tests pick entries by index.
 */
#include <gtest/gtest.h>

#include "notebookcore/ModelCatalog.h"
#include "notebookcore/NotebookEngineModel.h"
#include "notebookcore/NotebookError.h"

namespace tovrin::notebookcore {
namespace {

TEST(ModelCatalog, HoldsTheEnginesModelsInOrder) {
  const auto& all = ModelCatalog::all();
  // Stops here on a mismatch, since the loop and the fixed indexes below would read past the end.
  ASSERT_EQ(all.size(), NotebookEngineModel::localModels.size());
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].id, NotebookEngineModel::localModels[i]);

  EXPECT_EQ(all[0].repository, "lmstudio-community/Qwen3.5-9B-MLX-4bit");
  EXPECT_EQ(all[0].existingFolder, "lmstudio-community/Qwen3.5-9B-MLX-4bit");
  EXPECT_EQ(all[0].hiddenSize, 4096);
  EXPECT_EQ(all[0].layers, 32);
  EXPECT_EQ(all[1].repository, "mlx-community/gemma-4-e2b-it-4bit");
  EXPECT_EQ(all[1].existingFolder, "lmstudio-community/gemma-4-E2B-it-MLX-4bit");
  EXPECT_EQ(all[1].hiddenSize, 1536);
  EXPECT_EQ(all[1].layers, 35);
  EXPECT_EQ(all[2].repository, "mlx-community/gemma-4-e4b-it-4bit");
  EXPECT_EQ(all[2].existingFolder, std::nullopt);
  EXPECT_EQ(all[2].hiddenSize, 2560);
  EXPECT_EQ(all[2].layers, 42);
}

TEST(ModelCatalog, FolderNameReplacesEverySlash) {
  // The slash becomes two hyphens and all else stays, so "qwen/qwen3.5-9b" gives
  // "qwen--qwen3.5-9b".
  EXPECT_EQ(ModelCatalog::all()[1].folderName(), "google--gemma-4-e2b");
  EXPECT_EQ(ModelCatalog::all()[0].folderName(), "qwen--qwen3.5-9b");
}

TEST(ModelCatalog, FindsByIdOrFolderNameOnly) {
  // Comparing addresses shows that find returns the catalogue's own entry and not a copy.
  EXPECT_EQ(&ModelCatalog::find("qwen/qwen3.5-9b"), &ModelCatalog::all()[0]);
  EXPECT_EQ(&ModelCatalog::find("qwen--qwen3.5-9b"), &ModelCatalog::all()[0]);
  // These differ from a real key by case, by being outside the catalogue, by being empty or by a
  // trailing slash.
  for (const char* unknown : {"Qwen/Qwen3.5-9B", "source-search", "", "google/gemma-4-e2b/"}) {
    try {
      ModelCatalog::find(unknown);
      ADD_FAILURE() << unknown << " was found";
    } catch (const NotebookError& error) {
      EXPECT_STREQ(error.what(), "Choose a supported local model.");
    }
  }
}

}  // namespace
}  // namespace tovrin::notebookcore
