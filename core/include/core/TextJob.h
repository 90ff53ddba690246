// The text operation that runs, or ran, on a recording; kept in the
// recording so that work cut off by the end of the process shows as
// interrupted when the library is next loaded.
#pragma once

#include <optional>
#include <string>

#include "foundation/Json.h"

namespace tovrin::core {

struct TextJob {
  std::string kind;   // a free label chosen by the application
  std::string state;  // "running", "interrupted", or any other value, kept as it is
  std::optional<std::string> message;

  foundation::Json toJson() const;
  static TextJob fromJson(const foundation::Json& object);

  friend bool operator==(const TextJob&, const TextJob&) = default;
};

}  // namespace tovrin::core
