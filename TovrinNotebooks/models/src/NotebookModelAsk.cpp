// Questions and summaries.
#include <algorithm>

#include "foundation/Unicode.h"
#include "notebookcore/LocalNotebookEngine.h"
#include "notebookcore/NotebookEngineModel.h"
#include "notebookcore/NotebookError.h"
#include "notebookcore/NotebookStore.h"
#include "notebooks/NotebookModel.h"
#include "notebooks/OperationContext.h"
#include "notebooks/SummaryRequest.h"

namespace tovrin::notebooks {

using notebookcore::EvidenceChunk;
using notebookcore::NotebookMessage;

namespace {

// The engine is given the store and finds the evidence itself; what it returns as evidence is
// saved with the answer.
NotebookMessage answerQuestion(OperationContext& context, const foundation::Uuid& notebook,
                               const std::string& engineID, const std::string& question) {
  const notebookcore::NotebookResponse response =
      context.engine().respond(question, context.store(), notebook, engineID, {}, context.stopToken());
  // A stop that came while the engine was answering takes effect here, before ask() can save the
  // message.
  context.checkCancelled();
  return {foundation::Uuid::random(), notebook, question, response.result.answer, response.evidence};
}

NotebookMessage summarize(OperationContext& context, const foundation::Uuid& notebook, const std::string& engineID,
                          const std::vector<EvidenceChunk>& passages) {
  // Source search has no model to generate with, so it is refused before the installed list is
  // read.
  if (engineID == notebookcore::NotebookEngineModel::sourceSearch) {
    throw notebookcore::NotebookError(SummaryRequest::kNeedsModel);
  }
  // Listed again, not taken from `models`: the model may have left the disk
  // since the list was made.
  const std::vector<std::string> installed = context.engine().installedModels();
  if (std::find(installed.begin(), installed.end(), engineID) == installed.end()) {
    throw notebookcore::NotebookError(SummaryRequest::kNeedsModel);
  }
  const notebookcore::GroundedAnswer answer =
      context.engine().answer(SummaryRequest::kInstruction, passages, engineID, {}, context.stopToken());
  context.checkCancelled();
  // Saved under the short fixed question, not the instruction the model was given, with every
  // passage it was sent as evidence.
  return {foundation::Uuid::random(), notebook, SummaryRequest::kQuestion, answer.answer, passages};
}

}  // namespace

bool NotebookModel::ask(bool summary) {
  if (!selected_ || !hasStore()) return false;
  if (busy_ || sources_.empty()) return false;
  // For a summary this only gets past the empty check below; the operation sends the instruction
  // itself and saves kQuestion.
  const std::string question =
      summary ? std::string(SummaryRequest::kInstruction) : foundation::trimWhitespaceAndNewlines(question_.toStdString());
  if (question.empty()) return false;
  // Runs once the request has passed the checks and before it starts, so also for one that later
  // fails or is cancelled.
  if (recordQuery_) recordQuery_();

  // Taken now: a change of notebook or engine while it runs does not
  // affect this request.
  const foundation::Uuid notebook = *selected_;
  const std::string engineID = engineID_.toStdString();
  std::vector<EvidenceChunk> passages;
  // Cut on the calling thread, because sources_ belongs to the main thread and may change while
  // the operation runs.
  if (summary) passages = SummaryRequest::passages(sources_);
  return run("Finding supporting passages…", [=](OperationContext& context) {
    const NotebookMessage message = summary ? summarize(context, notebook, engineID, passages)
                                            : answerQuestion(context, notebook, engineID, question);
    context.store().saveMessage(message);
    // Reached only after the save, so a failed or cancelled question stays in question_ for
    // another try.
    context.post([](NotebookModel& model) {
      model.setQuestion({});
      model.setTab(kAskTab);
    });
    context.loadSelection();
  });
}

}  // namespace tovrin::notebooks
