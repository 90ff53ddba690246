/*
 * Checks how ModelLibrary finds a model already on the machine and copies it into its own root.
 * The fixture points HOME at a temporary folder, so the lookup sees only what a test places there.
 * An import looks for the source, leaves an installed copy alone, and otherwise goes through a
 * staging folder named "import-..." before the final folder appears. Tests compare snapshots of
 * the source to show that it is unchanged, and check that failures and cancellation leave no
 * staging folder.
 */
#include <gtest/gtest.h>

#include <map>
#include <stop_token>

#include "ModelFolderFixture.h"
#include "ScopedEnv.h"
#include "TemporaryFolder.h"
#include "foundation/Cancellation.h"
#include "notebookcore/ModelLibrary.h"
#include "notebookcore/NotebookError.h"

namespace tovrin::notebookcore {
namespace {
namespace fs = std::filesystem;
using tovrin::testing::ScopedEnv;
using tovrin::testing::TemporaryFolder;
using testing::listing;
using testing::readWhole;
using testing::validModelFiles;
using testing::writeFile;
using testing::writeModelFolder;

// Every file under a folder with its contents, links as their targets.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(entry.path(), folder).string();
    // Links are tested first because is_regular_file() follows them; the other order would record
    // a link to a file as a plain copy of its contents.
    if (entry.is_symlink()) files[name] = "-> " + fs::read_symlink(entry.path()).string();
    else if (entry.is_regular_file()) files[name] = readWhole(entry.path());
    else files[name] = "(folder)";
  }
  return files;
}

class ModelLibraryImport : public ::testing::Test {
 protected:
  fs::path source() const { return temp_ / "home" / ".lmstudio" / "models" / "lmstudio-community" / "Qwen3.5-9B-MLX-4bit"; }
  fs::path root() const { return temp_ / "Models"; }
  fs::path installed() const { return root() / "qwen--qwen3.5-9b"; }

  // Turns an import into a comparable string, with "" for success, so tables can list the expected
  // result as text.
  std::string importFailure(const char* id) {
    try {
      library_.importExisting(id);
      return "";
    } catch (const NotebookError& error) {
      return error.what();
    } catch (const fs::filesystem_error&) {
      return "file system error";
    }
  }

  // No staging folder is ever left behind.
  void expectNoStaging() {
    // A refused import may never create the root, and then there is nothing to list.
    if (!fs::exists(root())) return;
    for (const auto& name : listing(root())) EXPECT_FALSE(name.starts_with("import-")) << name;
  }

  const ModelCatalog& qwen_ = ModelCatalog::all()[0];
  // Must stay declared before home_ and library_, whose initialisers use it. Members are destroyed
  // in reverse order, so the folder also outlives both.
  TemporaryFolder temp_;
  ScopedEnv home_{"HOME", (temp_ / "home").c_str()};
  ModelLibrary library_{temp_ / "Models"};
};

TEST_F(ModelLibraryImport, CopiesTheModelFilesAndLeavesTheSourceAlone) {
  auto files = validModelFiles(qwen_);
  files["README.md"] = "read me";
  files["LICENSE"] = "licence";
  files["chat_template.jinja"] = "{{ x }}";
  files["weights.bin"] = "not taken";
  // Extensions are matched by exact case: ".json" files are taken, ".JSON" ones are not.
  files["notes.JSON"] = "not taken";
  writeModelFolder(source(), files);
  // A file in a subfolder is not copied even though its extension would qualify.
  writeModelFolder(source() / "sub", {{"extra.json", "{}"}});
  const auto before = snapshot(source());

  EXPECT_EQ(library_.existingFolder("qwen/qwen3.5-9b"), source());
  // Imports by the folder form of the id, while the neighbouring calls use the slash form; both
  // name the same model.
  EXPECT_EQ(importFailure("qwen--qwen3.5-9b"), "");
  EXPECT_EQ(library_.folder("qwen/qwen3.5-9b"), installed());
  EXPECT_EQ(listing(installed()), (std::vector<std::string>{"LICENSE", "README.md", "chat_template.jinja",
                                                            "config.json", "model.safetensors", "tokenizer.json",
                                                            "tokenizer_config.json"}));
  EXPECT_EQ(readWhole(installed() / "model.safetensors"), files["model.safetensors"]);
  EXPECT_EQ(snapshot(source()), before);
  // The model folder is the only entry in the root, so the staging folder is gone after success
  // too.
  EXPECT_EQ(listing(root()), std::vector<std::string>{"qwen--qwen3.5-9b"});
}

TEST_F(ModelLibraryImport, AnInstalledModelIsLeftAsItIs) {
  writeModelFolder(source(), validModelFiles(qwen_));
  auto mine = validModelFiles(qwen_);
  // Absent from the source, so the marker survives only if the import neither replaces nor
  // rebuilds the folder.
  mine["marker.txt"] = "mine";
  writeModelFolder(installed(), mine);
  EXPECT_EQ(importFailure("qwen/qwen3.5-9b"), "");
  EXPECT_EQ(readWhole(installed() / "marker.txt"), "mine");

  // The source is looked for first.
  fs::remove_all(source());
  EXPECT_EQ(importFailure("qwen/qwen3.5-9b"), "No compatible existing MLX files found. Download this model instead.");
}

