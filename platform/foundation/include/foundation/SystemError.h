// Plain English sentences for failures that Linux reports only as numbers.
#pragma once

#include <string>

namespace tovrin::foundation {

// One sentence for an errno value, for example ENOSPC gives
// "There is not enough space on the disk.". Unknown values fall back to the C
// library's text.
std::string describeErrno(int error);

}  // namespace tovrin::foundation
