// vardeno-splash: draws the installer's splash picture (501 x 337 pixels) and writes it as a PNG.
//   vardeno-splash OUTPUT.png
// The picture is ours and made at build time: a night-blue field, a shield with a keyhole, the
// product's name and a line saying what is happening. Shapes are drawn with 4 x 4 supersampling
// so that their edges are smooth.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kWidth = 501;
constexpr int kHeight = 337;

struct TColor {
  double R, G, B;
};

TColor Mix(TColor a, TColor b, double t) {
  return {a.R + (b.R - a.R) * t, a.G + (b.G - a.G) * t, a.B + (b.B - a.B) * t};
}

class TCanvas {
 public:
  TCanvas() : FPixels(static_cast<size_t>(kWidth) * kHeight) {}

  TColor& At(int x, int y) { return FPixels[static_cast<size_t>(y) * kWidth + x]; }

  // Covers the pixels inside the shape by the fraction of their 16 samples that fall inside.
  template <class TInside>
  void Fill(TColor color, double opacity, TInside inside) {
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        int hits = 0;
        for (int sy = 0; sy < 4; ++sy) {
          for (int sx = 0; sx < 4; ++sx) {
            if (inside(x + (sx + 0.5) / 4.0, y + (sy + 0.5) / 4.0)) ++hits;
          }
        }
        if (hits > 0) At(x, y) = Mix(At(x, y), color, opacity * hits / 16.0);
      }
    }
  }

  std::vector<uint8_t> Rgb() const {
    std::vector<uint8_t> bytes;
    bytes.reserve(FPixels.size() * 3);
    for (const TColor& c : FPixels) {
      for (double v : {c.R, c.G, c.B}) {
        bytes.push_back(static_cast<uint8_t>(std::clamp(std::lround(v * 255.0), 0L, 255L)));
      }
    }
    return bytes;
  }

 private:
  std::vector<TColor> FPixels;
};