// Each setup leaves something that is not an acceptable source. existingFolder() must answer
// nullopt, the import must fail with the download hint, and the root must not even be created.
TEST_F(ModelLibraryImport, SourcesThatAreNotOffered) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    const char* id;
  };
  const Case cases[] = {
      {"no source", [] {}, "qwen/qwen3.5-9b"},
      {"no folder known for the model",
       [&] { writeModelFolder(temp_ / "home/.lmstudio/models/mlx-community/gemma-4-e4b-it-4bit", validModelFiles(ModelCatalog::all()[2])); },
       "google/gemma-4-e4b"},
      {"other sizes", [&] { writeModelFolder(source(), validModelFiles(ModelCatalog::all()[1])); }, "qwen/qwen3.5-9b"},
      {"config a link",
       [&] {
         writeModelFolder(source(), validModelFiles(qwen_));
         fs::rename(source() / "config.json", source() / "real.json");
         fs::create_symlink("real.json", source() / "config.json");
       },
       "qwen/qwen3.5-9b"},
      {"source a link",
       [&] {
         // The real folder is valid and lies outside the expected path, so the link is the only
         // thing wrong with this source.
         writeModelFolder(temp_ / "real", validModelFiles(qwen_));
         fs::create_directories(source().parent_path());
         fs::create_directory_symlink(temp_ / "real", source());
       },
       "qwen/qwen3.5-9b"},
  };
  for (const Case& c : cases) {
    // Only the home folder is reset between cases; the root needs no reset because every case
    // checks that it was never created.
    fs::remove_all(temp_ / "home");
    c.setup();
    EXPECT_EQ(library_.existingFolder(c.id), std::nullopt) << c.name;
    EXPECT_EQ(importFailure(c.id), "No compatible existing MLX files found. Download this model instead.") << c.name;
    EXPECT_FALSE(fs::exists(root())) << c.name;
  }
  // An id outside the catalogue gets its own message, distinct from a known model without a
  // source.
  EXPECT_EQ(importFailure("qwen"), "Choose a supported local model.");
}

// These sources pass the first lookup, and the import fails afterwards, when copying, checking the
// copy or putting it in place.
TEST_F(ModelLibraryImport, FailuresRemoveTheStagingFolder) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::string failure;
  };
  const Case cases[] = {
      {"a taken file is a link",
       [&] { fs::create_symlink("model.safetensors", source() / "extra.safetensors"); },
       "Import requires model files, not symbolic links."},
      {"a shard the selection does not take",
       [&] {
         // The source is valid because weights.bin exists beside its index. The copy leaves .bin
         // files behind, so the index then names a shard that is not there.
         fs::remove(source() / "model.safetensors");
         writeFile(source() / "model.safetensors.index.json", R"({"weight_map":{"w":"weights.bin"}})");
         writeFile(source() / "weights.bin", "weights");
       },
       "file system error"},
      {"destination exists", [&] { fs::create_directories(installed()); }, "file system error"},
  };
  // The case with an existing destination has to stay last: nothing is cleared after the loop, and
  // the final check looks at the folder it created.
  for (const Case& c : cases) {
    fs::remove_all(temp_ / "home");
    fs::remove_all(root());
    writeModelFolder(source(), validModelFiles(qwen_));
    c.setup();
    // Taken after the setup, so the deliberate changes are part of the state that must be
    // preserved.
    const auto before = snapshot(source());
    EXPECT_EQ(importFailure("qwen/qwen3.5-9b"), c.failure) << c.name;
    expectNoStaging();
    EXPECT_THROW(library_.folder("qwen/qwen3.5-9b"), std::exception) << c.name;
    EXPECT_EQ(snapshot(source()), before) << c.name;
  }
  // The destination that was in the way is untouched.
  EXPECT_TRUE(fs::is_empty(installed()));
}

TEST_F(ModelLibraryImport, FoldersWithModelFileNamesAreNotCopied) {
  writeModelFolder(source(), validModelFiles(qwen_));
  // A directory whose name ends in .json is skipped quietly, whereas a link with a model file's
  // extension stops the import.
  fs::create_directory(source() / "folder.json");
  EXPECT_EQ(importFailure("qwen/qwen3.5-9b"), "");
  EXPECT_FALSE(fs::exists(installed() / "folder.json"));
}

TEST_F(ModelLibraryImport, StopsWhenAsked) {
  writeModelFolder(source(), validModelFiles(qwen_));
  std::stop_source stop;
  stop.request_stop();
  // Called directly because importFailure() turns exceptions into text, and here the type is what
  // matters.
  EXPECT_THROW(library_.importExisting("qwen/qwen3.5-9b", stop.get_token()), Cancelled);
  expectNoStaging();
  EXPECT_FALSE(fs::exists(installed()));
}

}  // namespace
}  // namespace tovrin::notebookcore
