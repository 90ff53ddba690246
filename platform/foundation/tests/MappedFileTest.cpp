#include "foundation/MappedFile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "TemporaryFolder.h"

namespace tovrin::foundation {
namespace {

// Released pages, whole and partly covered, read as before: they come back
// from the file. A range outside the mapping is left alone.
TEST(MappedFileTest, ReleasedBytesReadTheSameAgain) {
  const tovrin::testing::TemporaryFolder folder;
  const auto path = folder.path() / "weights.bin";
  std::string contents(5 * 4096 + 123, '\0');
  for (std::size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>(i * 7 + i / 4096);
  std::ofstream(path, std::ios::binary) << contents;

  const MappedFile file(path);
  const auto bytes = file.bytes();
  ASSERT_EQ(bytes.size(), contents.size());
  const auto read = [&] { return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()); };
  EXPECT_EQ(read(), contents);
  file.release(bytes.subspan(1000, 3 * 4096));
  file.release(bytes);
  EXPECT_EQ(read(), contents);

  const std::vector<std::byte> elsewhere(3 * 4096, std::byte{9});
  file.release(elsewhere);
  EXPECT_EQ(elsewhere, std::vector<std::byte>(3 * 4096, std::byte{9}));
}

}  // namespace
}  // namespace tovrin::foundation
