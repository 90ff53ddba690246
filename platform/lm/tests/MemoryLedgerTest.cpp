// The ledger's buffer cache: a buffer given back serves the next request,
// zeroed again when the request asks for zeros, and the active figure
// counts what is taken either way.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/MemoryLedger.h"

namespace tovrin::lm::testing {
namespace {

using engine::FloatBuffer;
using engine::MemoryLedger;

TEST(MemoryLedgerTest, ReusedBuffersAreZeroedOnlyWhenAskedFor) {
  MemoryLedger ledger;
  const float* memory = nullptr;
  {
    FloatBuffer scribbled = ledger.acquireForOverwrite(1000);
    EXPECT_EQ(scribbled.size(), 1000u);
    EXPECT_GE(ledger.activeBytes(), static_cast<std::int64_t>(1000 * sizeof(float)));
    std::fill(scribbled.data(), scribbled.data() + scribbled.size(), 7.0f);
    memory = scribbled.data();
  }
  EXPECT_EQ(ledger.activeBytes(), 0);
  {
    FloatBuffer zeroed = ledger.acquire(900);
    ASSERT_EQ(zeroed.data(), memory);
    EXPECT_TRUE(std::all_of(zeroed.data(), zeroed.data() + zeroed.size(), [](float v) { return v == 0.0f; }));
    std::fill(zeroed.data(), zeroed.data() + zeroed.size(), 3.0f);
  }
  FloatBuffer reused = ledger.acquireForOverwrite(800);
  EXPECT_EQ(reused.data(), memory);
  EXPECT_GT(ledger.activeBytes(), 0);
}

}  // namespace
}  // namespace tovrin::lm::testing
