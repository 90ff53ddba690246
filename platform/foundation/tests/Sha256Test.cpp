/*
 * Checks SHA-256 against published digests, and that hashing "a" then "bc" through update() equals
 * hashing "abc" at once, so chunk boundaries don't matter.
 */
#include "foundation/Sha256.h"

#include <gtest/gtest.h>

namespace tovrin::foundation {
namespace {

TEST(Sha256, KnownVectors) {
  EXPECT_EQ(Sha256::hex(Sha256::of("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256::hex(Sha256::of("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256, StreamingEqualsOneShot) {
  Sha256 hasher;
  hasher.update("a");
  hasher.update("bc");
  EXPECT_EQ(hasher.finish(), Sha256::of("abc"));
}

}  // namespace
}  // namespace tovrin::foundation
