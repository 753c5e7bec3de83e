// The simulated machine's image decoder: PNG images (8-bit greyscale, RGB, grey with alpha and
// RGBA, not interlaced) to 32-bit BGRA pixels with premultiplied alpha, as WIC gives them to a
// caller that asks for GUID_WICPixelFormat32bppPBGRA. What it does not read fails with
// WINCODEC_ERR_UNKNOWNIMAGEFORMAT (a file that is no PNG) or WINCODEC_ERR_BADIMAGE.
#include <array>
#include <cstring>

#include "lib/platform/uPlatformSim.h"

namespace {

// HRESULTs returned to the caller: kUnknownImageFormat for input without the PNG signature,
// kBadImage for everything else that is refused.
constexpr win::HRESULT kUnknownImageFormat = static_cast<win::HRESULT>(0x88982F07);
constexpr win::HRESULT kBadImage = static_cast<win::HRESULT>(0x88982F60);
// More than any picture a program of ours shows; guards the allocation against a hostile
// header.
constexpr uint64_t kMaxPixels = uint64_t{1} << 26;

// Reads a raw deflate stream (RFC 1951) into out; false on damage or when out would grow past
// limit.
class TInflate {
 public:
  // out is held by reference and appended to, so the caller owns the buffer. limit caps its total
  // size, including any bytes it already held.
  TInflate(std::span<const uint8_t> in, std::vector<uint8_t>& out, size_t limit)
      : FIn(in), FOut(out), FLimit(limit) {}

  // Decodes blocks until one carries the final bit. Block type 3 leaves ok false and fails. Input
  // after the final block is not read.
  bool Run() {
    for (;;) {
      // The final-block flag comes first in the stream, then the two-bit block type.
      const int last = Bits(1);
      const int type = Bits(2);
      if (FDamaged) return false;
      bool ok = false;
      if (type == 0) {
        ok = Stored();
      } else if (type == 1) {
        ok = FixedBlock();
      } else if (type == 2) {
        ok = DynamicBlock();
      }
      if (!ok || FDamaged) return false;
      if (last == 1) return true;
    }
  }

 private:
  // Canonical Huffman code: counts per length and symbols by code.
  struct THuffman {
    std::array<uint16_t, 16> Count{};
    std::vector<uint16_t> Symbol;
  };

  // Returns the next need bits, least significant bit first. For example, with an empty buffer and
  // next byte 0xB5, Bits(3) returns 5 and keeps 0x16 with 5 bits left. Running out of input sets
  // FDamaged and returns 0, which every caller checks. Fewer than 8 bits remain buffered after
  // each call.
  int Bits(int need) {
    uint32_t value = FBitBuffer;
    while (FBitCount < need) {
      if (FPos >= FIn.size()) {
        FDamaged = true;
        return 0;
      }
      value |= static_cast<uint32_t>(FIn[FPos++]) << FBitCount;
      FBitCount += 8;
    }
    // The bits not handed out stay for the next call. These are at most 7, all from the last byte
    // read.
    FBitBuffer = value >> need;
    FBitCount -= need;
    return static_cast<int>(value & ((1u << need) - 1));
  }

  // Refuses once out reaches FLimit. This bounds a stream that inflates past the expected image
  // size.
  bool Put(uint8_t byte) {
    if (FOut.size() >= FLimit) return false;
    FOut.push_back(byte);
    return true;
  }

  // A stored block starts at the next byte boundary. The buffered bits belong to the byte already
  // read, so dropping them aligns FPos.
  bool Stored() {
    FBitBuffer = 0;
    FBitCount = 0;
    // LEN and NLEN are two little-endian 16-bit values. NLEN must be the ones' complement of LEN,
    // and LEN bytes must still be in the input.
    if (FPos + 4 > FIn.size()) return false;
    const unsigned length = FIn[FPos] | (FIn[FPos + 1] << 8);
    const unsigned check = FIn[FPos + 2] | (FIn[FPos + 3] << 8);
    FPos += 4;
    if (length != (~check & 0xFFFF) || FPos + length > FIn.size()) return false;
    for (unsigned i = 0; i < length; ++i) {
      if (!Put(FIn[FPos++])) return false;
    }
    return true;
  }

