// Importing files as sources of the selected notebook.
#include "notebookcore/NotebookError.h"
#include "notebookcore/NotebookStore.h"
#include "notebooks/NotebookModel.h"
#include "notebooks/OperationContext.h"
#include "notebooks/OriginalCopy.h"
#include "notebooks/SourceExtraction.h"

namespace tovrin::notebooks {

namespace {

constexpr const char* kNoTranscriptMessage = "No transcript text found in this source. Original file is preserved.";

// Copies the file under "Originals", reads its parts from the copy and adds
// each as a source. Everything added before a failure stays.
void importFile(OperationContext& context, const foundation::Uuid& notebook, const std::filesystem::path& file,
                const ExtractionOptions& extraction) {
  context.checkCancelled();
  context.setStatus("Importing " + QString::fromStdString(file.filename().string()) + "…");
  const std::filesystem::path copy = copyOriginal(context.root(), notebook, file);
  const std::vector<ImportedPart> parts = extractParts(copy, extraction, context.stopToken());
  if (parts.empty()) throw notebookcore::NotebookError(kNoTranscriptMessage);
  for (const ImportedPart& part : parts) {
    context.checkCancelled();
    context.store().addSource(notebook, part.title, part.text, part.locator);
  }
}

}  // namespace

bool NotebookModel::importSources(const std::vector<std::filesystem::path>& files) {
  if (!selected_ || !hasStore() || busy_) return false;
  // The notebook selected now receives every file, whatever is selected later.
  return run("Reading sources on this computer…",
             [files, notebook = *selected_, extraction = extraction_](OperationContext& context) {
               for (const std::filesystem::path& file : files) importFile(context, notebook, file, extraction);
               context.loadSelection();
             });
}

}  // namespace tovrin::notebooks
