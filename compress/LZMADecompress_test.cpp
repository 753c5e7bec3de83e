// The decompressor driver: block reads, continuation, Reset, the result judgement, and the
// decoder's page memory.
#include "compress/LZMADecompress.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <gtest/gtest.h>
#include <vector>

#include "compress/LZMATestContainers.h"
#include "lib/platform/uPlatformSim.h"
#include "lib/testing/uTestSupport.h"

namespace {

using TBytes = std::vector<uint8_t>;

// Serves bytes from memory, recording how much each read asked for.
class TReader {
 public:
  // The reader keeps its own copy of the bytes and starts at position 0, so each TReader serves
  // its stream exactly once from the beginning.
  explicit TReader(TBytes bytes) : FBytes(std::move(bytes)) {}
  TDecompressorReadProc Proc() {
    // The lambda captures this, so the TReader must outlive every proc it hands out. Each call
    // records the count asked for, then copies min(count, bytes left). For example, with 10 bytes
    // left, a request for 65536 returns 10; at the end every request returns 0.
    return [this](void* buffer, int32_t count) {
      Requests.push_back(count);
      // FPosition only ever grows by n, and n is at most the bytes left, so the subtraction cannot
      // wrap.
      const auto n = static_cast<int32_t>(std::min<size_t>(count, FBytes.size() - FPosition));
      std::memcpy(buffer, FBytes.data() + FPosition, static_cast<size_t>(n));
      FPosition += static_cast<size_t>(n);
      return n;
    };
  }
  size_t Position() const { return FPosition; }
  std::vector<int32_t> Requests;

 private:
  TBytes FBytes;
  size_t FPosition = 0;
};

// The LZMA2 stream of a container: everything after the size field.
TBytes StreamOf(const TBytes& container) { return TBytes(container.begin() + 8, container.end()); }

// The original is 400000 bytes, so the driver needs several 64 KiB blocks; the second half of the
// test checks that the output is the same when it is asked for in two calls.
TEST(LZMA2Decompressor, ReadsInBlocksAndContinuesAcrossCalls) {
  const TBytes original = TestMixedBytes(400000, 21);
  const TBytes stream = StreamOf(TestContainer(original));

  TReader whole(stream);
  TBytes once(original.size());
  TLZMA2Decompressor(whole.Proc()).DecompressInto(once.data(), static_cast<int32_t>(once.size()));
  EXPECT_EQ(once, original);
  EXPECT_EQ(whole.Requests.front(), 1) << "the properties byte is read alone";
  // Every read after the properties byte asks for a full 65536-byte block, the last one included,
  // even when fewer bytes remain.
  for (size_t i = 1; i < whole.Requests.size(); ++i) EXPECT_EQ(whole.Requests[i], 65536);

  TReader pieces(stream);
  TBytes twice(original.size());
  TLZMA2Decompressor decompressor(pieces.Proc());
  // A first call for only 100 bytes ends partway through the stream, so the second call must go on
  // with the decoder state and the input that is still buffered.
  decompressor.DecompressInto(twice.data(), 100);
  decompressor.DecompressInto(twice.data() + 100, static_cast<int32_t>(twice.size() - 100));
  EXPECT_EQ(twice, original);
}

TEST(LZMA2Decompressor, ResetDecodesASecondStreamOnTheSameReader) {
  const TBytes first = TestMixedBytes(5000, 1);
  const TBytes second = TestMixedBytes(7000, 2);
  TBytes both = StreamOf(TestContainer(first));
  const size_t firstLength = both.size();
  // The second container uses properties byte 16 rather than the default 26, so the decoder cannot
  // reuse what it set up for the first stream without reading the new properties byte.
  const TBytes secondStream = StreamOf(TestContainer(second, 16));
  both.insert(both.end(), secondStream.begin(), secondStream.end());

  // The reader hands out the first stream alone, then the second, as a file of two
  // containers read block by block would be positioned after a reset.
  TReader reader(both);
  size_t limit = firstLength;
  TDecompressorReadProc bounded = [&](void* buffer, int32_t count) {
    // left is the room before limit. Once the reader sits at limit, the proc returns 0 as if the
    // stream had ended, so block reads for the first stream never take bytes of the second.
    const auto left = static_cast<int32_t>(limit - reader.Position());
    // A fresh proc is made on each call, but they all share the reader, so Requests and Position
    // still build up in one place.
    return left <= 0 ? 0 : reader.Proc()(buffer, std::min(count, left));
  };
  TLZMA2Decompressor decompressor(bounded);
  TBytes out(first.size());
  decompressor.DecompressInto(out.data(), static_cast<int32_t>(out.size()));
  EXPECT_EQ(out, first);

  // The limit is raised before Reset, so the properties byte and blocks read after it come from
  // the second stream. No byte of that stream was taken while the first one was decoded.
  limit = both.size();
  decompressor.Reset();
  out.assign(second.size(), 0);
  decompressor.DecompressInto(out.data(), static_cast<int32_t>(out.size()));
  EXPECT_EQ(out, second);
}

// A decoder whose steps follow a script, to check how the driver judges each outcome.
struct TStep {
  // The value DecodeToBuf returns. 0 means progress, and any other value is a failure code that
  // the driver must judge.
  int32_t Result;
  // Consume and Produce are upper bounds: the driver's own buffer sizes can cut them further.
  size_t Consume;
  size_t Produce;
  // Reported as the decoder's end mark, whether or not the output count has been reached.
  bool EndMark;
};

// A decoder that replays a script in place of real decoding, so each result, each amount consumed
// and produced, and each end mark can be handed to the driver by hand.
class TScriptedDecompressor final : public TLZMACustomDecompressor {
 public:
  TScriptedDecompressor(TDecompressorReadProc readProc, std::deque<TStep> steps)
      : TLZMACustomDecompressor(std::move(readProc)), FSteps(std::move(steps)) {}
  int PropertiesReads = 0;
  std::vector<size_t> InputOffered;

