// The page-like capture the image output benchmarks share: 1280 x 8000 pixels of text, flat
// colours and photographs, with the means to compare it and to pass it through files.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "image/imbitmap.h"

namespace bench_page {

// The layout in MakePage is drawn in these coordinates: sidebar from x 1000, text up to x 960,
// photographs at x 40 to 939.
constexpr int kWidth = 1280;
constexpr int kHeight = 8000;

// rgb holds width * height * 3 bytes, row after row with no padding; Psnr, WritePpm and ToBitmap
// index it that way.
struct TRaster {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // red, green, blue, top-down
};

// Mixes the bits so that neighbouring inputs give unrelated outputs, with no state, so every run
// builds the same page.
inline uint32_t Hash(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352d;
  x ^= x >> 15;
  x *= 0x846ca68b;
  return x ^ (x >> 16);
}

// Moves each channel of p toward c by coverage / 255: 255 replaces it, 0 leaves it. For p 255, c
// 20 and coverage 128: 255 + (-235 * 128) / 255 = 255 - 117 = 138.
inline void Blend(uint8_t* p, const uint8_t c[3], int coverage) {
  for (int k = 0; k < 3; ++k) p[k] = static_cast<uint8_t>(p[k] + (c[k] - p[k]) * coverage / 255);
}

// A page as a browser renders it: white body, a coloured banner, a grey sidebar, lines of
// anti-aliased text in black and link blue, flat buttons, and two photographs.
inline TRaster MakePage() {
  // Starts all white, which is the page body.
  TRaster page{kWidth, kHeight, std::vector<uint8_t>(size_t{kWidth} * kHeight * 3, 255)};
  auto at = [&](int x, int y) {
    return &page.rgb[(size_t{static_cast<size_t>(y)} * kWidth + x) * 3];
  };
  auto fill = [&](int x0, int y0, int x1, int y1, uint8_t r, uint8_t g, uint8_t b) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        uint8_t* p = at(x, y);
        p[0] = r;
        p[1] = g;
        p[2] = b;
      }
  };
  fill(0, 0, kWidth, 110, 32, 72, 140);
  fill(1000, 110, kWidth, kHeight, 242, 242, 246);
  const uint8_t black[3] = {20, 20, 20};
  const uint8_t link[3] = {0, 0, 238};
  const uint8_t white[3] = {255, 255, 255};
  // Text lines every 22 pixels from y 140; a line's strokes reach top + 15 and a button reaches
  // top + 17, so each stays inside the page.
  for (int line = 0; line * 22 + 140 < kHeight - 20; ++line) {
    const int top = line * 22 + 140;
    // Leaves room for the photographs (y 1520 to 1939 and 4220 to 4739); a line's strokes start 3
    // rows below its top.
    if ((top > 1500 && top < 1960) || (top > 4200 && top < 4760)) continue;
    // Every seventh line is indented and every fifth one ends at x 600, as paragraphs begin and
    // end.
    int x = line % 7 == 0 ? 60 : 40;
    const int right = line % 5 == 4 ? 600 : 960;
    while (x < right) {
      // One hash per glyph picks its width (4 to 10), its ink (about one glyph in 11 is link blue)
      // and the gap after it.
      const uint32_t h = Hash(static_cast<uint32_t>(line * 4099 + x));
      const int glyph = 4 + static_cast<int>(h % 7);
      const uint8_t* ink = (h >> 8) % 11 == 0 ? link : black;
      // A glyph: a few strokes with soft edges (anti-aliasing leaves partial coverage).
      for (int y = top + 3; y < top + 16; ++y) {
        for (int gx = 0; gx < glyph && x + gx < right; ++gx) {
          uint32_t bit = Hash(h + static_cast<uint32_t>((y - top) * 16 + gx));
          // About a quarter of the cells are full ink, a quarter take the hash's top byte as
          // partial coverage, and the rest stay blank.
          int coverage = (bit & 3) == 0 ? 255 : (bit & 3) == 1 ? static_cast<int>(bit >> 24) : 0;
          if (coverage > 0) Blend(at(x + gx, y), ink, coverage);
        }
      }
      // One blank column after each glyph, plus 5 more for a word gap when (h >> 16) % 5 is 0.
      x += glyph + 1 + ((h >> 16) % 5 == 0 ? 5 : 0);
    }
    // Buttons are 230 by 18 pixels, with a row of near-white dots every 8 pixels across their
    // middle.
    if (line % 40 == 10) {
      fill(1020, top, 1250, top + 18, 220, 90, 40);  // a button in the sidebar
      for (int bx = 1030; bx < 1200; bx += 8) Blend(at(bx, top + 8), white, 200);
    }
  }
  // Photographs: smooth shading with texture and noise.
  for (int photo = 0; photo < 2; ++photo) {
    const int y0 = photo == 0 ? 1520 : 4220;
    const int h = photo == 0 ? 420 : 520;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < 900; ++x) {
        uint8_t* p = at(40 + x, y0 + y);
        // sky runs from 0 at the top to just under 1 at the bottom, so red rises and blue falls
        // down the photograph; wave adds up to 40 either way, and noise is -8 to 8.
        double sky = static_cast<double>(y) / h;
        double wave = std::sin(x * 0.021 + photo) * std::cos(y * 0.017) * 40;
        int noise = static_cast<int>(Hash(static_cast<uint32_t>(x * 7919 + y * 104729)) % 17) - 8;
        auto clamp = [](double v) {
          return static_cast<uint8_t>(std::max(0.0, std::min(255.0, v)));
        };
        p[0] = clamp(90 + 120 * sky + wave + noise);
        p[1] = clamp(140 + 60 * std::sin(sky * 3 + x * 0.004) + noise);
        p[2] = clamp(200 - 150 * sky - wave * 0.5 + noise);
      }
    }
  }
  return page;
}

