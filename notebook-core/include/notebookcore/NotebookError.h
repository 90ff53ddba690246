// The one error of the model runtime adapter, the answer engine, the answer
// parser and the model library. what() is the user-facing sentence, shown
// unchanged.
#pragma once

#include <stdexcept>
#include <string>

namespace tovrin::notebookcore {

class NotebookError : public std::runtime_error {
 public:
  explicit NotebookError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace tovrin::notebookcore