// Capital letters of 5 x 7 dots, row by row, the top row first, bit 4 the leftmost dot.
struct TGlyph {
  char Letter;
  std::array<uint8_t, 7> Rows;
};
constexpr TGlyph kGlyphs[] = {
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'N', {0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {' ', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
};

const TGlyph* GlyphOf(char letter) {
  for (const TGlyph& glyph : kGlyphs) {
    if (glyph.Letter == letter) return &glyph;
  }
  return nullptr;
}

// Writes text with square dots of the given size, letters one dot apart.
void Text(TCanvas& canvas, std::string_view text, double left, double top, double dot, TColor color,
          double opacity) {
  const double advance = dot * 6;
  canvas.Fill(color, opacity, [&](double x, double y) {
    if (y < top || y >= top + dot * 7 || x < left) return false;
    const int index = static_cast<int>((x - left) / advance);
    if (index >= static_cast<int>(text.size())) return false;
    const TGlyph* glyph = GlyphOf(text[static_cast<size_t>(index)]);
    if (glyph == nullptr) return false;
    const double cx = x - left - index * advance;
    const int column = static_cast<int>(cx / dot);
    const int row = static_cast<int>((y - top) / dot);
    if (column > 4) return false;
    return (glyph->Rows[static_cast<size_t>(row)] & (0x10 >> column)) != 0;
  });
}

double TextWidth(std::string_view text, double dot) { return (text.size() * 6 - 1) * dot; }

// The shield: straight top with rounded shoulders, sides that curve into a point.
bool InShield(double x, double y, double cx, double top, double width, double height) {
  const double half = width / 2;
  const double dx = std::abs(x - cx);
  const double t = (y - top) / height;
  if (t < 0 || t > 1) return false;
  // Half-width along the height: full down to 45 %, then an arc closing to the point.
  double edge = half;
  if (t > 0.45) {
    const double u = (t - 0.45) / 0.55;
    edge = half * std::sqrt(std::max(0.0, 1 - u * u));
  }
  // A shallow dip in the middle of the top edge.
  const double dip = 0.05 * height * (1 - (dx / half) * (dx / half));
  if (y - top < dip * 0.4) return false;
  return dx <= edge;
}

void Draw(TCanvas& canvas) {
  const TColor top{0.035, 0.090, 0.200};
  const TColor bottom{0.040, 0.250, 0.310};
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // A diagonal gradient with a soft light behind the shield.
      const double t = (0.75 * y / kHeight) + (0.25 * x / kWidth);
      TColor c = Mix(top, bottom, t);
      const double lx = (x - 120.0) / 190.0;
      const double ly = (y - 150.0) / 190.0;
      const double glow = std::max(0.0, 1 - std::sqrt(lx * lx + ly * ly));
      c = Mix(c, TColor{0.20, 0.55, 0.70}, 0.35 * glow * glow);
      canvas.At(x, y) = c;
    }
  }

  const double cx = 120, shieldTop = 62, shieldWidth = 150, shieldHeight = 190;
  // Its rim, its face and a lighter half.
  canvas.Fill(TColor{0.80, 0.92, 0.96}, 1.0, [&](double x, double y) {
    return InShield(x, y, cx, shieldTop, shieldWidth, shieldHeight);
  });
  canvas.Fill(TColor{0.07, 0.36, 0.50}, 1.0, [&](double x, double y) {
    return InShield(x, y, cx, shieldTop + 8, shieldWidth - 18, shieldHeight - 18);
  });
  canvas.Fill(TColor{0.13, 0.52, 0.66}, 1.0, [&](double x, double y) {
    return x < cx && InShield(x, y, cx, shieldTop + 8, shieldWidth - 18, shieldHeight - 18);
  });
  // The keyhole: a round head and a tapering foot.
  canvas.Fill(TColor{0.93, 0.97, 0.98}, 1.0, [&](double x, double y) {
    const double hx = x - cx, hy = y - 135;
    if (hx * hx + hy * hy <= 19.0 * 19.0) return true;
    const double t = (y - 140) / 50.0;
    return t >= 0 && t <= 1 && std::abs(hx) <= 8 + 5 * t;
  });

  // The name, the product's kind and what happens now.
  const TColor white{0.96, 0.98, 1.0};
  const double nameDot = 6;
  Text(canvas, "VARDENO", 230, 112, nameDot, TColor{0, 0, 0}, 0.35);  // its shadow
  Text(canvas, "VARDENO", 228, 110, nameDot, white, 1.0);
  const double nameWidth = TextWidth("VARDENO", nameDot);
  canvas.Fill(TColor{0.40, 0.80, 0.90}, 1.0, [&](double x, double y) {
    return y >= 163 && y < 166 && x >= 228 && x < 228 + nameWidth;
  });
  Text(canvas, "FILE PROTECTION", 229, 178, 2.4, TColor{0.72, 0.88, 0.94}, 1.0);
  Text(canvas, "INSTALLING...", 228, 296, 2, TColor{0.80, 0.90, 0.95}, 0.9);
  // A progress rail under it.
  canvas.Fill(TColor{1, 1, 1}, 0.25,
              [](double x, double y) { return y >= 286 && y < 288 && x >= 228 && x < 470; });
  canvas.Fill(TColor{0.40, 0.80, 0.90}, 1.0,
              [](double x, double y) { return y >= 285 && y < 289 && x >= 228 && x < 330; });
}

void PutBigEndian(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

void Chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  PutBigEndian(out, static_cast<uint32_t>(data.size()));
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  const uLong crc = crc32(0, out.data() + start, static_cast<uInt>(out.size() - start));
  PutBigEndian(out, static_cast<uint32_t>(crc));
}

// An 8-bit RGB PNG, each row with the Sub filter, compressed with zlib at its best level.
std::vector<uint8_t> Png(const std::vector<uint8_t>& rgb) {
  std::vector<uint8_t> rows;
  const size_t stride = kWidth * 3;
  for (int y = 0; y < kHeight; ++y) {
    const uint8_t* row = rgb.data() + y * stride;
    rows.push_back(1);
    for (size_t i = 0; i < stride; ++i) {
      rows.push_back(static_cast<uint8_t>(row[i] - (i >= 3 ? row[i - 3] : 0)));
    }
  }
  uLongf packedSize = compressBound(static_cast<uLong>(rows.size()));
  std::vector<uint8_t> packed(packedSize);
  if (compress2(packed.data(), &packedSize, rows.data(), static_cast<uLong>(rows.size()), 9) !=
      Z_OK) {
    return {};
  }
  packed.resize(packedSize);

  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  PutBigEndian(header, kWidth);
  PutBigEndian(header, kHeight);
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, adaptive, no interlace
  Chunk(png, "IHDR", header);
  Chunk(png, "IDAT", packed);
  Chunk(png, "IEND", {});
  return png;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vardeno-splash OUTPUT.png\n");
    return 2;
  }
  TCanvas canvas;
  Draw(canvas);
  const std::vector<uint8_t> png = Png(canvas.Rgb());
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  out.close();
  if (png.empty() || !out) {
    std::fprintf(stderr, "vardeno-splash: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
