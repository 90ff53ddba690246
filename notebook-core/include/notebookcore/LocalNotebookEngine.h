// Answers a question about one notebook only from that notebook's own
// passages, and is the application's one door to the model library and the
// model runtime.
//
// A question finds at most six passages with the store's full-text search.
// Without a usable model ("source-search", or a model that is not
// installed) the passages themselves are the answer. Otherwise the local
// model writes an answer that cites the passages by number, accepted only
// when its references check out (AnswerParser); a reply that fails is tried
// once more with a repair instruction.
//
// The engine keeps no state of its own: it calls the store, the library and
// the runtime in turn, each a serialized service, so other calls run between
// the steps of one question. Overlapping model work is refused by the
// runtime, not queued. Failures of its own are NotebookError; those of the
// store, the library and the runtime pass through unless stated otherwise.
// Long operations take a stop token and throw tovrin::Cancelled, returning
// nothing, once it is requested.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "foundation/Uuid.h"
#include "notebookcore/EmbeddedMLX.h"
#include "notebookcore/EvidenceChunk.h"
#include "notebookcore/GroundedAnswer.h"
#include "notebookcore/ModelDownload.h"
#include "notebookcore/NotebookResponse.h"
#include "notebookcore/RuntimeModel.h"

namespace tovrin::notebookcore {

class ModelLibrary;
class NotebookStore;

class LocalNotebookEngine {
 public:
  // Receives the raw text of every non-empty answer reply just before it is
  // parsed, on the calling thread.
  using Observer = std::function<void(const std::string&)>;

  // The application passes the shared library; `runtime` is the
  // process-wide one except in tests.
  explicit LocalNotebookEngine(std::shared_ptr<ModelLibrary> library,
                               EmbeddedMLX& runtime = EmbeddedMLX::shared());

  // What the engine runs on; another engine built over the same two shares
  // every download job and the loaded model with this one.
  const std::shared_ptr<ModelLibrary>& library() const { return library_; }
  EmbeddedMLX& runtime() const { return runtime_; }

  // The library and runtime operations are virtual only so that tests can
  // hold or fail a real engine's calls.
  virtual ~LocalNotebookEngine() = default;

  // The installed models' ids, in catalog order.
  std::vector<std::string> installedModels() const;

  // The installed models with their folder sizes; the loaded one carries an
  // instance with a context length of 8192 and the runtime's process-wide
  // active and cached bytes.
  virtual std::vector<RuntimeModel> runtimeModels() const;

  void loadModel(const std::string& id, std::stop_token stop = {});
  // Unloads the model only when it is the loaded one; otherwise does
  // nothing, even while the runtime is busy.
  void unloadModel(const std::string& id);

  virtual ModelDownload startDownload(const std::string& id);
  virtual ModelDownload downloadStatus(const std::string& jobID);
  void cancelDownload(const std::string& jobID);

  // True when the other local model application's folder holds a valid copy
  // of the model; fails for an id outside the catalog.
  virtual bool importableModels(const std::string& id) const;
  void importModel(const std::string& id, std::stop_token stop = {});

  // Search keywords for a question that found no passages, written by the
  // model: at most 500 characters of its reply, unchanged.
  std::string searchKeywords(const std::string& question, const std::string& modelID,
                             std::stop_token stop) const;

  // A grounded answer from exactly these passages. With none, the
  // insufficient-evidence answer, without asking the model.
  GroundedAnswer answer(const std::string& question, const std::vector<EvidenceChunk>& evidence,
                        const std::string& modelID, const Observer& observer,
                        std::stop_token stop) const;

  // The road of a question: model answer (mode "model") or passages only
  // (mode "source-search"). When the first search finds nothing on the
  // model road, the model's search keywords are tried once; a failure there
  // is ignored unless it is a cancellation.
  NotebookResponse respond(const std::string& question, NotebookStore& store,
                           const foundation::Uuid& notebookID, const std::string& modelID,
                           const Observer& observer, std::stop_token stop) const;

  static GroundedAnswer parseAnswer(std::string_view reply, int passageCount);
  static GroundedAnswer validate(std::string_view answer,
                                 const std::vector<std::int64_t>& citations, int passageCount);

 private:
  std::filesystem::path modelFolder(const std::string& modelID) const;
  std::string askModel(const std::string& modelID, const std::string& systemText,
                       const std::string& userText, int maxReplyTokens,
                       std::stop_token stop) const;

  const std::shared_ptr<ModelLibrary> library_;
  EmbeddedMLX& runtime_;
};

}  // namespace tovrin::notebookcore
