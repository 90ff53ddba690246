/*
 * Checks that shared() hands out one library rooted at an absolute TovrinNotebooks/Models path,
 * and which repository address a library uses by default or when given one.
 */
#include <gtest/gtest.h>

#include "notebookcore/ModelLibrary.h"

namespace tovrin::notebookcore {
namespace {

// The test program runs with TOVRIN_MODEL_REPOSITORY_URL set (see CMakeLists.txt).
TEST(ModelLibraryShared, IsOneLibraryUnderTheDataRootWithTheConfiguredRepository) {
  const auto library = ModelLibrary::shared();
  EXPECT_EQ(library, ModelLibrary::shared());
  EXPECT_EQ(library->repositoryUrl(), "http://127.0.0.1:9");
  EXPECT_EQ(library->root().filename(), "Models");
  EXPECT_EQ(library->root().parent_path().filename(), "TovrinNotebooks");
  EXPECT_TRUE(library->root().is_absolute());
}

TEST(ModelLibrary, DefaultRepositoryIsThePublicService) {
  EXPECT_EQ(ModelLibrary("/nowhere").repositoryUrl(), "https://huggingface.co");
  // Every trailing slash is dropped, not just one.
  EXPECT_EQ(ModelLibrary("/nowhere", "http://127.0.0.1:8080//").repositoryUrl(), "http://127.0.0.1:8080");
}

}  // namespace
}  // namespace tovrin::notebookcore
