/*
 * Checks writing through raw descriptors and who closes them, using real files in a temporary
 * folder. writeAll reports through its return value, 0 or an errno, while FileDescriptor closes in
 * its destructor unless release() has handed the number over.
 */
#include "foundation/FileDescriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "TemporaryFolder.h"
#include "foundation/AtomicFile.h"

namespace tovrin::foundation {
namespace {

TEST(FileDescriptorTest, WriteAllWritesTheWholeBuffer) {
  tovrin::testing::TemporaryFolder folder;
  const std::string contents(1 << 20, 'x');
  {
    FileDescriptor file(::open((folder / "out").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ASSERT_GE(file.get(), 0);
    // The inner scope closes the file before it is read back by path; O_EXCL makes the open fail
    // if the name already exists.
    EXPECT_EQ(writeAll(file.get(), contents.data(), contents.size()), 0);
  }
  EXPECT_EQ(readFile(folder / "out"), contents);
}

TEST(FileDescriptorTest, WriteAllReturnsTheErrnoOfAFailedWrite) {
  tovrin::testing::TemporaryFolder folder;
  writeFileAtomically(folder / "in", "kept");
  FileDescriptor readOnly(::open((folder / "in").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_GE(readOnly.get(), 0);
  EXPECT_EQ(writeAll(readOnly.get(), "new", 3), EBADF);
  EXPECT_EQ(writeAll(readOnly.get(), "", 0), 0);  // nothing to write is no failure
  EXPECT_EQ(readFile(folder / "in"), "kept");
}

TEST(FileDescriptorTest, ClosesWhatItHoldsUnlessReleased) {
  tovrin::testing::TemporaryFolder folder;
  int held = -1;
  {
    FileDescriptor file(::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    held = file.get();
    ASSERT_GE(held, 0);
  }
  // F_GETFD fails on a closed number. Nothing may open a descriptor between the scope's end and
  // this check, or the number could be reused and look open.
  EXPECT_EQ(::fcntl(held, F_GETFD), -1);

  int released = -1;
  {
    FileDescriptor file(::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    released = file.release();
    EXPECT_EQ(file.get(), -1);
  }
  // After release() the number outlives the object, so the test has to close it itself.
  EXPECT_NE(::fcntl(released, F_GETFD), -1);
  ::close(released);
}

}  // namespace
}  // namespace tovrin::foundation