 protected:
  // Each call takes the next step from the front of the script, so the script must hold a step for
  // every call the driver makes. Produced bytes are filled with 0xAB so that the test can count
  // exactly what was written.
  int32_t DecodeToBuf(uint8_t* dest, size_t& destLen, const uint8_t*, size_t& srcLen,
                      bool& endMark) override {
    InputOffered.push_back(srcLen);
    const TStep step = FSteps.front();
    FSteps.pop_front();
    srcLen = std::min(srcLen, step.Consume);
    destLen = std::min(destLen, step.Produce);
    std::memset(dest, 0xAB, destLen);
    endMark = step.EndMark;
    return step.Result;
  }
  void ReleaseDecoder() override {}
  void ReadProperties() override {
    ++PropertiesReads;
    uint8_t properties;
    // A short read of the properties byte raises data error 1, the same code an empty container
    // gives.
    if (FReadProc(&properties, 1) != 1) throw ECompressDataError(1);
  }

 private:
  std::deque<TStep> FSteps;
};

// The codes below are the driver's: 3 for a decoder failure code of 1, 4 for no progress once the
// input is used up, 7 for an end mark before Count bytes. Other failure codes become internal
// errors that carry the number.
TEST(LZMACustomDecompressor, JudgesEveryDecoderOutcome) {
  struct TCase {
    const char* Title;
    size_t InputBytes;
    std::deque<TStep> Steps;
    int32_t Count;
    int DataError;             // 0: none expected
    const char16_t* Internal;  // internal error message expected, or null
  };
  const TCase cases[] = {
      {"progress until done", 100, {{0, 50, 10, false}, {0, 50, 10, false}}, 20, 0, nullptr},
      {"output from state after the input ran out",
       10,
       {{0, 10, 5, false}, {0, 0, 5, false}},
       10,
       0,
       nullptr},
      {"corrupt data", 100, {{1, 0, 0, false}}, 10, 3, nullptr},
      {"no progress, input exhausted", 10, {{0, 10, 5, false}, {0, 0, 0, false}}, 10, 4, nullptr},
      {"end mark before the count", 100, {{0, 100, 5, true}}, 10, 7, nullptr},
      {"end mark with the last byte", 100, {{0, 100, 10, true}}, 10, 0, nullptr},
      {"another failure", 100, {{2, 0, 0, false}}, 10, 0, u"lzmadecomp: DecodeToBuf failed (2)"},
      {"negative result", 100, {{-3, 0, 0, false}}, 10, 0, u"lzmadecomp: DecodeToBuf failed (-3)"},
      {"count 0 reads only the properties byte", 100, {}, 0, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Title);
    // One properties byte followed by InputBytes of input. In the "no progress" case the first
    // step consumes all 10 input bytes and makes 5; the second makes nothing with no input left,
    // which gives 4.
    TReader reader(TBytes(1 + c.InputBytes, 0x5D));
    TScriptedDecompressor decompressor(reader.Proc(), c.Steps);
    // One byte more than Count, so a write past Count would show up as an extra 0xAB.
    TBytes out(static_cast<size_t>(c.Count) + 1, 0);
    try {
      decompressor.DecompressInto(out.data(), c.Count);
      EXPECT_EQ(c.DataError, 0);
      EXPECT_EQ(c.Internal, nullptr);
      EXPECT_EQ(std::count(out.begin(), out.end(), 0xAB), c.Count) << "exactly Count bytes written";
    } catch (const ECompressDataError& e) {
      EXPECT_EQ(e.Code(), c.DataError);
    } catch (const ECompressInternalError& e) {
      ASSERT_NE(c.Internal, nullptr) << TextToUtf8(e.Message());
      EXPECT_EQ(e.Message(), c.Internal);
    }
    // The properties byte is read once in every case, failures included.
    EXPECT_EQ(decompressor.PropertiesReads, 1);
    if (c.Count == 0) {
      // With Count 0 the driver stops after the properties byte and reads no block.
      EXPECT_EQ(reader.Position(), 1u);
    }
  }
}

// The first call reads one 65536-byte block and the step consumes 1000 of it. The second call is
// offered the remaining 64536 bytes without a new read.
TEST(LZMACustomDecompressor, UnconsumedInputCarriesOverAndResetDiscardsIt) {
  TReader reader(TBytes(1 + 100000, 1));
  TScriptedDecompressor decompressor(
      reader.Proc(), {{0, 1000, 10, false}, {0, 1000, 10, false}, {0, 1000, 10, false}});
  TBytes out(30);
  decompressor.DecompressInto(out.data(), 10);
  decompressor.DecompressInto(out.data() + 10, 10);
  EXPECT_EQ(decompressor.InputOffered, (std::vector<size_t>{65536, 64536}));
  // Two output calls, but only the properties byte and a single block were read.
  EXPECT_EQ(reader.Requests, (std::vector<int32_t>{1, 65536}));

  // After Reset, the properties byte is read again at offset 65537 and a fresh block is read. Only
  // 100001 − 1 − 65536 − 1 = 34463 bytes are left, so that is all the new block holds.
  decompressor.Reset();
  decompressor.DecompressInto(out.data() + 20, 10);
  EXPECT_EQ(decompressor.PropertiesReads, 2);
  EXPECT_EQ(decompressor.InputOffered.back(), 100001u - 1u - 65536u - 1u)
      << "the rest of the old block is discarded and a new block read";
}

// The cases put the cap at 0x10000000 bytes inclusive: 1 × 0x10000000 and 4096 × 0x10000 reach the
// system. 2 × 0x08000001, a zero count or size, and SIZE_MAX × 2 (whose product would overflow)
// are refused before any system call.
TEST(DecoderMemory, RefusesZeroAndOversizedRequestsWithoutAskingTheSystem) {
  TSimMemory memory;
  memory.SetCommitLimit(0);  // any request that does reach the system fails there
  struct TCase {
    size_t Count, Size;
    bool ReachesSystem;
  };
  const TCase cases[] = {
      {0, 100, false},        {100, 0, false},        {1, 0x10000001, false},
      {0x10000001, 1, false}, {2, 0x08000001, false}, {SIZE_MAX, 2, false},
      {1, 0x10000000, true},  {4096, 0x10000, true},  {1, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Count << " x " << c.Size);
    const uint64_t before = memory.AllocCalls();
    EXPECT_EQ(DecoderMemoryAlloc(memory, c.Count, c.Size), nullptr);
    EXPECT_EQ(memory.AllocCalls() - before, c.ReachesSystem ? 1u : 0u);
  }

  // 3 × 5000 = 15000 bytes, rounded up to whole 4096-byte pages, commits 16384 bytes.
  memory.SetCommitLimit(UINT64_MAX);
  auto* block = static_cast<uint8_t*>(DecoderMemoryAlloc(memory, 3, 5000));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(memory.BytesCommitted(), 16384u) << "whole pages";
  EXPECT_TRUE(std::all_of(block, block + 15000, [](uint8_t b) { return b == 0; }));
  DecoderMemoryFree(memory, block);
  // Freeing nullptr changes nothing; committed memory is back to 0 only because the block was
  // freed.
  DecoderMemoryFree(memory, nullptr);
  EXPECT_EQ(memory.BytesCommitted(), 0u);
}

// This is the LZMA2 dictionary size rule: an even byte p gives 2^(p/2 + 12), and an odd byte gives
// 1.5 times the even size below it. So 26 gives 32 MiB, 32 gives 256 MiB and 33 gives 384 MiB.
TEST(DecoderMemory, DictionarySizesOfThePropertiesByte) {
  EXPECT_EQ(LZMA2DictionarySize(0), 4096u);
  EXPECT_EQ(LZMA2DictionarySize(1), 6144u);
  EXPECT_EQ(LZMA2DictionarySize(26), 32u << 20);
  EXPECT_EQ(LZMA2DictionarySize(32), 256u << 20);
  EXPECT_EQ(LZMA2DictionarySize(33), 384u << 20);
}

}  // namespace