// Built on the first call only (a function-local static); every benchmark then reads the same
// raster.
inline const TRaster& Page() {
  static const TRaster page = MakePage();
  return page;
}

// Rasters of different sizes, as when ReadPpm returned an empty one, score 0, and identical ones
// score 99. An mse of 65.025 gives 10 * log10(1000) = 30 dB.
inline double Psnr(const TRaster& a, const TRaster& b) {
  if (a.rgb.size() != b.rgb.size()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.rgb.size(); ++i) {
    double d = static_cast<double>(a.rgb[i]) - b.rgb[i];
    sum += d * d;
  }
  double mse = sum / static_cast<double>(a.rgb.size());
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The bitmap row stores blue, green, red, so the red and blue bytes change places on the copy.
inline std::unique_ptr<TImBitmap> ToBitmap(const TRaster& r) {
  auto image = std::make_unique<TImBitmap>();
  image->AllocateBuffer(r.width, r.height, imRGB24);
  for (int y = 0; y < r.height; ++y) {
    uint8_t* row = image->RowData(y);
    const uint8_t* src = &r.rgb[size_t{static_cast<size_t>(y)} * r.width * 3];
    for (int x = 0; x < r.width; ++x) {
      row[x * 3] = src[x * 3 + 2];
      row[x * 3 + 1] = src[x * 3 + 1];
      row[x * 3 + 2] = src[x * 3];
    }
  }
  return image;
}

// Binary P6 header, then the raw bytes; false when the file could not be opened or written.
inline bool WritePpm(const std::string& path, const TRaster& r) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << r.width << " " << r.height << "\n255\n";
  out.write(reinterpret_cast<const char*>(r.rgb.data()),
            static_cast<std::streamsize>(r.rgb.size()));
  return static_cast<bool>(out);
}

// Accepts only P6 with maxval 255; anything else returns an empty raster. get() skips the single
// whitespace byte between the header and the pixel data.
inline TRaster ReadPpm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  TRaster r;
  int maxval = 0;
  in >> magic >> r.width >> r.height >> maxval;
  in.get();
  if (magic != "P6" || maxval != 255) return {};
  r.rgb.resize(size_t{static_cast<size_t>(r.width)} * r.height * 3);
  in.read(reinterpret_cast<char*>(r.rgb.data()), static_cast<std::streamsize>(r.rgb.size()));
  return r;
}

}  // namespace bench_page
