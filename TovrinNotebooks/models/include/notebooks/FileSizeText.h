// File, folder and download sizes as the settings show them: decimal units,
// the way the desktop's file managers count (1 KB = 1000 bytes).
#pragma once

#include <cstdint>

#include <QString>

namespace tovrin::notebooks {

// "Zero KB", "1 byte", "999 bytes", then KB without decimals, MB with one
// and GB and above with two, trailing zeros dropped: 4,400,000,000 bytes is
// "4.4 GB", 1,234,567,890 is "1.23 GB". A value that rounds up to 1000 of
// its unit is written in the next one ("1 MB", not "1000 KB"). Sizes past the
// signed 64-bit range are shown as its largest value.
QString fileSizeText(std::uint64_t bytes);

}  // namespace tovrin::notebooks