  // Builds a canonical code from one length per symbol (0 means unused). Symbol lists the used
  // symbols ordered by length, then by value. For example, lengths {2,1,3,3} give Count[1..3] =
  // 1,1,2 and Symbol = 1,0,2,3. An incomplete code is accepted, an over-subscribed one is not.
  static bool Build(THuffman& code, const uint16_t* lengths, int count) {
    code.Count.fill(0);
    code.Symbol.assign(static_cast<size_t>(count), 0);
    for (int i = 0; i < count; ++i) ++code.Count[lengths[i]];
    if (code.Count[0] == count) return true;  // no codes: only damage would use it
    // left counts the codes still free at each length. It doubles per extra bit, and going below
    // zero means more codes were asked for than exist.
    int left = 1;
    for (int len = 1; len < 16; ++len) {
      left = left * 2 - code.Count[static_cast<size_t>(len)];
      if (left < 0) return false;  // over-subscribed
    }
    // offsets[len] is where the first symbol of that length goes in Symbol, which is the sum of
    // the counts of all shorter lengths.
    std::array<uint16_t, 16> offsets{};
    for (int len = 1; len < 15; ++len) {
      offsets[static_cast<size_t>(len + 1)] = static_cast<uint16_t>(
          offsets[static_cast<size_t>(len)] + code.Count[static_cast<size_t>(len)]);
    }
    for (int i = 0; i < count; ++i) {
      if (lengths[i] != 0) code.Symbol[offsets[lengths[i]]++] = static_cast<uint16_t>(i);
    }
    return true;
  }

  // Reads code bits one at a time, most significant first. At each length, first is the first code
  // of that length and index is its first slot in Symbol. With the codes 0, 10, 110 and 111, the
  // bits 1 0 stop at length 2 on Symbol[1]. Returns -1 on damage or when no code matches within 15
  // bits.
  int Decode(const THuffman& code) {
    int value = 0, first = 0, index = 0;
    for (int len = 1; len < 16; ++len) {
      value |= Bits(1);
      if (FDamaged) return -1;
      const int count = code.Count[static_cast<size_t>(len)];
      // value lies in [first, first + count) exactly when the bits read so far are a code of this
      // length.
      if (value - count < first) return code.Symbol[static_cast<size_t>(index + value - first)];
      index += count;
      first = (first + count) << 1;
      value <<= 1;
    }
    return -1;
  }

  // Decodes literal/length and distance symbols until end of block (256). The four tables give the
  // base value and extra-bit count for length codes 257..285 and distance codes 0..29, as RFC 1951
  // lists them.
  bool Codes(const THuffman& lengthCode, const THuffman& distanceCode) {
    static constexpr uint16_t kLengthBase[] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                               15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                               67, 83, 99, 115, 131, 163, 195, 227, 258};
    static constexpr uint8_t kLengthExtra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                               2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    static constexpr uint16_t kDistanceBase[] = {
        1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
        193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    static constexpr uint8_t kDistanceExtra[] = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                 4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
    for (;;) {
      int symbol = Decode(lengthCode);
      if (symbol < 0) return false;
      // Symbols below 256 are literal bytes.
      if (symbol < 256) {
        if (!Put(static_cast<uint8_t>(symbol))) return false;
        continue;
      }
      if (symbol == 256) return true;
      symbol -= 257;
      // Length symbols 286 and 287 have no table entry and are refused.
      if (symbol >= 29) return false;
      const size_t length = kLengthBase[symbol] + static_cast<size_t>(Bits(kLengthExtra[symbol]));
      const int distanceSymbol = Decode(distanceCode);
      if (distanceSymbol < 0 || distanceSymbol >= 30) return false;
      const size_t distance =
          kDistanceBase[distanceSymbol] + static_cast<size_t>(Bits(kDistanceExtra[distanceSymbol]));
      if (FDamaged || distance > FOut.size()) return false;
      // Copies one byte at a time, so a distance shorter than the length repeats bytes already
      // copied. Distance 1 with length 4 after "a" adds "aaaa". A distance can reach any byte
      // already in out, including bytes from earlier blocks.
      for (size_t i = 0; i < length; ++i) {
        if (!Put(FOut[FOut.size() - distance])) return false;
      }
    }
  }

