// A file-system failure whose what() is one plain sentence for its errno
// value (foundation::describeErrno), so it can be shown as it is.
#pragma once

#include <stdexcept>

#include "foundation/SystemError.h"

namespace tovrin::notebooks {

class FileError : public std::runtime_error {
 public:
  explicit FileError(int code) : std::runtime_error(foundation::describeErrno(code)), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

}  // namespace tovrin::notebooks
