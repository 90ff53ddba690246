// Reading safetensors files and shard indexes, including damaged and
// hostile ones: each is refused with an error naming the file, never a
// crash.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "SafetensorsWriter.h"
#include "TemporaryFolder.h"
#include "engine/Safetensors.h"
#include "lm/Runtime.h"

namespace tovrin::lm::testing {
namespace {

using engine::DType;
using ::testing::HasSubstr;

// Tensor "a" holds 2 x 3 F32 values (24 bytes) and "b" holds 4 BF16 values (8 bytes). The reading
// test checks these sizes, and the TruncatedData case cuts 3 bytes off the end of this same file,
// so changes here affect both.
std::string validFile() {
  SafetensorsWriter writer;
  writer.addFloats("a", DType::F32, {2, 3}, {1, 2, 3, 4, 5, 6});
  writer.addFloats("b", DType::BF16, {4}, {1, 2, 3, 4});
  return writer.serialize();
}

// The span only borrows the characters of `text`, so the string must outlive it; callers pass a
// named local or the test parameter, not a temporary.
std::span<const std::byte> bytesOf(const std::string& text) {
  return {reinterpret_cast<const std::byte*>(text.data()), text.size()};
}

// A file whose header is `header` followed by `dataBytes` zero bytes.
std::string fileWithHeader(const std::string& header, std::size_t dataBytes, std::uint64_t declaredLength = 0) {
  // The length prefix is 8 bytes, least significant byte first: a declared 4096 (0x1000) becomes
  // 00 10 followed by six zero bytes.
  std::string file(8, '\0');
  // Zero means "use the real header size", so this helper cannot declare a length of zero for a
  // header that has text.
  const std::uint64_t length = declaredLength != 0 ? declaredLength : header.size();
  for (int i = 0; i < 8; ++i) file[static_cast<std::size_t>(i)] = static_cast<char>((length >> (8 * i)) & 0xFF);
  return file + header + std::string(dataBytes, '\0');
}

TEST(SafetensorsTest, ReadsNamesDtypesShapesAndBytes) {
  const std::string file = validFile();
  const auto tensors = engine::parseSafetensors(bytesOf(file), "model.safetensors");
  ASSERT_EQ(tensors.size(), 2u);
  const engine::TensorView& a = tensors.at("a");
  EXPECT_EQ(a.dtype, DType::F32);
  EXPECT_EQ(a.shape, (std::vector<std::int64_t>{2, 3}));
  ASSERT_EQ(a.data.size(), 24u);
  float last;
  // The sixth float starts at byte 5 * 4 = 20. Copying it out avoids assuming that the byte data
  // is aligned for a float.
  std::memcpy(&last, a.data.data() + 20, 4);
  EXPECT_EQ(last, 6.0f);
  EXPECT_EQ(tensors.at("b").data.size(), 8u);
}

// One damaged file and the error text it must provoke. The bytes are a std::string because they
// contain zero bytes, which a C string would end at.
struct HostileFile {
  // Becomes the suffix of the test name, so it must be unique and hold only characters googletest
  // accepts there.
  const char* name;
  std::string bytes;
  const char* fault;
};

class HostileSafetensorsTest : public ::testing::TestWithParam<HostileFile> {};

// Checks both the file name and the particular fault, so a file refused for a different reason
// than intended still fails the test. An exception of another type is not caught here and
// googletest reports it as a failure.
TEST_P(HostileSafetensorsTest, IsRefusedWithAClearError) {
  try {
    engine::parseSafetensors(bytesOf(GetParam().bytes), "model.safetensors");
    FAIL() << "accepted";
  } catch (const RuntimeError& error) {
    EXPECT_THAT(error.what(), HasSubstr("\"model.safetensors\" is damaged"));
    EXPECT_THAT(error.what(), HasSubstr(GetParam().fault));
  }
}

// A header that agrees with 8 data bytes (2 F32 values), so in the cases that use it only the
// declared length is wrong.
const std::string kOne = R"({"t":{"dtype":"F32","shape":[2],"data_offsets":[0,8]}})";

// Most cases break one thing in a small file. 3 F32 values need 12 bytes and 2 F64 values need 16,
// yet the offsets give 8. In OverflowingShape, 4294967296 * 4294967296 is 2^64, which wraps to 0
// in 64 bits, so an unchecked product would look tiny. The two oversized lengths expect different
// messages: 4096 merely exceeds the file, while 0xFFFFFFFFFFFF is too large in itself.
INSTANTIATE_TEST_SUITE_P(
    Faults, HostileSafetensorsTest,
    ::testing::Values(
        HostileFile{"Empty", "", "too short"},
        HostileFile{"TruncatedLength", std::string(5, '\x01'), "too short"},
        HostileFile{"TruncatedData", validFile().substr(0, validFile().size() - 3), "past the end"},
        HostileFile{"HeaderPastEnd", fileWithHeader(kOne, 8, 4096), "longer than the file"},
        HostileFile{"HugeHeaderLength", fileWithHeader(kOne, 8, 0xFFFFFFFFFFFFull), "header length is too large"},
        HostileFile{"HeaderNotJson", fileWithHeader("{not json", 8), "not a JSON object"},
        HostileFile{"HeaderNotObject", fileWithHeader("[1,2]", 8), "not a JSON object"},
        HostileFile{"OffsetsPastEnd", fileWithHeader(R"({"t":{"dtype":"F32","shape":[2],"data_offsets":[0,8]}})", 4),
                    "past the end"},
        HostileFile{"OffsetsReversed", fileWithHeader(R"({"t":{"dtype":"F32","shape":[0],"data_offsets":[8,0]}})", 8),
                    "invalid data offsets"},
        HostileFile{"NegativeOffset", fileWithHeader(R"({"t":{"dtype":"F32","shape":[2],"data_offsets":[-8,0]}})", 8),
                    "invalid data offsets"},
        HostileFile{"UnknownDtype", fileWithHeader(R"({"t":{"dtype":"Q4","shape":[2],"data_offsets":[0,8]}})", 8),
                    "unknown dtype"},
        HostileFile{"ShapeDoesNotFitBytes", fileWithHeader(R"({"t":{"dtype":"F32","shape":[3],"data_offsets":[0,8]}})", 8),
                    "does not match its dtype and shape"},
        HostileFile{"DtypeDoesNotFitBytes", fileWithHeader(R"({"t":{"dtype":"F64","shape":[2],"data_offsets":[0,8]}})", 8),
                    "does not match its dtype and shape"},
        HostileFile{"NegativeShape", fileWithHeader(R"({"t":{"dtype":"F32","shape":[-2],"data_offsets":[0,8]}})", 8),
                    "invalid shape"},
        HostileFile{"OverflowingShape",
                    fileWithHeader(
                        R"({"t":{"dtype":"F32","shape":[4294967296,4294967296,16],"data_offsets":[0,8]}})", 8),
                    "too large"},
        HostileFile{"MissingOffsets", fileWithHeader(R"({"t":{"dtype":"F32","shape":[2]}})", 8), "no data offsets"}),
    [](const auto& info) { return std::string(info.param.name); });

class ShardedFolderTest : public ::testing::Test {
 protected:
  // Leaves the folder without an index; tests that need one call writeIndex as well.
  void writeShards() {
    SafetensorsWriter first;
    first.addFloats("a", DType::F32, {2}, {1, 2});
    first.write(folder_.path() / "model-00001-of-00002.safetensors");
    SafetensorsWriter second;
    second.addFloats("b", DType::F32, {1}, {3});
    second.addFloats("vision_tower.x", DType::F32, {1}, {4});
    second.write(folder_.path() / "model-00002-of-00002.safetensors");
  }
  // The argument is pasted in as raw JSON, which lets a test supply a weight map of the wrong
  // type.
  void writeIndex(const std::string& weightMap) {
    writeFile(folder_.path() / "model.safetensors.index.json", R"({"metadata":{},"weight_map":)" + weightMap + "}");
  }
  engine::TensorStore open() const {
    return engine::TensorStore::openFolder(
        folder_.path(), [](std::string_view name) { return name.starts_with("vision_tower"); }, {});
  }
  // Returns "accepted" when opening succeeds, so a substring check on the result fails and shows
  // that word instead of passing silently.
  std::string openError() const {
    try {
      open();
    } catch (const RuntimeError& error) {
      return error.what();
    }
    return "accepted";
  }

