// The failure of reading or converting audio. what() is one plain English
// sentence that can be shown to the user as it is.
#pragma once

#include <stdexcept>

namespace tovrin::speech {

class AudioError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace tovrin::speech
