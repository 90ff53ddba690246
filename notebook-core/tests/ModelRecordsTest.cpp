/*
 * Checks the small value types around models: the memory estimate, download progress, runtime
 * listing and storage totals. Most of the work is arithmetic at its edges (truncation, saturation,
 * zero) and JSON reading, where some fields may be absent or null and others must be present and
 * valid.
 */
#include <gtest/gtest.h>

#include "foundation/Json.h"
#include "notebookcore/ModelDownload.h"
#include "notebookcore/ModelMemoryEstimate.h"
#include "notebookcore/RuntimeModel.h"
#include "notebookcore/StorageUsage.h"

namespace tovrin::notebookcore {
namespace {
using foundation::dumpCompact;
using foundation::JsonError;
using foundation::parseJson;

constexpr std::uint64_t kGiB = 1073741824;
constexpr std::uint64_t kMiB = 1048576;

// The expected numbers follow from lower = disk x 1.1 + 512 MiB x s and upper = disk x 1.5 + 2 GiB
// x s, where s is context / 8192 but at least 1. A context of 12288 gives s = 1.5, hence 768 MiB
// and 3 GiB with no disk size. Contexts of 4096, 0 and -5 all count as 8192. For 1001 bytes the
// disk parts are 1101.1 and 1501.5, cut to 1101 and 1501.
TEST(ModelMemoryEstimate, Bounds) {
  struct Case {
    std::uint64_t disk;
    std::int64_t context;
    std::uint64_t lower;
    std::uint64_t upper;
  };
  const Case cases[] = {
      {0, 8192, 536870912, 2147483648},
      {0, 0, 536870912, 2147483648},
      {0, -5, 536870912, 2147483648},
      {0, 4096, 536870912, 2147483648},
      {0, 12288, 768 * kMiB, 3 * kGiB},
      {0, 16384, kGiB, 4 * kGiB},
      {5000000000, 8192, 5500000000 + 512 * kMiB, 7500000000 + 2 * kGiB},
      {5000000000, 16384, 5500000000 + kGiB, 7500000000 + 4 * kGiB},
      {1001, 8192, 1101 + 512 * kMiB, 1501 + 2 * kGiB},  // fractions are dropped
      {UINT64_MAX, 8192, UINT64_MAX, UINT64_MAX},        // saturates
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.disk << " bytes, context " << c.context);
    const ModelMemoryEstimate estimate(c.disk, c.context);
    EXPECT_EQ(estimate.lowerBytes(), c.lower);
    EXPECT_EQ(estimate.upperBytes(), c.upper);
  }
}

TEST(ModelMemoryEstimate, DerivedValues) {
  constexpr std::uint64_t k16GiB = 17179869184;
  // Upper bound 8 GiB exactly: disk 4 GiB (x 1.5 = 6 GiB) plus 2 GiB.
  const ModelMemoryEstimate exactlyHalf(4 * kGiB, 8192);
  ASSERT_EQ(exactlyHalf.upperBytes(), 8589934592u);
  EXPECT_TRUE(exactlyHalf.fitsInHalfOf(k16GiB));
  // Half of 17179869183 is 8589934591 after rounding down, one byte below the upper bound.
  EXPECT_FALSE(exactlyHalf.fitsInHalfOf(k16GiB - 1));  // half rounds down
  EXPECT_FALSE(exactlyHalf.fitsInHalfOf(0));
  EXPECT_DOUBLE_EQ(exactlyHalf.percentOf(k16GiB), 50.0);
  // Zero memory gives 0 percent instead of a division by zero, though fitsInHalfOf(0) is still
  // false.
  EXPECT_EQ(exactlyHalf.percentOf(0), 0.0);

  // One byte more than half: disk of 4 GiB + 1 byte gives 1.5 bytes more, 1 after truncation.
  const ModelMemoryEstimate overHalf(4 * kGiB + 1, 8192);
  ASSERT_EQ(overHalf.upperBytes(), 8589934593u);
  EXPECT_FALSE(overHalf.fitsInHalfOf(k16GiB));
}

TEST(ModelDownload, FractionAndCompletion) {
  struct Case {
    std::optional<std::uint64_t> total;
    std::optional<std::uint64_t> done;
    std::optional<double> fraction;
  };
  // No fraction exists when either count is absent or the total is 0. More bytes than the total,
  // 150 of 100, are capped at 1.0, while 0 of 100 is a real 0.0 and not an absent value.
  const Case cases[] = {
      {std::nullopt, 5, std::nullopt}, {0, 5, std::nullopt}, {100, std::nullopt, std::nullopt},
      {100, 25, 0.25},                 {100, 150, 1.0},      {100, 0, 0.0},
  };
  for (const Case& c : cases) {
    ModelDownload download{std::nullopt, "downloading", c.total, c.done, std::nullopt};
    EXPECT_EQ(download.fraction(), c.fraction);
  }
  // A model that was already on disk counts as complete, just like one that has finished
  // downloading.
  for (const char* status : {"completed", "already_downloaded"}) {
    EXPECT_TRUE((ModelDownload{std::nullopt, status, {}, {}, {}}).isComplete()) << status;
  }
  for (const char* status : {"downloading", "paused", "failed"}) {
    EXPECT_FALSE((ModelDownload{std::nullopt, status, {}, {}, {}}).isComplete()) << status;
  }
}

TEST(ModelDownload, JsonLeavesOutAbsentFieldsAndReadsLeniently) {
  EXPECT_EQ(dumpCompact(ModelDownload{std::nullopt, "paused", {}, {}, {}}.toJson()), R"({"status":"paused"})");
  const ModelDownload full{"qwen--qwen3.5-9b", "failed", 10, 4, "Disk full."};
  EXPECT_EQ(dumpCompact(full.toJson()),
            R"({"job_id":"qwen--qwen3.5-9b","status":"failed","total_size_bytes":10,"downloaded_bytes":4,"error":"Disk full."})");
  EXPECT_EQ(ModelDownload::fromJson(parseJson(dumpCompact(full.toJson()))), full);
  // An explicit null reads the same as a missing key, although toJson() never writes null for
  // these fields.
  EXPECT_EQ(ModelDownload::fromJson(parseJson(R"({"status":"completed","job_id":null,"error":null})")),
            (ModelDownload{std::nullopt, "completed", {}, {}, {}}));
  // status is the one field that cannot be left out.
  EXPECT_THROW(ModelDownload::fromJson(parseJson(R"({"job_id":"x"})")), JsonError);
}

TEST(RuntimeModel, ReadsItsThreeKeysAndNoMemoryFigures) {
  const RuntimeModel model = RuntimeModel::fromJson(parseJson(
      R"({"key":"google/gemma-4-e2b","size_bytes":123,"loaded_instances":[{"id":"i1","config":{"context_length":8192}}],)"
      R"("allocatedBytes":5})"));
  EXPECT_EQ(model.id, "google/gemma-4-e2b");
  EXPECT_EQ(model.diskBytes, 123u);
  ASSERT_EQ(model.instances.size(), 1u);
  EXPECT_EQ(model.instances[0].id, "i1");
  EXPECT_EQ(model.instances[0].config.context_length, 8192);
  EXPECT_FALSE(model.allocatedBytes);
  EXPECT_FALSE(model.cacheBytes);

  // In turn: no key, a negative size, no loaded_instances, and an instance without its config.
  // Each must be rejected, not filled in with a default.
  for (const char* json : {R"({"size_bytes":1,"loaded_instances":[]})",
                           R"({"key":"k","size_bytes":-1,"loaded_instances":[]})",
                           R"({"key":"k","size_bytes":1})",
                           R"({"key":"k","size_bytes":1,"loaded_instances":[{"id":"i"}]})"}) {
    EXPECT_THROW(RuntimeModel::fromJson(parseJson(json)), JsonError) << json;
  }
}

TEST(StorageUsage, TotalLeavesTheIndexOut) {
  // 1000 + 500 = 1500. The 300 is the index size, and the distinct numbers make any extra field in
  // the sum show up.
  const StorageUsage usage{2, 1000, 500, 300, 3};
  EXPECT_EQ(usage.totalBytes(), 1500u);
}

}  // namespace
}  // namespace tovrin::notebookcore