  // Googletest builds a new fixture for each test, so shards and indexes written by one test do
  // not reach another through this member.
  tovrin::testing::TemporaryFolder folder_;
};

TEST_F(ShardedFolderTest, ReadsEveryShardThroughTheIndexAndDropsIgnoredTensors) {
  writeShards();
  writeIndex(R"({"a":"model-00001-of-00002.safetensors","b":"model-00002-of-00002.safetensors",
                 "vision_tower.x":"model-00002-of-00002.safetensors"})");
  const engine::TensorStore store = open();
  EXPECT_EQ(store.names(), (std::vector<std::string>{"a", "b"}));
  // Two floats in "a" and one in "b" make 8 + 4 = 12 bytes; the 4 bytes of the ignored tensor are
  // not counted.
  EXPECT_EQ(store.totalBytes(), 12u);
}

TEST_F(ShardedFolderTest, WithoutAnIndexReadsAllModelFiles) {
  writeShards();
  // The text is not valid safetensors data, so opening would fail if this file were picked up.
  writeFile(folder_.path() / "other.safetensors", "not read");
  EXPECT_EQ(open().names(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(ShardedFolderTest, RefusesIndexesNamingMissingOrUnsafeFiles) {
  writeShards();
  writeIndex(R"({"a":"model-00001-of-00002.safetensors","b":"model-00003-of-00003.safetensors"})");
  EXPECT_THAT(openError(), HasSubstr("\"model-00003-of-00003.safetensors\" is missing"));
  // Covers a step to the parent folder, an absolute path, the parent folder itself and an empty
  // name.
  for (const char* unsafe : {"../model.safetensors", "/etc/passwd", "..", ""}) {
    writeIndex(std::string(R"({"a":")") + unsafe + "\"}");
    EXPECT_THAT(openError(), HasSubstr("names an unsafe shard file")) << unsafe;
  }
  // The named shard exists but holds only "b" and "vision_tower.x", so the entry for "a" points to
  // a tensor that is not in it.
  writeIndex(R"({"a":"model-00002-of-00002.safetensors","b":"model-00002-of-00002.safetensors"})");
  EXPECT_THAT(openError(), HasSubstr("listed in the index is missing"));
  writeIndex(R"([1])");
  EXPECT_THAT(openError(), HasSubstr("no weight map"));
}

// With no index, the extra file is read beside the two shards and repeats "a". Its shape differs
// from the first one, [1] against [2], so the name alone must trigger the refusal.
TEST_F(ShardedFolderTest, RefusesATensorThatAppearsTwice) {
  writeShards();
  SafetensorsWriter again;
  again.addFloats("a", DType::F32, {1}, {9});
  again.write(folder_.path() / "model-extra.safetensors");
  EXPECT_THAT(openError(), HasSubstr("appears twice"));
}

// Writes nothing first, so the folder has neither an index nor a model file.
TEST_F(ShardedFolderTest, RefusesAFolderWithoutWeights) {
  EXPECT_THAT(openError(), HasSubstr("has no weights"));
}

}  // namespace
}  // namespace tovrin::lm::testing
