/*
 * Checks ModelLibrary against real folders on disk: which model folders pass validation, which
 * file names are accepted, how hashes and sizes come out, and which models count as installed. The
 * validation table starts every case from a complete valid folder, applies one change, and
 * compares the text that check() makes from the resulting exception. Size literals such as 4096
 * and 32 belong to the first catalogue entry, so they and the order of ModelCatalog::all() must
 * stay in step.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stop_token>

#include <sys/stat.h>

#include "ModelFolderFixture.h"
#include "TemporaryFolder.h"
#include "foundation/Cancellation.h"
#include "foundation/Json.h"
#include "notebookcore/ModelLibrary.h"
#include "notebookcore/NotebookError.h"

namespace tovrin::notebookcore {
namespace {
namespace fs = std::filesystem;
using tovrin::testing::TemporaryFolder;
using testing::ModelFiles;
using testing::validModelFiles;
using testing::writeFile;
using testing::writeModelFolder;

const ModelCatalog& qwen() { return ModelCatalog::all()[0]; }

// What validateFolder did: "" for success, else the message of its failure
// prefixed by the failure's kind.
std::string check(const fs::path& folder) {
  try {
    ModelLibrary::validateFolder(folder, qwen());
    return "";
  } catch (const NotebookError& error) {
    // The library's own errors are compared by exact wording, so rewording a message in
    // ModelLibrary means updating the tables here.
    return error.what();
  } catch (const fs::filesystem_error&) {
    // File system and JSON failures collapse to a fixed label, because their text can vary with
    // platform and path.
    return "file system error";
  } catch (const foundation::JsonError&) {
    return "JSON error";
  }
}

TEST(ModelLibraryValidateFolder, Cases) {
  // Three tensors spread over two shards: "a" and "b" both name model-1, so a repeated shard name
  // has to be accepted.
  const std::string index = R"({"metadata":{},"weight_map":{"a":"model-1.safetensors","b":"model-1.safetensors","c":"model-2.safetensors"}})";
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
    std::string outcome;
  };
  const Case cases[] = {
      {"valid", [](const fs::path&) {}, ""},
      {"sizes under text_config",
       [](const fs::path& f) {
         // Neither size is at the top level here, so success shows that the nested pair is read.
         writeFile(f / "config.json", R"({"text_config":{"hidden_size":4096,"num_hidden_layers":32}})");
       },
       ""},
      {"text_config without sizes hides the top level",
       [](const fs::path& f) {
         // The top-level numbers would match, but a text_config object takes precedence even when
         // it is empty, so the sizes count as missing.
         writeFile(f / "config.json", R"({"hidden_size":4096,"num_hidden_layers":32,"text_config":{}})");
       },
       "These weights do not match the selected model."},
      {"other sizes",
       [](const fs::path& f) { writeFile(f / "config.json", R"({"hidden_size":2560,"num_hidden_layers":32})"); },
       "These weights do not match the selected model."},
      {"sizes as text",
       [](const fs::path& f) { writeFile(f / "config.json", R"({"hidden_size":"4096","num_hidden_layers":32})"); },
       "These weights do not match the selected model."},
      {"array at the top", [](const fs::path& f) { writeFile(f / "config.json", "[1,2]"); },
       "These weights do not match the selected model."},
      {"config not JSON", [](const fs::path& f) { writeFile(f / "config.json", "{"); }, "JSON error"},
      {"config a number", [](const fs::path& f) { writeFile(f / "config.json", "7"); }, "JSON error"},
      {"sharded",
       [&](const fs::path& f) {
         // With the single weights file gone, success can only come from the index and the two
         // shards it names.
         fs::remove(f / "model.safetensors");
         writeFile(f / "model.safetensors.index.json", index);
         writeFile(f / "model-1.safetensors", "one");
         writeFile(f / "model-2.safetensors", "two");
       },
       ""},
      {"missing shard",
       [&](const fs::path& f) {
         // model.safetensors is still present here. The absent model-2 fails the folder anyway, so
         // an index takes priority over the single file.
         writeFile(f / "model.safetensors.index.json", index);
         writeFile(f / "model-1.safetensors", "one");
       },
       "file system error"},
      {"empty weight_map beside model.safetensors",
       [](const fs::path& f) { writeFile(f / "model.safetensors.index.json", R"({"weight_map":{}})"); },
       "Missing model shard index."},
      {"weight_map value not text",
       [](const fs::path& f) { writeFile(f / "model.safetensors.index.json", R"({"weight_map":{"a":1}})"); },
       "Missing model shard index."},
      {"index an array", [](const fs::path& f) { writeFile(f / "model.safetensors.index.json", "[]"); },
       "Missing model shard index."},
      {"shard outside the folder",
       [](const fs::path& f) {
         // Nothing exists at that path, so a plain lookup would end in "file system error" as for
         // a missing shard. The different message shows that the name is refused before the disk
         // is consulted.
         writeFile(f / "model.safetensors.index.json", R"({"weight_map":{"a":"../model.safetensors"}})");
       },
       "Unsafe model file path."},
      {"empty tokenizer", [](const fs::path& f) { writeFile(f / "tokenizer.json", ""); },
       "Missing or incomplete model file: tokenizer.json"},
      {"tokenizer a folder",
       [](const fs::path& f) {
         // The file has to go first, since a directory cannot be created over an existing file of
         // that name.
         fs::remove(f / "tokenizer.json");
         fs::create_directory(f / "tokenizer.json");
       },
       "Missing or incomplete model file: tokenizer.json"},
      {"weights a link",
       [](const fs::path& f) {
         // The relative target resolves inside the same folder, so the content is still reachable
         // and being a link is the only reason to fail.
         fs::rename(f / "model.safetensors", f / "real.bin");
         fs::create_symlink("real.bin", f / "model.safetensors");
       },
       "Missing or incomplete model file: model.safetensors"},
      {"config a link",
       [](const fs::path& f) {
         fs::rename(f / "config.json", f / "real.json");
         fs::create_symlink("real.json", f / "config.json");
       },
       "Missing or incomplete model file: config.json"},
      {"config a FIFO is never opened",
       [](const fs::path& f) {
         // mkfifo refuses a path that already exists. Opening a FIFO for reading blocks until a
         // writer appears, so a validator that opened config.json before checking its type would
         // hang the test instead of failing it.
         fs::remove(f / "config.json");
         // A failed ASSERT returns from this lambda only; the loop would still go on to call
         // check().
         ASSERT_EQ(::mkfifo((f / "config.json").c_str(), 0600), 0);
       },
       "Missing or incomplete model file: config.json"},
      {"missing tokenizer_config", [](const fs::path& f) { fs::remove(f / "tokenizer_config.json"); },
       "file system error"},
      {"missing config", [](const fs::path& f) { fs::remove(f / "config.json"); }, "file system error"},
  };
  // A new temporary folder per case keeps one change from leaking into the next.
  for (const Case& c : cases) {
    TemporaryFolder temp;
    const fs::path folder = temp / "model";
    writeModelFolder(folder, validModelFiles(qwen()));
    c.change(folder);
    EXPECT_EQ(check(folder), c.outcome) << c.name;
  }
}

// The link leads to a folder that passes on its own, so the first failure is about the link
// itself. A missing folder surfaces as a file system error, not as a library message.
TEST(ModelLibraryValidateFolder, FolderLinkAndMissingFolder) {
  TemporaryFolder temp;
  writeModelFolder(temp / "model", validModelFiles(qwen()));
  fs::create_directory_symlink(temp / "model", temp / "link");
  EXPECT_EQ(check(temp / "link"), "Model folders must not be symbolic links.");
  EXPECT_EQ(check(temp / "absent"), "file system error");
}

// Letters, digits and combining marks of any script pass, along with a leading dot. Path
// separators, spaces, control characters, colons, invisible or direction-changing characters and
// malformed UTF-8 do not.
TEST(ModelLibrary, IsSafeFileName) {
  for (const char* safe : {"config.json", "model-00001-of-00002.safetensors", "tokenizer_config.json", "LICENSE",
                           "X.JSON", ".hidden", "modèle.json", "模型.json", "a\u0301.txt", "٣.txt"}) {
    EXPECT_TRUE(ModelLibrary::isSafeFileName(safe)) << safe;
  }
  // Built as std::string so that the name with an embedded NUL keeps all 8 bytes; a const char*
  // would end after "a" and test a harmless name.
  for (const std::string& unsafe :
       {std::string(), std::string("."), std::string(".."), std::string("../x.json"), std::string("a/b.json"),
        std::string("a\\b.json"), std::string("x y.json"), std::string("a\0b.json", 8),
        std::string("\u202Egnp.json"), std::string("tab\t.json"), std::string("a:b.json"), std::string("\xff.json"),
        std::string("a\u200Bb.json")}) {
    EXPECT_FALSE(ModelLibrary::isSafeFileName(unsafe)) << unsafe;
  }
}

TEST(ModelLibrary, Sha256ReadsInBlocksAndStops) {
  TemporaryFolder temp;
  writeFile(temp / "empty", "");
  EXPECT_EQ(ModelLibrary::sha256(temp / "empty"),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Exactly 8 MiB, one byte more, and 20 MiB, which is two and a half times 8 MiB: the digest must
  // not depend on whether the last read is full, tiny or partial.
  for (const std::size_t size : {std::size_t{8} << 20, (std::size_t{8} << 20) + 1, std::size_t{20} << 20}) {
    std::string data(size, '\0');
    // The pattern repeats every 253 bytes, which does not divide a power of two, so a block that
    // was skipped, repeated or swapped would change the digest.
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 7 % 253);
    writeFile(temp / "data", data);
    EXPECT_EQ(ModelLibrary::sha256(temp / "data"), testing::sha256Hex(data)) << size;
  }
  std::stop_source stop;
  // Stop is requested before the call and temp / "data" still exists from the loop, so the token
  // alone can cause Cancelled.
  stop.request_stop();
  EXPECT_THROW(ModelLibrary::sha256(temp / "data", stop.get_token()), Cancelled);
  EXPECT_THROW(ModelLibrary::sha256(temp / "absent"), fs::filesystem_error);
}

TEST(ModelLibrary, FolderSizeIsFlatAndFileSizeFollowsTheFile) {
  TemporaryFolder temp;
  writeFile(temp / "a", "123");
  writeFile(temp / "b", "12345");
  fs::create_directory(temp / "sub");
  writeFile(temp / "sub" / "c", "1234567");
  fs::create_symlink(temp / "sub" / "c", temp / "link");
  // Only "a" and "b" count: 3 + 5 = 8. Descending into "sub" or following the link would each add
  // 7 bytes.
  EXPECT_EQ(ModelLibrary::folderSize(temp.path()), 8u);
  EXPECT_EQ(ModelLibrary::fileSize(temp / "b"), 5u);
  EXPECT_THROW(ModelLibrary::fileSize(temp / "absent"), fs::filesystem_error);
  EXPECT_THROW(ModelLibrary::folderSize(temp / "absent"), fs::filesystem_error);
}

TEST(ModelLibrary, FolderAndInstalled) {
  TemporaryFolder temp;
  ModelLibrary library(temp / "Models");
  EXPECT_TRUE(library.installed().empty());  // no root folder yet

  const ModelFiles files = validModelFiles(qwen());
  writeModelFolder(temp / "Models" / "qwen--qwen3.5-9b", files);
  writeModelFolder(temp / "elsewhere", validModelFiles(ModelCatalog::all()[1]));
  // The target is valid for this model, so only the link keeps it out of installed().
  fs::create_directory_symlink(temp / "elsewhere", temp / "Models" / "google--gemma-4-e2b");
  writeModelFolder(temp / "Models" / "google--gemma-4-e4b", validModelFiles(qwen()));  // wrong sizes

  // Both the catalogue id with a slash and the folder form with "--" lead to the same place; the
  // next check shows that letter case matters.
  EXPECT_EQ(library.folder("qwen/qwen3.5-9b"), temp / "Models" / "qwen--qwen3.5-9b");
  EXPECT_EQ(library.folder("qwen--qwen3.5-9b"), temp / "Models" / "qwen--qwen3.5-9b");
  EXPECT_THROW(library.folder("Qwen/Qwen3.5-9B"), NotebookError);
  EXPECT_THROW(library.folder("google/gemma-4-e2b"), NotebookError);

  std::uint64_t size = 0;
  // The size reported by installed() is the sum over the whole folder, config and tokenizer files
  // included, paired with the slash form of the id.
  for (const auto& [name, contents] : files) size += contents.size();
  const std::vector<std::pair<std::string, std::uint64_t>> expected = {{"qwen/qwen3.5-9b", size}};
  EXPECT_EQ(library.installed(), expected);
}

}  // namespace
}  // namespace tovrin::notebookcore
