// The engine a window starts with, read from the stored setting
// "notebookEngine".
#pragma once

#include <optional>
#include <string>

namespace tovrin::notebooks {

struct EngineSetting {
  std::string engineID;
  // The stored text named no engine, so `engineID` must be written back.
  bool writeBack = false;

  friend bool operator==(const EngineSetting&, const EngineSetting&) = default;
};

// No stored text: the default model, "qwen/qwen3.5-9b", not written back.
// "source-search" or a catalog model id (exact, case-sensitive): kept. Any
// other text: the default model, written back.
EngineSetting resolveEngineSetting(const std::optional<std::string>& stored);

}  // namespace tovrin::notebooks
