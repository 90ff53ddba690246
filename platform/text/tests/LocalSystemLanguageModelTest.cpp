/*
 * Runs the system language model on a tiny model written to a temporary folder, and checks which
 * stored settings name a model folder. The first test moves one model object from not ready to
 * available, then uses it for a full reply, a truncated one and a cancelled one.
 */
#include "text/LocalSystemLanguageModel.h"

#include <gtest/gtest.h>

#include "TemporaryFolder.h"
#include "TinyModels.h"
#include "foundation/Cancellation.h"
#include "settings/SystemLanguageModelSetting.h"

namespace tovrin::text {
namespace {

TEST(LocalSystemLanguageModelTest, AvailableOnlyWithASetUpModelFolder) {
  tovrin::testing::TemporaryFolder folder;
  settings::UserDefaults defaults(folder / "settings.json");
  // The folder is looked up through a callback, so the same model object notices the setting and
  // the files that appear later.
  auto model = std::make_shared<LocalSystemLanguageModel>(
      [&] { return settings::systemLanguageModelFolder(defaults); }, lm::sharedRuntime());
  EXPECT_EQ(model->availability(), ModelAvailability::modelNotReady);
  // The setting now names a folder that does not exist yet, which is still not ready.
  defaults.setString(settings::kSystemLanguageModelFolderKey, (folder / "model").string());
  EXPECT_EQ(model->availability(), ModelAvailability::modelNotReady);
  lm::testing::writeTinyModel(lm::testing::TinyArchitecture::Qwen35, folder / "model");
  EXPECT_EQ(model->availability(), ModelAvailability::available);

  const auto schema = GenerationSchema::object("Answer", {{"yes", "", GenerationSchema::boolean()}});
  const nlohmann::json reply = model->makeSession("Answer.")->respond("Is it?", schema, true, {0.0, 40}, {});
  EXPECT_TRUE(reply.at("yes").is_boolean());

  // A reply cut short by its token limit is not a value of the schema.
  EXPECT_THROW(model->makeSession("Answer.")->respond("Is it?", schema, false, {0.0, 3}, {}), LanguageModelError);

  std::stop_source stop;
  // Stopped before the call begins, so respond() has to notice a token that is already set.
  stop.request_stop();
  EXPECT_THROW(model->makeSession("Answer.")->respond("Is it?", schema, false, {}, stop.get_token()), Cancelled);
}

TEST(SystemLanguageModelSettingTest, OnlyAnAbsolutePathNamesAFolder) {
  tovrin::testing::TemporaryFolder folder;
  settings::UserDefaults defaults(folder / "settings.json");
  const std::string key(settings::kSystemLanguageModelFolderKey);
  EXPECT_EQ(settings::systemLanguageModelFolder(defaults), std::nullopt);
  defaults.setString(key, "");
  EXPECT_EQ(settings::systemLanguageModelFolder(defaults), std::nullopt);
  defaults.setString(key, "relative/model");
  EXPECT_EQ(settings::systemLanguageModelFolder(defaults), std::nullopt);
  // A stored value of another type counts as no setting and does not throw.
  defaults.setBool(key, true);
  EXPECT_EQ(settings::systemLanguageModelFolder(defaults), std::nullopt);
  defaults.setString(key, "/models/tiny");
  EXPECT_EQ(settings::systemLanguageModelFolder(defaults), std::filesystem::path("/models/tiny"));
}

}  // namespace
}  // namespace tovrin::text
