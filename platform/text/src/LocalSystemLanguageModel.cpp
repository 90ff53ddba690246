/*
 * Answers prompts with a model loaded from a local folder, forcing each reply into the form of a
 * schema. A session asks the shared model object for the loaded container and vocabulary, runs a
 * fresh chat with a token filter, then parses and checks the text that comes back. The folder is
 * looked up again at each use, and the loaded model is replaced under the mutex when the folder
 * has changed.
 */
#include "text/LocalSystemLanguageModel.h"

#include <system_error>
#include <utility>

#include "SchemaTokenFilter.h"
#include "foundation/Cancellation.h"
#include "settings/SystemLanguageModelSetting.h"

namespace tovrin::text {
namespace {

// Handed to the runtime's load as a callback. A folder without a tokenizer configuration ends the
// load with an exception.
std::shared_ptr<const lm::Tokenizer> loadTokenizer(const std::filesystem::path& folder) {
  std::optional<lm::Json> config = lm::readTokenizerConfig(folder);
  if (!config) throw lm::missingTokenizerConfig(folder);
  return lm::makePretrainedTokenizer(*config, lm::readTokenizerData(folder));
}

// The user turn: the prompt, and the schema when the model is to see it.
std::string userText(const std::string& prompt, const GenerationSchema& schema, bool includeSchema) {
  if (!includeSchema) return prompt;
  return prompt + "\n\nReply with one JSON object that follows this JSON schema:\n" + schema.jsonSchema().dump();
}

// Keeps the instructions but no history: respond builds a new chat each time, so one prompt does
// not see the one before. Sharing ownership of the model object lets a session outlive its
// creator's pointer.
class LocalSession final : public LanguageModelSession {
 public:
  LocalSession(std::shared_ptr<LocalSystemLanguageModel> model, std::string instructions)
      : model_(std::move(model)), instructions_(std::move(instructions)) {}

  nlohmann::json respond(const std::string& prompt, const std::shared_ptr<const GenerationSchema>& schema,
                         bool includeSchemaInPrompt, const GenerationOptions& options, std::stop_token stop) override {
    checkCancelled(stop);
    // A copy of both pointers, so this reply keeps a container and vocabulary that belong together
    // even if another thread switches folders meanwhile.
    const LocalSystemLanguageModel::Loaded loaded = model_->loaded(stop);
    lm::GenerateParameters parameters;
    parameters.maxTokens = options.maximumResponseTokens.value_or(LocalSystemLanguageModel::kDefaultResponseTokens);
    parameters.maxKVSize = LocalSystemLanguageModel::kContextTokens;
    parameters.temperature = static_cast<float>(options.temperature);
    // The filter is made per request because it follows one schema, while the vocabulary is shared
    // by all requests to the same loaded model.
    parameters.tokenFilter = std::make_shared<SchemaTokenFilter>(schema, loaded.vocabulary);
    // The schema already asks for the reply directly; a thinking block would
    // only spend the reply's tokens.
    lm::ChatSession session(loaded.container, instructions_, parameters, lm::Json{{"enable_thinking", false}});
    const std::string reply = session.respond(userText(prompt, *schema, includeSchemaInPrompt), stop);
    // With exceptions turned off, text that is not JSON gives a discarded value, which is tested
    // next.
    nlohmann::json value = nlohmann::json::parse(reply, nullptr, false);
    // The filter alone is not enough: a reply that reaches maxTokens can stop in the middle of a
    // value.
    if (value.is_discarded() || !schema->validates(value)) {
      throw LanguageModelError("The local model's reply does not have the requested form.");
    }
    return value;
  }

 private:
  std::shared_ptr<LocalSystemLanguageModel> model_;
  std::string instructions_;
};

}  // namespace

LocalSystemLanguageModel::LocalSystemLanguageModel(FolderSource folder, lm::Runtime& runtime)
    : folder_(std::move(folder)), runtime_(runtime) {}

// Looks for one file and loads nothing, so a load can still fail after `available`. The error_code
// overload makes an unreadable folder count as not ready instead of throwing.
ModelAvailability LocalSystemLanguageModel::availability() const {
  const std::optional<std::filesystem::path> folder = folder_();
  std::error_code error;
  if (!folder || !std::filesystem::is_regular_file(*folder / "config.json", error)) {
    return ModelAvailability::modelNotReady;
  }
  return ModelAvailability::available;
}

std::unique_ptr<LanguageModelSession> LocalSystemLanguageModel::makeSession(std::string instructions) {
  // shared_from_this requires that this object is already owned by a shared_ptr, as it is in
  // standard(); otherwise it throws std::bad_weak_ptr.
  return std::make_unique<LocalSession>(shared_from_this(), std::move(instructions));
}

LocalSystemLanguageModel::Loaded LocalSystemLanguageModel::loaded(std::stop_token stop) {
  const std::optional<std::filesystem::path> folder = folder_();
  if (!folder) throw LanguageModelError("No local model is set up.");
  // Held during the whole load, so a second caller waits and then finds the model ready instead of
  // loading it twice.
  std::lock_guard lock(mutex_);
  if (loadedFolder_ != folder) {
    // The old model is let go before the new one is loaded, so this object does not hold both in
    // memory; a reply in progress keeps its own copy.
    loaded_ = {};
    // If the load throws, no folder counts as loaded, and the next call tries again instead of
    // returning the empty `loaded_`.
    loadedFolder_.reset();
    loaded_.container = runtime_.load(*folder, loadTokenizer, stop);
    loaded_.vocabulary = std::make_shared<VocabularyCache>();
    // Set last, once container and vocabulary are both in place.
    loadedFolder_ = folder;
  }
  return loaded_;
}

std::shared_ptr<SystemLanguageModel> SystemLanguageModel::standard() {
  // The lambda reads the setting at each use, so a changed folder takes effect without a restart.
  static const std::shared_ptr<SystemLanguageModel> model = std::make_shared<LocalSystemLanguageModel>(
      [] { return settings::systemLanguageModelFolder(*settings::UserDefaults::standard()); }, lm::sharedRuntime());
  return model;
}

}  // namespace tovrin::text
