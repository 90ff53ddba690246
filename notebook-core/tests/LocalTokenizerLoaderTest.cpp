/*
 * Checks the tokenizer that LocalTokenizerLoader builds from a model folder. Each test writes a
 * tokenizer folder into a temporary directory and loads it, then looks at the text that comes back
 * from encoding and decoding, or at the error thrown when the configuration is missing.
 */
#include "notebookcore/LocalTokenizerLoader.h"

#include <string>

#include <gtest/gtest.h>

#include "TemporaryFolder.h"
#include "support/TestModelFolder.h"

namespace tovrin::notebookcore {
namespace {

TEST(LocalTokenizerLoaderTest, KeepsSpacesBeforePunctuation) {
  tovrin::testing::TemporaryFolder folder;
  lm::Json config = testing::tokenizerConfig();
  config["clean_up_tokenization_spaces"] = true;
  testing::writeTokenizerFolder(folder.path(), config);

  // The library itself honours the setting...
  auto cleaned = lm::makePretrainedTokenizer(config, lm::readTokenizerData(folder.path()));
  EXPECT_EQ(cleaned->decode(cleaned->encode("w .", false), false), "w.");
  // ...which the loader turns off.
  auto tokenizer = LocalTokenizerLoader{}.load(folder.path());
  EXPECT_EQ(tokenizer->decode(tokenizer->encode("w .", false), false), "w .");
  // Five words must give five tokens even with the flag set to true, so nothing is added around
  // them.
  EXPECT_EQ(tokenizer->encode(testing::wordTokens(5), true).size(), 5u);
}

TEST(LocalTokenizerLoaderTest, ConfigurationThatIsNoObjectStartsEmpty) {
  tovrin::testing::TemporaryFolder folder;
  // An array is valid JSON but has no keys, and loading must still succeed.
  testing::writeTokenizerFolder(folder.path(), lm::Json::array());
  auto tokenizer = LocalTokenizerLoader{}.load(folder.path());
  EXPECT_EQ(tokenizer->decode(tokenizer->encode("w .", false), false), "w .");
}

TEST(LocalTokenizerLoaderTest, FolderWithoutConfigurationFails) {
  tovrin::testing::TemporaryFolder folder;
  testing::writeTokenizerFolder(folder.path());
  // The folder is written whole first, so the configuration is the one thing it lacks.
  std::filesystem::remove(folder / "tokenizer_config.json");
  try {
    LocalTokenizerLoader{}.load(folder.path());
    FAIL() << "loaded without a configuration";
  } catch (const lm::TokenizerError& error) {
    EXPECT_STREQ(error.what(), lm::missingTokenizerConfig(folder.path()).what());
  }
}

}  // namespace
}  // namespace tovrin::notebookcore