  // The fixed code of RFC 1951: literal/length lengths 8, 9, 7 and 8 by symbol range, and every
  // distance 5 bits.
  bool FixedBlock() {
    std::array<uint16_t, 288> lengths{};
    for (int i = 0; i < 288; ++i)
      lengths[static_cast<size_t>(i)] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    THuffman lengthCode, distanceCode;
    // Build cannot fail for these tables. The literal/length lengths fill the code space exactly,
    // and 30 five-bit distance codes fill 30 of its 32 places.
    Build(lengthCode, lengths.data(), 288);
    std::array<uint16_t, 30> distances;
    distances.fill(5);
    Build(distanceCode, distances.data(), 30);
    return Codes(lengthCode, distanceCode);
  }

  // A dynamic block first sends the lengths for a small code, then uses that code to send the
  // literal/length and distance code lengths.
  bool DynamicBlock() {
    static constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                           11, 4,  12, 3, 13, 2, 14, 1, 15};
    // 257 to 288 literal/length codes and 1 to 32 distance codes can be coded. Only up to 286 and
    // 30 are accepted.
    const int lengthCount = Bits(5) + 257;
    const int distanceCount = Bits(5) + 1;
    const int codeCount = Bits(4) + 4;
    if (FDamaged || lengthCount > 286 || distanceCount > 30) return false;
    std::array<uint16_t, 320> lengths{};
    // The code-length lengths come in kOrder's order, 3 bits each. Slots not sent stay 0. They
    // briefly occupy the first 19 entries of lengths.
    for (int i = 0; i < codeCount; ++i) lengths[kOrder[i]] = static_cast<uint16_t>(Bits(3));
    THuffman codeLengths;
    // codeLengths keeps its own counts and symbols, so the loop below may overwrite the first 19
    // entries of lengths. It always overwrites all of them, since at least 258 entries are read.
    if (!Build(codeLengths, lengths.data(), 19)) return false;
    int index = 0;
    // Both length lists are read as one run, so a repeat may cross from the literal/length lengths
    // into the distance lengths.
    while (index < lengthCount + distanceCount) {
      const int symbol = Decode(codeLengths);
      if (symbol < 0) return false;
      if (symbol < 16) {
        lengths[static_cast<size_t>(index++)] = static_cast<uint16_t>(symbol);
        continue;
      }
      uint16_t repeated = 0;
      int times = 0;
      // 16 repeats the previous length 3 to 6 times. 17 writes 3 to 10 zeros, and 18 writes 11 to
      // 138 zeros. A 16 with no previous length is refused.
      if (symbol == 16) {
        if (index == 0) return false;
        repeated = lengths[static_cast<size_t>(index - 1)];
        times = 3 + Bits(2);
      } else if (symbol == 17) {
        times = 3 + Bits(3);
      } else {
        times = 11 + Bits(7);
      }
      // A repeat may not run past the number of lengths the header announced.
      if (FDamaged || index + times > lengthCount + distanceCount) return false;
      while (times-- > 0) lengths[static_cast<size_t>(index++)] = repeated;
    }
    // Without a code for symbol 256 the block could never end.
    if (lengths[256] == 0) return false;  // no end of block
    THuffman lengthCode, distanceCode;
    if (!Build(lengthCode, lengths.data(), lengthCount)) return false;
    // The distance lengths start right after the lengthCount literal/length lengths in the same
    // array.
    if (!Build(distanceCode, lengths.data() + lengthCount, distanceCount)) return false;
    return Codes(lengthCode, distanceCode);
  }

