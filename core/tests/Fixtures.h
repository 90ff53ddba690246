// Helpers shared by the tests of this module.
#pragma once

#include <filesystem>
#include <string>

#include "foundation/AtomicFile.h"

namespace tovrin::core::testing {

inline std::string fixture(const std::string& name) {
  return foundation::readFile(std::filesystem::path(TOVRIN_TEST_SOURCE_DIR) / "tests" / "fixtures" / name);
}

}  // namespace tovrin::core::testing
