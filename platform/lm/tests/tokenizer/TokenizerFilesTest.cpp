// Reading a model folder's tokenizer files.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "TemporaryFolder.h"
#include "lm/Tokenizer.h"

namespace tovrin::lm {
namespace {

// Binary mode writes line ends exactly as given. The stream is a temporary, so the file is closed,
// and any earlier content replaced, when the statement ends.
void write(const std::filesystem::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The fixed text for the case without an error makes the caller's comparison fail with a readable
// value. Exceptions of other types pass through to GoogleTest.
std::string errorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const TokenizerError& error) {
    return error.what();
  }
  return "no error";
}

TEST(TokenizerFilesTest, ConfigurationIsAbsentWithoutItsFile) {
  tovrin::testing::TemporaryFolder folder;
  // A chat template alone does not count as a configuration.
  write(folder / "chat_template.jinja", "{{ messages }}");
  EXPECT_EQ(readTokenizerConfig(folder.path()), std::nullopt);
}

TEST(TokenizerFilesTest, ChatTemplateFileReplacesTheConfiguredTemplate) {
  tovrin::testing::TemporaryFolder folder;
  write(folder / "tokenizer_config.json", R"({"eos_token": "<|im_end|>", "chat_template": "old"})");
  // Read before the template file exists, so the later change can only come from that file. The
  // second read also shows that the other keys are kept and that the template's final newline is
  // not trimmed.
  EXPECT_EQ(readTokenizerConfig(folder.path())->at("chat_template"), "old");
  write(folder / "chat_template.jinja", "{% for m in messages %}{{ m.content }}{% endfor %}\n");
  const auto config = readTokenizerConfig(folder.path());
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->at("chat_template"), "{% for m in messages %}{{ m.content }}{% endfor %}\n");
  EXPECT_EQ(config->at("eos_token"), "<|im_end|>");
}

TEST(TokenizerFilesTest, ConfigurationThatIsNotAnObjectIsReturnedAsItIs) {
  tovrin::testing::TemporaryFolder folder;
  write(folder / "tokenizer_config.json", "[1, 2]");
  // An array has no key to put the template under, so the file must be left out without an error.
  write(folder / "chat_template.jinja", "x");
  EXPECT_EQ(readTokenizerConfig(folder.path()), Json::array({1, 2}));
}

TEST(TokenizerFilesTest, MalformedFilesFailWithTheParserDescription) {
  tovrin::testing::TemporaryFolder folder;
  write(folder / "tokenizer_config.json", "{\"eos_token\": ");
  write(folder / "tokenizer.json", "not json");
  // Only the beginning is compared, because the rest is the JSON parser's own wording.
  EXPECT_TRUE(errorOf([&] { readTokenizerConfig(folder.path()); }).starts_with("The file tokenizer_config.json is not valid JSON: "));
  EXPECT_TRUE(errorOf([&] { readTokenizerData(folder.path()); }).starts_with("The file tokenizer.json is not valid JSON: "));
}

TEST(TokenizerFilesTest, MissingDataAndConfigurationNameTheFolder) {
  tovrin::testing::TemporaryFolder root;
  const auto folder = root / "Qwen3-0.6B";
  std::filesystem::create_directory(folder);
  EXPECT_EQ(errorOf([&] { readTokenizerData(folder); }), "The model folder \"Qwen3-0.6B\" has no tokenizer.json file.");
  // Appending an empty name leaves a trailing separator, which makes the path's last component
  // empty. The message must name the folder all the same.
  EXPECT_STREQ(missingTokenizerConfig(folder / "").what(), "The model folder \"Qwen3-0.6B\" has no tokenizer_config.json file.");
}

TEST(TokenizerFilesTest, ReadsTheDataFile) {
  tovrin::testing::TemporaryFolder folder;
  write(folder / "tokenizer.json", R"({"model": {"type": "BPE", "vocab": {"a": 0}, "merges": []}})");
  EXPECT_EQ(readTokenizerData(folder.path())["model"]["vocab"]["a"], 0);
}

}  // namespace
}  // namespace tovrin::lm
