// The system's on-device language model, as the family's text tools use it:
// whether it can be used, and sessions that answer one prompt at a time in
// the form of a schema.
//
// On Linux the model is a model folder in the Hugging Face layout that the
// setting settings::kSystemLanguageModelFolderKey names, run by the CPU
// engine of platform/lm (LocalSystemLanguageModel).
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>

#include <nlohmann/json.hpp>

#include "text/GenerationSchema.h"

namespace tovrin::text {

enum class ModelAvailability {
  available,
  deviceNotEligible,
  appleIntelligenceNotEnabled,
  modelNotReady,
  unavailableOther,
};

// A reply that is not a value of the requested schema, or a request made
// while the model cannot be used.
class LanguageModelError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct GenerationOptions {
  double temperature = 0.0;
  std::optional<int> maximumResponseTokens;  // none: the layer's own bound
};

class LanguageModelSession {
 public:
  virtual ~LanguageModelSession() = default;

  // One reply to `prompt`, generated as a value of `schema` and checked
  // against it. With `includeSchemaInPrompt` the model is shown the schema
  // too. Throws LanguageModelError, the runtime's errors, or
  // tovrin::Cancelled once `stop` is requested.
  virtual nlohmann::json respond(const std::string& prompt, const std::shared_ptr<const GenerationSchema>& schema,
                                 bool includeSchemaInPrompt, const GenerationOptions& options,
                                 std::stop_token stop) = 0;
};

class SystemLanguageModel {
 public:
  virtual ~SystemLanguageModel() = default;

  virtual ModelAvailability availability() const = 0;

  // A new session with these instructions and no tools; nothing of one
  // session's requests reaches another.
  virtual std::unique_ptr<LanguageModelSession> makeSession(std::string instructions) = 0;

  // The process's model, created on first use: a LocalSystemLanguageModel
  // over the running application's settings and the shared CPU engine.
  static std::shared_ptr<SystemLanguageModel> standard();
};

}  // namespace tovrin::text
