/*
 * Checks the text shown for file sizes, in steps of 1000. KB has no decimals, MB up to one and GB
 * up to two, with trailing zeros dropped: 1'234'567 gives "1.2 MB" but 5'000'000 gives "5 MB".
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "notebooks/FileSizeText.h"

namespace tovrin::notebooks {
namespace {

TEST(FileSizeText, DecimalUnitsWithTheDigitsOfEachUnit) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "Zero KB"},
      {1, "1 byte"},
      {999, "999 bytes"},
      {1000, "1 KB"},
      {12'345, "12 KB"},
      {999'499, "999 KB"},
      {999'500, "1 MB"},  // rounds up into the next unit
      {1'234'567, "1.2 MB"},
      {5'000'000, "5 MB"},
      {4'400'000'000, "4.4 GB"},
      {1'234'567'890, "1.23 GB"},
      {2'000'000'000'000, "2 TB"},
      {std::numeric_limits<std::uint64_t>::max(), "9.22 EB"},  // shown as the signed 64-bit limit
  };
  // The byte count is added to a failure's message to tell which case broke.
  for (const auto& [bytes, text] : cases) EXPECT_EQ(fileSizeText(bytes).toStdString(), text) << bytes;
}

}  // namespace
}  // namespace tovrin::notebooks
