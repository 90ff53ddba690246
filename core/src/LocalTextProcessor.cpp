/*
 * Holds the two services that text processing relies on, a language model and a translator, and
 * answers whether the model can be used and which languages can be translated. The query forms
 * without arguments obtain a standard service themselves, while those taking one answer for the
 * service they are given.
 */
#include "core/LocalTextProcessor.h"

#include <utility>

#include "core/LanguageCatalog.h"
#include "text/ApertiumTranslation.h"

namespace tovrin::core {

LocalTextProcessor::LocalTextProcessor()
    : LocalTextProcessor(text::SystemLanguageModel::standard(), std::make_shared<text::ApertiumTranslation>()) {}

LocalTextProcessor::LocalTextProcessor(std::shared_ptr<text::SystemLanguageModel> model,
                                       std::shared_ptr<text::TranslationService> translation)
    : model_(std::move(model)), translation_(std::move(translation)) {}

// nullopt means the model is usable; the other states become a sentence for the user. States
// without advice of their own share the final message.
std::optional<std::string> LocalTextProcessor::unavailableReason(const text::SystemLanguageModel& model) {
  switch (model.availability()) {
    case text::ModelAvailability::available:
      return std::nullopt;
    case text::ModelAvailability::deviceNotEligible:
      return "The local Apple model is not available on this computer.";
    case text::ModelAvailability::appleIntelligenceNotEnabled:
      return "Enable Apple Intelligence in system settings to use local summaries.";
    case text::ModelAvailability::modelNotReady:
      return "Linux is still preparing the local Apple model. Try again later.";
    case text::ModelAvailability::unavailableOther:
      break;
  }
  return "The local Apple model is unavailable.";
}

std::optional<std::string> LocalTextProcessor::unavailableReason() {
  return unavailableReason(*text::SystemLanguageModel::standard());
}

std::vector<LanguageOption> LocalTextProcessor::supportedLanguages(text::TranslationService& translation) {
  return LanguageCatalog::options(translation.supportedLanguages());
}

// Builds a translator just for this query, so the answer does not depend on the one held by a
// processor.
std::vector<LanguageOption> LocalTextProcessor::supportedLanguages() {
  text::ApertiumTranslation apertium;
  return supportedLanguages(apertium);
}

}  // namespace tovrin::core
