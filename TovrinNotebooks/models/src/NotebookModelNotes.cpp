// Notes: saving an answer with its references, and writing a note.
#include "foundation/Unicode.h"
#include "notebookcore/NotebookStore.h"
#include "notebooks/AnswerNote.h"
#include "notebooks/NotebookModel.h"
#include "notebooks/OperationContext.h"

namespace tovrin::notebooks {

namespace {
constexpr const char* kSavingNote = "Saving note…";
}

bool NotebookModel::saveAnswer(const notebookcore::NotebookMessage& message) {
  if (!hasStore()) return false;
  // The note goes to the message's own notebook, whichever is selected.
  return run(kSavingNote, [message](OperationContext& context) {
    const AnswerNote note = AnswerNote::from(message);
    context.store().addNote(message.notebookID, note.title, note.text);
    context.post([](NotebookModel& model) { model.setTab(kNotesTab); });
    context.loadSelection();
  });
}

bool NotebookModel::addNote(const QString& title, const QString& text) {
  if (!selected_ || !hasStore()) return false;
  const std::string body = text.toStdString();
  if (foundation::trimWhitespaceAndNewlines(body).empty()) return false;
  // A title of spaces is kept as typed; only an empty one is replaced.
  const std::string heading = title.isEmpty() ? "Untitled note" : title.toStdString();
  return run(kSavingNote, [notebook = *selected_, heading, body](OperationContext& context) {
    context.store().addNote(notebook, heading, body);
    context.loadSelection();
  });
}

}  // namespace tovrin::notebooks
