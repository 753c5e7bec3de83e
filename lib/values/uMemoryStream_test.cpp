// The memory stream.
#include "lib/values/uMemoryStream.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

// Reading an empty stream returns 0 before the buffer is touched, so a null buffer is accepted
// there.
TEST(MemoryStream, WritesGrowReadsStopAtTheEnd) {
  TMemoryStream stream;
  EXPECT_EQ(stream.Read(nullptr, 10), 0);
  stream.Write("hello", 5);
  stream.Write(" world", 6);
  EXPECT_EQ(stream.Size(), 11);
  EXPECT_EQ(stream.Position(), 11);

  stream.SetPosition(6);
  char buffer[16] = {};
  EXPECT_EQ(stream.Read(buffer, 16), 5);
  EXPECT_STREQ(buffer, "world");
  EXPECT_EQ(stream.Read(buffer, 16), 0);

  // Writing past the end fills the gap with zeros.
  stream.SetPosition(13);
  stream.Write("!", 1);
  EXPECT_EQ(stream.Size(), 14);
  // Bytes 11 and 12 are the zeroed gap between the old end and position 13.
  EXPECT_EQ(std::memcmp(stream.Memory() + 11, "\0\0!", 3), 0);
}

TEST(MemoryStream, SetSizeKeepsContentAndPosition) {
  TMemoryStream stream;
  stream.Write("abcdef", 6);
  EXPECT_TRUE(stream.SetSize(3));
  EXPECT_EQ(stream.Position(), 6);
  // Growing from size 3 copies only the three kept bytes into the new block, so "abc" survives.
  EXPECT_TRUE(stream.SetSize(1 << 20));
  EXPECT_EQ(std::memcmp(stream.Memory(), "abc", 3), 0);
  EXPECT_FALSE(stream.SetSize(-1));
  EXPECT_EQ(stream.Size(), 1 << 20);
  // A negative position is clamped to 0.
  stream.SetPosition(-5);
  EXPECT_EQ(stream.Position(), 0);
  stream.Clear();
  EXPECT_EQ(stream.Size(), 0);
}

}  // namespace
