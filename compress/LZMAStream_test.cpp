// Payload containers: round trips, and corrupt, truncated and hostile containers.
#include "compress/LZMAStream.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <new>
#include <string>
#include <vector>

#include "compress/LZMADecompress.h"
#include "compress/LZMATestContainers.h"
#include "lib/platform/uPlatformSim.h"
#include "lib/testing/uTestSupport.h"

namespace {

using TBytes = std::vector<uint8_t>;

// Decodes a container the way the installer does: load, Decompress, take Decompressed.
TBytes Decode(const TBytes& container, int64_t* compressedPosition = nullptr) {
  // PrepareStreams creates the missing Compressed and Decompressed streams; writing the container
  // leaves Compressed at its end.
  TLZMAStream stream;
  stream.PrepareStreams();
  stream.Compressed->Write(container.data(), static_cast<int32_t>(container.size()));
  // Rewound so that decoding starts at the size field.
  stream.Compressed->SetPosition(0);
  stream.Decompress();
  // How far decoding read into the container, which shows whether trailing bytes were touched.
  if (compressedPosition != nullptr) *compressedPosition = stream.Compressed->Position();
  // Decompress leaves its output rewound to 0, ready to be read.
  EXPECT_EQ(stream.Decompressed->Position(), 0);
  const auto bytes = stream.Decompressed->Bytes();
  return TBytes(bytes.begin(), bytes.end());
}

// The data error code a container raises, or 0 when it decodes.
int DecodeError(const TBytes& container) {
  try {
    Decode(container);
    return 0;
  } catch (const ECompressDataError& e) {
    // Every data error carries its code in this fixed message form as well.
    EXPECT_EQ(e.Message(),
              u"lzmadecomp: Compressed data is corrupted (" + IntToText(e.Code()) + u")");
    return e.Code();
  }
}

TEST(LZMAStream, DecodesContainersToExactlyTheirBytes) {
  // Sizes around the 65536-byte block size, and one above the 1 MiB dictionary the test encoder
  // uses.
  const size_t sizes[] = {0, 1, 1150, 65535, 65536, 65537, 200000, 3 * 1024 * 1024 + 17};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    const TBytes original = TestMixedBytes(size, size + 1);
    const TBytes container = TestContainer(original);
    // Offset 8 is the properties byte right after the 8-byte size field; 26 is TestContainer's
    // default.
    ASSERT_EQ(container[8], 26);
    ASSERT_EQ(container.back(), 0) << "the stream ends with the end byte";
    EXPECT_EQ(Decode(container), original);
  }
}

