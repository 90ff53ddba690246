// Scripted stand-ins for the system language model and the translation
// service: they record every request and answer from a script.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/LocalTextProcessor.h"
#include "core/Recording.h"
#include "foundation/Cancellation.h"
#include "text/SystemLanguageModel.h"
#include "text/Translation.h"

namespace tovrin::core::testing {

// A recording with one segment per text, track "Room", the first starting
// at 10 s and each lasting 5 s.
inline Recording recordingOf(const std::vector<std::string>& texts) {
  // The segments follow each other without gaps: three texts start at 10, 15 and 20, and the last
  // ends at 25.
  Recording recording = Recording::make("Meeting");
  double start = 10;
  for (const std::string& text : texts) {
    recording.segments.push_back(TranscriptSegment::make(start, start + 5, "Room", text));
    start += 5;
  }
  return recording;
}

// Owns copies of the strings and shares the schema, so a test can inspect it after the call has
// returned.
struct ModelRequest {
  std::string instructions;
  std::string prompt;
  std::shared_ptr<const text::GenerationSchema> schema;
  bool includeSchema = false;
  text::GenerationOptions options;
  int session = 0;  // the number of the session that made it
};

// Sessions write into the record of the model that made them, so the model must outlive them. The
// record has no lock, so requests must not overlap.
class ScriptedModel final : public text::SystemLanguageModel {
 public:
  // Answers one request; by default {"ids": [0]} or all answers false.
  using Answer = std::function<nlohmann::json(const ModelRequest&, std::stop_token)>;

  text::ModelAvailability availability() const override { return availabilityValue; }

  std::unique_ptr<text::LanguageModelSession> makeSession(std::string instructions) override {
    // The count goes up before it is passed on, so sessions are numbered from 1 and the 0 in a
    // request stands for no session.
    return std::make_unique<Session>(*this, std::move(instructions), ++sessions);
  }

  // Read anew on each query, so a test can change it between two calls.
  text::ModelAvailability availabilityValue = text::ModelAvailability::available;
  Answer answer;
  std::vector<ModelRequest> requests;
  int sessions = 0;

 private:
  class Session final : public text::LanguageModelSession {
   public:
    Session(ScriptedModel& model, std::string instructions, int number)
        : model_(model), instructions_(std::move(instructions)), number_(number) {}
    nlohmann::json respond(const std::string& prompt, const std::shared_ptr<const text::GenerationSchema>& schema,
                           bool includeSchema, const text::GenerationOptions& options, std::stop_token stop) override {
      // Comes before the recording step, so a request that is already cancelled leaves no trace.
      checkCancelled(stop);
      // Recorded before it is answered: a scripted answer can use the size of the list to tell
      // which call it serves, and a request whose answer throws is still listed.
      model_.requests.push_back({instructions_, prompt, schema, includeSchema, options, number_});
      // The answer receives a reference into the list, so it must not cause another request, which
      // could move the elements.
      if (model_.answer) return model_.answer(model_.requests.back(), stop);
      // Without a script the reply depends on the schema's title, so the schema must not be null
      // here.
      if (schema->title == "EvidenceSelection") return {{"ids", {0}}};
      return {{"keyPoint", false}, {"action", false}, {"painPoint", false}, {"topic", false}, {"decision", false}};
    }

   private:
    ScriptedModel& model_;
    std::string instructions_;
    int number_;
  };
};

struct TranslationRequest {
  std::string source, target, text;
};

// Its sessions hold a reference back to it, so it must outlive them, and its lists have no lock
// either.
class ScriptedTranslation final : public text::TranslationService {
 public:
  text::PairStatus status(const std::string& source, const std::string& target) override {
    // The same joined form serves as the key of the scripted statuses: "en" and "pt-BR" give
    // "en-pt-BR".
    statusRequests.push_back(source + "-" + target);
    const auto found = statuses.find(source + "-" + target);
    return found == statuses.end() ? text::PairStatus::installed : found->second;
  }

  std::unique_ptr<text::TranslationSession> makeSession(const std::string& source, const std::string& target) override {
    ++sessionsMade;
    return std::make_unique<Session>(*this, source, target);
  }

  std::vector<std::string> supportedLanguages() override { return languages; }

  std::map<std::string, text::PairStatus> statuses;  // by "source-target"; missing: installed
  // Translates a piece; by default "<target>:" and the piece.
  std::function<std::string(const TranslationRequest&, std::stop_token)> translator;
  std::vector<std::string> statusRequests;
  std::vector<TranslationRequest> requests;
  std::vector<std::string> languages;
  int sessionsMade = 0;

 private:
  class Session final : public text::TranslationSession {
   public:
    Session(ScriptedTranslation& owner, std::string source, std::string target)
        : owner_(owner), source_(std::move(source)), target_(std::move(target)) {}
    std::string translate(std::string_view text, std::stop_token stop) override {
      // Copies the view, so the record stays valid after the caller's buffer is gone.
      owner_.requests.push_back({source_, target_, std::string(text)});
      // Only a scripted translator sees the stop token; the default reply ignores it.
      if (owner_.translator) return owner_.translator(owner_.requests.back(), stop);
      // For target "de" the piece "Hello" becomes "de:Hello", which shows both how a text was
      // split and where it went.
      return target_ + ":" + std::string(text);
    }

   private:
    ScriptedTranslation& owner_;
    std::string source_, target_;
  };
};

// A processor over both stand-ins, with a record of its progress lines.
class TextToolsTest : public ::testing::Test {
 protected:
  std::shared_ptr<ScriptedModel> model_ = std::make_shared<ScriptedModel>();
  std::shared_ptr<ScriptedTranslation> translation_ = std::make_shared<ScriptedTranslation>();
  // Built from the two members above. Members are initialised in the order of their declaration,
  // so this one has to stay below them.
  LocalTextProcessor processor_{model_, translation_};
  std::vector<std::string> progress_;
  // Captures this fixture, so it may be called only while the test object exists.
  LocalTextProcessor::Progress record_ = [this](const std::string& line) { progress_.push_back(line); };
};

}  // namespace tovrin::core::testing
