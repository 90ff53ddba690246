// Questions and summaries.
#include "notebooks/NotebookModel.h"

namespace tovrin::notebooks {

bool NotebookModel::ask(bool) {
  // Wired to the answer engine once it is available.
  return false;
}

}  // namespace tovrin::notebooks