  // The compressed input. It is only read, never copied.
  std::span<const uint8_t> FIn;
  // The caller's output, which back references also read from.
  std::vector<uint8_t>& FOut;
  // The largest size FOut may reach.
  size_t FLimit;
  // Index of the next unread input byte.
  size_t FPos = 0;
  // Bits from the last input byte that are not yet handed out, lowest first.
  uint32_t FBitBuffer = 0;
  // Number of valid bits in FBitBuffer.
  int FBitCount = 0;
  // Set once the input ran out. After that, Run, Codes and DynamicBlock fail.
  bool FDamaged = false;
};

// PNG stores its integers most significant byte first. For example, 00 00 01 00 gives 256.
uint32_t BigEndian(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Predicts from the left (a), upper (b) and upper-left (c) bytes by picking the one nearest to a +
// b - c. Ties prefer a, then b. For example, a=10, b=20, c=15 give p=15 and distances 5, 5 and 0,
// so 15 is returned.
uint8_t Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
  return static_cast<uint8_t>(pb <= pc ? b : c);
}

}  // namespace

// Walks the chunks, collects IHDR and the IDAT data, inflates the zlib stream, undoes the row
// filters and converts to premultiplied BGRA. image is written only on success, after every check
// has passed.
win::HRESULT SimDecodePng(std::span<const uint8_t> bytes, TDecodedImage& image) {
  static constexpr uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // A PNG starts with an 8-byte signature. Anything else is reported as an unknown format rather
  // than a damaged image.
  if (bytes.size() < 8 || std::memcmp(bytes.data(), kSignature, 8) != 0) return kUnknownImageFormat;
  size_t pos = 8;
  uint32_t width = 0, height = 0;
  int channels = 0;
  bool header = false;
  std::vector<uint8_t> packed;
  for (;;) {
    // Each chunk has 12 bytes around its data: length, type and the 4-byte CRC at the end. The
    // loop ends only at IEND, or with kBadImage when the input runs out first.
    if (pos + 12 > bytes.size()) return kBadImage;
    const uint32_t length = BigEndian(&bytes[pos]);
    const uint8_t* type = &bytes[pos + 4];
    // Compared against what remains after the 12 bytes, so the check cannot overflow. pos + 12 is
    // already known to fit.
    if (length > bytes.size() - pos - 12) return kBadImage;
    const uint8_t* data = &bytes[pos + 8];
    // Steps over the data and the CRC. Chunks other than IHDR, IDAT and IEND are skipped this way.
    pos += 12 + length;
    if (std::memcmp(type, "IHDR", 4) == 0) {
      if (length != 13) return kBadImage;
      width = BigEndian(data);
      height = BigEndian(data + 4);
      const uint8_t depth = data[8], colour = data[9];
      const uint8_t interlace = data[12];
      // Colour type 0 is grey, 2 is RGB, 4 is grey with alpha and 6 is RGBA. Palette images (3)
      // get 0 channels and are refused.
      channels = colour == 0 ? 1 : colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 0;
      if (depth != 8 || channels == 0 || data[10] != 0 || data[11] != 0 || interlace != 0) {
        return kBadImage;
      }
      // The pixel cap is checked before anything is allocated. rawSize and the pixel buffer are
      // both derived from width and height.
      if (width == 0 || height == 0 || uint64_t{width} * height > kMaxPixels) return kBadImage;
      header = true;
    } else if (std::memcmp(type, "IDAT", 4) == 0) {
      if (!header) return kBadImage;
      // The zlib stream may be split over several IDAT chunks, so their data is joined before
      // inflating.
      packed.insert(packed.end(), data, data + length);
    } else if (std::memcmp(type, "IEND", 4) == 0) {
      break;
    }
  }
  // Both the IHDR chunk and at least 6 bytes of zlib data are required.
  if (!header || packed.size() < 6) return kBadImage;
  // The zlib wrapper: deflate with a window of at most 32 KB, no preset dictionary.
  if ((packed[0] & 0x0F) != 8 || ((packed[0] << 8) | packed[1]) % 31 != 0 || (packed[1] & 0x20)) {
    return kBadImage;
  }
  // Each row inflates to one filter byte followed by stride bytes. For example, 3 RGB pixels make
  // rows of 1 + 9 bytes.
  const size_t stride = static_cast<size_t>(width) * static_cast<size_t>(channels);
  const size_t rawSize = (stride + 1) * height;
  std::vector<uint8_t> raw;
  raw.reserve(rawSize);
  // subspan(2) skips the two zlib header bytes. The limit makes a stream with more data than the
  // header allows fail inside TInflate.
  TInflate inflate(std::span<const uint8_t>(packed).subspan(2), raw, rawSize);
  // A stream that ends short of rawSize is refused as well, so every row below has its filter byte
  // and its stride bytes.
  if (!inflate.Run() || raw.size() != rawSize) return kBadImage;

  // Undo the row filters in place.
  for (uint32_t y = 0; y < height; ++y) {
    // Rows are undone top to bottom, in place. The row above is already reconstructed by the time
    // it is used as b and c.
    uint8_t* row = &raw[y * (stride + 1)];
    const uint8_t filter = row[0];
    uint8_t* cur = row + 1;
    // The first row has no row above, so b and c count as 0 there.
    const uint8_t* prior = y == 0 ? nullptr : cur - (stride + 1);
    for (size_t i = 0; i < stride; ++i) {
      // a and c look one whole pixel back, channels bytes. They are 0 for the first pixel of a
      // row.
      const int a = i >= static_cast<size_t>(channels) ? cur[i - channels] : 0;
      const int b = prior != nullptr ? prior[i] : 0;
      const int c =
          prior != nullptr && i >= static_cast<size_t>(channels) ? prior[i - channels] : 0;
      switch (filter) {
        case 0:
          break;
        case 1:
          cur[i] = static_cast<uint8_t>(cur[i] + a);
          break;
        case 2:
          cur[i] = static_cast<uint8_t>(cur[i] + b);
          break;
        case 3:
          // The average filter uses the floor of (a + b) / 2, computed in int so the sum of two
          // bytes cannot wrap.
          cur[i] = static_cast<uint8_t>(cur[i] + ((a + b) >> 1));
          break;
        case 4:
          // All filter additions wrap modulo 256 through the uint8_t cast.
          cur[i] = static_cast<uint8_t>(cur[i] + Paeth(a, b, c));
          break;
        default:
          return kBadImage;
      }
    }
  }

  image.Width = static_cast<int>(width);
  image.Height = static_cast<int>(height);
  // 4 bytes per pixel, in B, G, R, A order, with no padding between rows.
  image.Pixels.assign(static_cast<size_t>(width) * height * 4, 0);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* src = &raw[y * (stride + 1) + 1];
    uint8_t* dst = &image.Pixels[static_cast<size_t>(y) * width * 4];
    // Grey images copy their single value into R, G and B. Images without alpha get 255, which
    // leaves the colours unchanged.
    for (uint32_t x = 0; x < width; ++x, src += channels, dst += 4) {
      const uint8_t r = src[0];
      const uint8_t g = channels >= 3 ? src[1] : src[0];
      const uint8_t b = channels >= 3 ? src[2] : src[0];
      const uint8_t alpha = channels == 4 ? src[3] : channels == 2 ? src[1] : 255;
      // Premultiplies with rounding to nearest. For example, 200 at alpha 128 gives (25600 + 127)
      // / 255 = 100, and at alpha 255 the value stays as it was.
      dst[0] = static_cast<uint8_t>((b * alpha + 127) / 255);
      dst[1] = static_cast<uint8_t>((g * alpha + 127) / 255);
      dst[2] = static_cast<uint8_t>((r * alpha + 127) / 255);
      dst[3] = alpha;
    }
  }
  return win::S_OK;
}
