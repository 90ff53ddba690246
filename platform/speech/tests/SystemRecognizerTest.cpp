/*
 * Tests the recogniser that works with installed pocketsphinx models: what it hears in generated
 * speech and in silence, which locales have a model, and how it stops. Each test asks forLocale()
 * for a recogniser, where null means that the locale has no model, and passes float samples with a
 * stop token to recognize(). The speech test needs the command-line tools behind makeSpeech().
 */
#include "speech/SystemRecognizer.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "GeneratedAudio.h"
#include "ScopedEnv.h"
#include "TemporaryFolder.h"
#include "foundation/Cancellation.h"
#include "speech/AudioFileReader.h"

namespace tovrin::speech {
namespace {

using tovrin::testing::ScopedEnv;
using tovrin::testing::TemporaryFolder;

TEST(SystemRecognizer, RecognisesASpokenEnglishSentence) {
  TemporaryFolder folder;
  const auto file = folder / "sentence.wav";
  testing::makeSpeech(file, "Please call me tomorrow morning about the meeting with the doctor.");
  const auto recognizer = SystemRecognizer::forLocale("en-US");
  ASSERT_NE(recognizer, nullptr);

  const std::string text = recognizer->recognize(AudioFileReader::readAll(file, {}), {});
  std::istringstream words(text);
  std::vector<std::string> heard{std::istream_iterator<std::string>(words), {}};
  int found = 0;
  for (const char* key : {"call", "tomorrow", "morning", "meeting", "doctor"}) {
    // Whole words are compared, in lower case, and a key heard twice still adds one.
    found += std::count(heard.begin(), heard.end(), key) > 0 ? 1 : 0;
  }
  // One of the five words may be misheard, since synthetic speech is not recognised perfectly.
  EXPECT_GE(found, 4) << text;
}

TEST(SystemRecognizer, SilenceGivesNoText) {
  // Lower case here and "en-US" elsewhere: both spellings must find the model.
  const auto recognizer = SystemRecognizer::forLocale("en-us");
  ASSERT_NE(recognizer, nullptr);
  EXPECT_EQ(recognizer->recognize(std::vector<float>(32000, 0.0f), {}), "");
  EXPECT_EQ(recognizer->recognize({}, {}), "");
}

TEST(SystemRecognizer, LocalesWithoutAnInstalledModelHaveNoRecogniser) {
  EXPECT_EQ(SystemRecognizer::forLocale("pt-BR"), nullptr);
  EXPECT_EQ(SystemRecognizer::forLocale(""), nullptr);
  // Names with path parts get null as well, even where the path would lead to an existing folder.
  EXPECT_EQ(SystemRecognizer::forLocale("../en-us"), nullptr);
  EXPECT_EQ(SystemRecognizer::forLocale("en-US/.."), nullptr);
}

TEST(SystemRecognizer, FindsModelsInTheUsersDataFolder) {
  // A copy of the English model filed under another locale name in
  // $XDG_DATA_HOME: the layer takes any locale that has a model.
  TemporaryFolder folder;
  // The layout looked for: a folder named after the locale, holding an acoustic model folder, a
  // .lm.bin and a .dict of the same name.
  const auto model = folder / "pocketsphinx" / "model" / "xx-test";
  std::filesystem::create_directories(model);
  const std::filesystem::path debian = "/usr/share/pocketsphinx/model/en-us";
  std::filesystem::create_directory_symlink(debian / "en-us", model / "xx-test");
  std::filesystem::create_symlink(debian / "en-us.lm.bin", model / "xx-test.lm.bin");
  std::filesystem::create_symlink(debian / "cmudict-en-us.dict", model / "xx-test.dict");
  ScopedEnv dataHome("XDG_DATA_HOME", folder.path().c_str());
  // Found although the files are in lower case, so the locale is folded before the lookup.
  EXPECT_NE(SystemRecognizer::forLocale("xx-TEST"), nullptr);
}

TEST(SystemRecognizer, StopsWhenCancelled) {
  const auto recognizer = SystemRecognizer::forLocale("en-US");
  ASSERT_NE(recognizer, nullptr);
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(recognizer->recognize(std::vector<float>(16000, 0.0f), stop.get_token()), Cancelled);
  // The decoder is usable again afterwards.
  EXPECT_EQ(recognizer->recognize(std::vector<float>(16000, 0.0f), {}), "");
}

}  // namespace
}  // namespace tovrin::speech
