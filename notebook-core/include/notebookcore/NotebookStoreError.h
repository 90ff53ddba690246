// The notebook store's error. what() is the user-facing sentence:
//   database:    "The notebook library could not complete this operation: "
//                followed by the carried text (SQLite's own message, mostly)
//   emptySource: "This source contains no readable text."
#pragma once

#include <stdexcept>
#include <string>

namespace tovrin::notebookcore {

class NotebookStoreError : public std::runtime_error {
 public:
  enum class Kind { database, emptySource };

  static NotebookStoreError database(const std::string& detail);
  static NotebookStoreError emptySource();

  Kind kind() const { return kind_; }
  // The carried text of `database`; empty for `emptySource`.
  const std::string& detail() const { return detail_; }

 private:
  NotebookStoreError(Kind kind, std::string detail, const std::string& description);

  Kind kind_;
  std::string detail_;
};

}  // namespace tovrin::notebookcore