// Codes: 1 when the header or properties byte is short, 5 for a properties byte above 32, 6 for a
// size field of 2 GiB or more, 4 when input runs out, 7 for an end byte before the size is
// reached, 3 for a bad chunk.
TEST(LZMAStream, BadContainersRaiseTheirDataError) {
  const TBytes good = TestContainer(TestMixedBytes(300000, 7));
  const uint64_t size = TestContainerSize(good);
  struct TCase {
    const char* Title;
    std::function<TBytes()> Make;
    int Code;
  };
  const TCase cases[] = {
      {"empty container", [] { return TBytes{}; }, 1},
      {"header cut short", [&] { return TBytes(good.begin(), good.begin() + 7); }, 1},
      {"only the size field", [&] { return TBytes(good.begin(), good.begin() + 8); }, 1},
      {"properties byte 32 (256 MiB) accepted",
       [&] {
         TBytes c = good;
         c[8] = 32;
         return c;
       },
       0},
      {"properties byte 33 (384 MiB)",
       [&] {
         TBytes c = good;
         c[8] = 33;
         return c;
       },
       5},
      {"properties byte 39",
       [&] {
         TBytes c = good;
         c[8] = 39;
         return c;
       },
       5},
      {"properties byte 40",
       [&] {
         TBytes c = good;
         c[8] = 40;
         return c;
       },
       5},
      {"properties byte 255",
       [&] {
         TBytes c = good;
         c[8] = 255;
         return c;
       },
       5},
      {"size 2 GiB",
       [&] {
         TBytes c = good;
         TestContainerSetSize(c, 0x80000000u);
         return c;
       },
       6},
      {"size 4 GiB - 1",
       [&] {
         TBytes c = good;
         TestContainerSetSize(c, 0xFFFFFFFFu);
         return c;
       },
       6},
      {"size 4 GiB + the real size",
       [&] {
         // 4 GiB plus the real size would equal the real size if cut to 32 bits; it still raises
         // 6, so the full 64-bit value is checked.
         TBytes c = good;
         TestContainerSetSize(c, (1ull << 32) + size);
         return c;
       },
       6},
      {"size -1",
       [&] {
         TBytes c = good;
         TestContainerSetSize(c, UINT64_MAX);
         return c;
       },
       6},
      {"data cut in half", [&] { return TBytes(good.begin(), good.begin() + good.size() / 2); }, 4},
      {"data cut after the properties byte", [&] { return TBytes(good.begin(), good.begin() + 9); },
       4},
      {"end byte missing, size exact", [&] { return TBytes(good.begin(), good.end() - 1); }, 0},
      {"size one more than the content",
       [&] {
         // One byte too many with the end byte present ends at the end mark (7); without the end
         // byte the input runs out first (4).
         TBytes c = good;
         TestContainerSetSize(c, size + 1);
         return c;
       },
       7},
      {"size one more than the content, end byte missing",
       [&] {
         TBytes c(good.begin(), good.end() - 1);
         TestContainerSetSize(c, size + 1);
         return c;
       },
       4},
      {"first chunk does not reset the dictionary",
       [&] {
         TBytes c = good;
         // Offset 9 is the first chunk control byte. In LZMA2, 0x02 is an uncompressed chunk that
         // does not reset the dictionary, which a first chunk must do; 0x03 is not a valid control
         // byte.
         c[9] = 0x02;
         return c;
       },
       3},
      {"invalid chunk control byte",
       [&] {
         TBytes c = good;
         c[9] = 0x03;
         return c;
       },
       3},
      {"end byte first",
       [&] {
         TBytes c = good;
         // 0x00 is the LZMA2 end byte, so the stream ends before any data is produced.
         c[9] = 0x00;
         return c;
       },
       7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Title);
    EXPECT_EQ(DecodeError(c.Make()), c.Code);
  }
}

// A zero size still reads and checks the properties byte, and stops at offset 9 (8-byte size plus
// properties byte), leaving the appended bytes unread.
TEST(LZMAStream, ZeroSizeStillChecksThePropertiesByteAndReadsNothingElse) {
  TBytes container = TestContainer({});
  container.insert(container.end(), {1, 2, 3});  // trailing bytes are never looked at
  int64_t position = 0;
  EXPECT_TRUE(Decode(container, &position).empty());
  EXPECT_EQ(position, 9);

  // Changing the properties byte to 40 makes the same empty container fail with 5.
  container[8] = 40;
  EXPECT_EQ(DecodeError(container), 5);
}

TEST(LZMAStream, SmallerSizeFieldGivesExactlyThatManyBytes) {
  const TBytes original = TestMixedBytes(150000, 3);
  TBytes container = TestContainer(original);
  for (uint64_t size : {1ull, 1000ull, 149999ull}) {
    SCOPED_TRACE(size);
    // The same stream with a smaller size field decodes to exactly that prefix, so output stops at
    // the size field and not at the stream's end.
    TestContainerSetSize(container, size);
    EXPECT_EQ(Decode(container),
              TBytes(original.begin(), original.begin() + static_cast<ptrdiff_t>(size)));
  }
}

