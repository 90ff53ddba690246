/*
 * Builds the store's exceptions through one factory per kind, pairing a readable message with the
 * kind and the raw detail.
 */
#include "notebookcore/NotebookStoreError.h"

#include <utility>

namespace tovrin::notebookcore {

NotebookStoreError::NotebookStoreError(Kind kind, std::string detail, const std::string& description)
    : std::runtime_error(description), kind_(kind), detail_(std::move(detail)) {}

// The detail is kept on its own as well as inside the message, so callers needn't parse it out.
NotebookStoreError NotebookStoreError::database(const std::string& detail) {
  return {Kind::database, detail,
          "The notebook library could not complete this operation: " + detail};
}

NotebookStoreError NotebookStoreError::emptySource() {
  return {Kind::emptySource, std::string(), "This source contains no readable text."};
}

}  // namespace tovrin::notebookcore
