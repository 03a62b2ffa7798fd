#include "alpaca/favicon.h"

#include <cstdint>

namespace {

constexpr int kSide = 32;
// Samples per pixel along each axis, for smooth edges at this small size.
constexpr int kSubsamples = 4;
constexpr int kIconDirBytes = 6 + 16;
constexpr int kInfoHeaderBytes = 40;

struct Rgba {
  double r, g, b, a;
};

bool InCircle(double x, double y, double cx, double cy, double radius) {
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
}

// The colour at a point of the 32x32 square, y downwards.
Rgba Paint(double x, double y) {
  const Rgba sky{0x1d, 0x2b, 0x45, 1};
  const Rgba moon{0xf2, 0xe6, 0xa0, 1};
  const Rgba clear{0, 0, 0, 0};
  if (!InCircle(x, y, 16, 16, 15.5)) return clear;
  if (InCircle(x, y, 14.5, 16.5, 10) && !InCircle(x, y, 19.5, 12.5, 8.5)) return moon;
  return sky;
}

void Put16(std::string* out, uint32_t v) {
  out->push_back(static_cast<char>(v & 0xff));
  out->push_back(static_cast<char>((v >> 8) & 0xff));
}

void Put32(std::string* out, uint32_t v) {
  Put16(out, v & 0xffff);
  Put16(out, v >> 16);
}

std::string Draw() {
  const uint32_t pixelBytes = kSide * kSide * 4;
  const uint32_t maskBytes = kSide * (kSide / 8);  // 32 bits a row: already 4-byte aligned
  const uint32_t imageBytes = kInfoHeaderBytes + pixelBytes + maskBytes;
  std::string out;
  // Icon directory with its one entry.
  Put16(&out, 0);
  Put16(&out, 1);  // an icon, not a cursor
  Put16(&out, 1);
  out.push_back(static_cast<char>(kSide));
  out.push_back(static_cast<char>(kSide));
  out.push_back(0);  // no palette
  out.push_back(0);
  Put16(&out, 1);   // planes
  Put16(&out, 32);  // bits per pixel
  Put32(&out, imageBytes);
  Put32(&out, kIconDirBytes);
  // The image: a bitmap info header whose height counts colours and mask.
  Put32(&out, kInfoHeaderBytes);
  Put32(&out, kSide);
  Put32(&out, 2 * kSide);
  Put16(&out, 1);
  Put16(&out, 32);
  Put32(&out, 0);  // uncompressed
  Put32(&out, pixelBytes + maskBytes);
  for (int i = 0; i < 4; ++i) Put32(&out, 0);
  std::string mask;
  for (int row = kSide - 1; row >= 0; --row) {  // bottom row first
    uint32_t maskBits = 0;
    for (int col = 0; col < kSide; ++col) {
      Rgba sum{0, 0, 0, 0};
      for (int sy = 0; sy < kSubsamples; ++sy) {
        for (int sx = 0; sx < kSubsamples; ++sx) {
          Rgba c = Paint(col + (sx + 0.5) / kSubsamples, row + (sy + 0.5) / kSubsamples);
          sum.r += c.r * c.a;
          sum.g += c.g * c.a;
          sum.b += c.b * c.a;
          sum.a += c.a;
        }
      }
      const double n = kSubsamples * kSubsamples;
      const double a = sum.a / n;
      auto channel = [&](double v) {
        return static_cast<char>(a > 0 ? static_cast<int>(v / sum.a + 0.5) : 0);
      };
      out.push_back(channel(sum.b));
      out.push_back(channel(sum.g));
      out.push_back(channel(sum.r));
      out.push_back(static_cast<char>(static_cast<int>(a * 255 + 0.5)));
      if (a == 0) maskBits |= 0x80000000u >> col;
    }
    // Mask rows are big-endian bit order: the leftmost pixel is the top bit.
    for (int i = 3; i >= 0; --i) mask.push_back(static_cast<char>((maskBits >> (8 * i)) & 0xff));
  }
  return out + mask;
}

}  // namespace

const std::string& FaviconIco() {
  static const std::string kIcon = Draw();
  return kIcon;
}