TEST(LZMAStream, StreamsOwnershipFollowsTheFlags) {
  TMemoryStream compressed;
  {
    TLZMAStream stream;
    EXPECT_EQ(stream.CompressedSize, 0);
    EXPECT_FALSE(stream.WasCompressedCreated || stream.WasDecompressedCreated);
    // A stream supplied by the caller is not marked as created, so the container object does not
    // destroy it.
    stream.Compressed = &compressed;
    stream.PrepareStreams();
    EXPECT_FALSE(stream.WasCompressedCreated);
    EXPECT_TRUE(stream.WasDecompressedCreated);
    EXPECT_EQ(stream.Compressed, &compressed);
    ASSERT_NE(stream.Decompressed, nullptr);
    // A second PrepareStreams replaces neither stream.
    stream.PrepareStreams();  // streams already present stay as they are
    EXPECT_EQ(stream.Compressed, &compressed);
  }
  // The caller's stream outlived the container object (ASan reports a double free otherwise).
  compressed.Write("x", 1);
  EXPECT_EQ(compressed.Size(), 1);
}

TEST(LZMAStream, DecoderMemoryComesFromPagesAndIsReturned) {
  // TPlatformScope puts the simulated platform in place for this test, so the decoder's page
  // allocations are counted.
  TPlatformScope<TSimPlatform> sim;
  const TBytes original = TestMixedBytes(100000, 11);
  const TBytes container = TestContainer(original);
  EXPECT_EQ(Decode(container), original);
  EXPECT_GT(sim->Memory().AllocCalls(), 0u);
  EXPECT_EQ(sim->Memory().BytesCommitted(), 0u);
  EXPECT_EQ(sim->Memory().AllocationCount(), 0u);

  // A 32 MiB dictionary does not fit in 16 MiB of memory: the standard out-of-memory failure.
  sim->Memory().SetCommitLimit(16 << 20);
  EXPECT_THROW(Decode(container), std::bad_alloc);
  EXPECT_EQ(sim->Memory().BytesCommitted(), 0u);
}

// Random damage to a container: every outcome is bytes of the stated size or a data error;
// nothing crashes, hangs or commits more than the largest dictionary allows.
TEST(LZMAStream, RandomlyDamagedContainersNeverMisbehave) {
  TPlatformScope<TSimPlatform> sim;
  // 300 MiB lies above the largest accepted dictionary (256 MiB), so any bad_alloc here means more
  // memory was asked for than the properties check allows.
  sim->Memory().SetCommitLimit(300u << 20);
  const TBytes good = TestContainer(TestMixedBytes(20000, 5), 16);
  // A fixed seed, printed so that a failing round can be replayed.
  const uint64_t seed = 20261210;
  std::printf("[seed] %llu\n", static_cast<unsigned long long>(seed));
  TTestRandom random(seed);
  int errors = 0;
  for (int round = 0; round < 400; ++round) {
    TBytes damaged = good;
    const int changes = 1 + static_cast<int>(random.Below(4));
    for (int k = 0; k < changes; ++k) {
      // Damage starts at offset 8, so the size field stays intact while the properties byte and
      // the stream can change.
      const size_t at = 8 + random.Below(damaged.size() - 8);
      damaged[at] = static_cast<uint8_t>(random.Next() >> 56);
    }
    // In one round of four the container is also cut, to at least 9 bytes so that the header and
    // properties byte remain.
    if (random.Below(4) == 0) damaged.resize(9 + random.Below(damaged.size() - 9));
    try {
      // A decode that succeeds must give exactly the number of bytes the size field states.
      EXPECT_EQ(Decode(damaged).size(), TestContainerSize(damaged));
    } catch (const ECompressDataError&) {
      ++errors;
    } catch (const std::bad_alloc&) {
      ADD_FAILURE() << "round " << round << ": properties byte " << int(damaged[8])
                    << " exhausted memory";
    }
  }
  // Some damage must be detected, or the test would not show the error paths being reached.
  EXPECT_GT(errors, 0);
  EXPECT_EQ(sim->Memory().BytesCommitted(), 0u);
}

}  // namespace
