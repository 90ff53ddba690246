// The family's service for on-device text work on a recording's transcript:
// excerpt summaries (the model only picks sentences by number), translation
// sentence by sentence, and meeting analysis (the model classifies each
// statement with five yes-or-no answers).
//
// The processor keeps no state between calls, so calls may overlap: each
// keeps its own working data. Long operations check `stop` between steps
// and throw tovrin::Cancelled; a model request or a translation that is
// running is ended with them. Failures are TextProcessingError, or the
// model's or translator's own errors passed on unchanged.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/AnalysisOptions.h"
#include "core/LanguageOption.h"
#include "core/MeetingAnalysis.h"
#include "core/Recording.h"
#include "core/SummaryReferences.h"
#include "core/TextArtifact.h"
#include "text/SystemLanguageModel.h"
#include "text/Translation.h"

namespace tovrin::core {

class LocalTextProcessor {
 public:
  using Progress = std::function<void(const std::string&)>;

  // Stored engine labels; peers read them, so they never change.
  static constexpr const char* kSummaryEngine = "Apple Foundation Models \u00b7 local excerpt selection";
  static constexpr const char* kTranslationEngine = "Apple Translation \u00b7 local";

  static constexpr int kSentenceLimit = 1600;     // bytes of one summary sentence
  static constexpr int kPartBudget = 2400;        // bytes of one selection request
  static constexpr int kCostPerSentence = 24;
  static constexpr int kMaxPasses = 10;
  static constexpr int kMaxSelected = 8;
  static constexpr int kSelectionTokens = 350;
  static constexpr int kPieceLimit = 1800;         // bytes of one translated piece or statement
  static constexpr int kClassificationTokens = 200;

  // The process's system language model and Apertium.
  LocalTextProcessor();
  LocalTextProcessor(std::shared_ptr<text::SystemLanguageModel> model,
                     std::shared_ptr<text::TranslationService> translation);
  virtual ~LocalTextProcessor() = default;

  // The excerpt summary of the recording's segments: the sentences the
  // model picks, rendered by GroundedSummary. Reports
  // "Selecting excerpts · part k of n…" before each request.
  virtual TextArtifact summarize(const Recording& recording, const Progress& progress, std::stop_token stop);

  // One selection request for the numbered lines of one part; the reply's
  // ids are the highlights, in the model's order.
  virtual SummaryReferences selectExcerpts(const std::string& transcript, std::stop_token stop);

  // The recording's segments translated into `target`, from `source` or
  // from each sentence's detected language. Reports
  // "Translating TARGET · segment i of n…" before each segment.
  virtual TextArtifact translate(const Recording& recording, const std::string& target,
                                 const std::optional<std::string>& source, const Progress& progress,
                                 std::stop_token stop);

  // The summary (when asked for) and the statements of the chosen
  // sections, one classification request per statement. Reports
  // "Analyzing excerpt n of N…" before each statement.
  MeetingAnalysis analyze(const Recording& recording, const AnalysisOptions& options, const Progress& progress,
                          std::stop_token stop);

  // None when `model` can be used, else the message that says why not.
  static std::optional<std::string> unavailableReason(const text::SystemLanguageModel& model);
  static std::optional<std::string> unavailableReason();  // the process's model

  // The languages `translation` can translate, as picker options.
  static std::vector<LanguageOption> supportedLanguages(text::TranslationService& translation);
  static std::vector<LanguageOption> supportedLanguages();  // Apertium's

 private:
  std::shared_ptr<text::SystemLanguageModel> model_;
  std::shared_ptr<text::TranslationService> translation_;
};

}  // namespace tovrin::core
