#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <sstream>
#include <vector>

#include "imageio/gif/gif_lzw.h"
#include "support/gif_test_support.h"

namespace {

std::vector<uint8_t> Encode(const std::vector<uint8_t>& indices, int width, int height, int bits,
                            bool interlaced = false) {
  std::ostringstream out;
  GifLzwEncode(out, height, width, interlaced, indices.data(), bits);
  std::string s = out.str();
  return std::vector<uint8_t>(s.begin(), s.end());
}

// Indices whose neighbours seldom repeat as a pair, so most codes are single literals.
std::vector<uint8_t> Noise(size_t count, int bits, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(count);
  for (auto& x : v) x = static_cast<uint8_t>(rng() & ((1u << bits) - 1));
  return v;
}

giftest::TDecoded DecodeOk(const std::vector<uint8_t>& data) {
  giftest::TDecoded d = giftest::DecodeImageData(data);
  EXPECT_EQ(d.error, "");
  EXPECT_EQ(d.bytesUsed, data.size()) << "encoder wrote bytes after the block terminator";
  return d;
}

TEST(GifLzwEncoder, SinglePixelGoldenBytes) {
  // ClearCode 256, the index 0x2A, EOFCode 257, nine bits each, least significant bit first.
  EXPECT_EQ(Encode({0x2A}, 1, 1, 8),
            (std::vector<uint8_t>{0x08, 0x04, 0x00, 0x55, 0x04, 0x04, 0x00}));
}

TEST(GifLzwEncoder, OneBitDataUsesCodeSizeTwoWithThreeBitCodes) {
  // ClearCode 4, index 1, EOFCode 5 at three bits: 100 001 101 -> 0x4C 0x01.
  EXPECT_EQ(Encode({1}, 1, 1, 1), (std::vector<uint8_t>{0x02, 0x02, 0x4C, 0x01, 0x00}));
  std::vector<uint8_t> pixels = Noise(4000, 1, 7);
  giftest::TDecoded d = DecodeOk(Encode(pixels, 80, 50, 1));
  EXPECT_EQ(d.indices, pixels);
  ASSERT_GE(d.codes.size(), 2u);
  EXPECT_EQ(d.codes[0].width, 3);
  EXPECT_EQ(d.codes[1].width, 3);
}

TEST(GifLzwEncoder, CodeWidthGrowsAfterTableOutgrowsNineBits) {
  // Steps 1, 3 and 5 through the byte values: no pair of neighbours repeats.
  std::vector<uint8_t> pixels;
  for (int step : {1, 3, 5})
    for (int k = 0; k < 256; ++k) pixels.push_back(static_cast<uint8_t>(k * step));
  giftest::TDecoded d = DecodeOk(Encode(pixels, 768, 1, 8));
  EXPECT_EQ(d.indices, pixels);
  ASSERT_GT(d.codes.size(), 300u);
  // Every code is a literal, so code k (after ClearCode) adds entry 257 + k and the table
  // passes 511 after code 255 went out.
  for (int k = 1; k <= 256; ++k) ASSERT_LT(d.codes[k].value, 256) << k;
  EXPECT_EQ(d.codes[0].value, 256);
  for (int k = 0; k <= 255; ++k) EXPECT_EQ(d.codes[k].width, 9) << k;
  EXPECT_EQ(d.codes[256].width, 10);
}

TEST(GifLzwEncoder, FullTableIsClearedAtTwelveBitsAndRestartsAtNine) {
  std::vector<uint8_t> pixels = Noise(20000, 8, 2);
  giftest::TDecoded d = DecodeOk(Encode(pixels, 200, 100, 8));
  EXPECT_EQ(d.indices, pixels);
  std::vector<size_t> clears;
  for (size_t k = 0; k < d.codes.size(); ++k)
    if (d.codes[k].value == 256) clears.push_back(k);
  ASSERT_GE(clears.size(), 3u);
  EXPECT_EQ(clears[0], 0u);
  // 3838 entries (258..4095) fill the table; the code that finds it full is number 3839.
  EXPECT_EQ(clears[1], 3840u);
  EXPECT_EQ(clears[2] - clears[1], 3840u);
  for (size_t k = 1; k < 3; ++k) {
    EXPECT_EQ(d.codes[clears[k]].width, 12);
    EXPECT_EQ(d.codes[clears[k] + 1].width, 9);
  }
}

TEST(GifLzwEncoder, SubBlocksCarry254BytesExceptTheLast) {
  std::vector<uint8_t> pixels = Noise(5000, 8, 3);
  giftest::TDecoded d = DecodeOk(Encode(pixels, 100, 50, 8));
  ASSERT_GT(d.subBlockLengths.size(), 3u);
  for (size_t i = 0; i + 1 < d.subBlockLengths.size(); ++i) EXPECT_EQ(d.subBlockLengths[i], 0xFE);
  EXPECT_GT(d.subBlockLengths.back(), 0);
  EXPECT_LE(d.subBlockLengths.back(), 0xFE);
}

TEST(GifLzwEncoder, RepetitiveDataRoundTripsAcrossManyResets) {
  // Long runs build long strings; a page-like mix also exercises the hash probing.
  std::vector<uint8_t> pixels(300 * 400);
  for (size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = static_cast<uint8_t>((i / 300) % 7 == 0 ? (i * 31 / 7) % 256 : (i / 97) % 5);
  giftest::TDecoded d = DecodeOk(Encode(pixels, 300, 400, 8));
  EXPECT_EQ(d.indices, pixels);
  std::vector<uint8_t> zeros(100000, 0);
  EXPECT_EQ(DecodeOk(Encode(zeros, 1000, 100, 8)).indices, zeros);
}

TEST(GifLzwEncoder, InterlacedImagesAreReadInPassOrder) {
  struct TCase {
    int height;
    std::vector<uint8_t> rows;
  };
  // Heights below five have empty passes; the encoder must skip them, not read past the end.
  const TCase cases[] = {
      {10, {0, 8, 4, 2, 6, 1, 3, 5, 7, 9}},
      {1, {0}},
      {2, {0, 1}},
      {3, {0, 2, 1}},
      {4, {0, 2, 1, 3}},
      {5, {0, 4, 2, 1, 3}},
  };
  for (const TCase& c : cases) {
    std::vector<uint8_t> pixels(c.height);
    std::iota(pixels.begin(), pixels.end(), 0);
    EXPECT_EQ(DecodeOk(Encode(pixels, 1, c.height, 8, true)).indices, c.rows) << c.height;
  }
  // Wider rows keep their pixels together.
  std::vector<uint8_t> pixels = Noise(37 * 23, 8, 4);
  std::vector<uint8_t> expected;
  for (int row : giftest::InterlacedRowOrder(23))
    expected.insert(expected.end(), pixels.begin() + row * 37, pixels.begin() + (row + 1) * 37);
  EXPECT_EQ(DecodeOk(Encode(pixels, 37, 23, 8, true)).indices, expected);
}

TEST(GifLzwEncoder, EmptyImageStillGivesWellFormedData) {
  giftest::TDecoded d = DecodeOk(Encode({}, 0, 0, 8));
  EXPECT_TRUE(d.indices.empty());
  ASSERT_EQ(d.codes.size(), 2u);
  EXPECT_EQ(d.codes[1].value, 257);
}

// The encoder's data inside a minimal GIF, decoded by the Debian tools.
TEST(GifLzwEncoder, IndependentDecodersReadTheData) {
  struct TCase {
    int width, height, bits;
    bool interlaced;
  };
  const TCase cases[] = {{1, 1, 8, false},
                         {311, 97, 8, false},
                         {64, 61, 8, true},
                         {50, 30, 1, false},
                         {40, 40, 4, true}};
  int n = 0;
  for (const TCase& c : cases) {
    std::vector<uint8_t> pixels = Noise(static_cast<size_t>(c.width) * c.height, c.bits, 10 + n);
    // Some runs so that long strings and probing occur too.
    for (size_t i = 0; i < pixels.size() / 3; ++i) pixels[i] = static_cast<uint8_t>(i / 500 % 2);
    std::vector<uint8_t> gif =
        giftest::WrapInGif(Encode(pixels, c.width, c.height, c.bits, c.interlaced), c.width,
                           c.height, c.bits, c.interlaced);
    std::string path = giftest::TempPath("lzw_" + std::to_string(n++) + ".gif");
    giftest::WriteFile(path, gif);
    const int entries = 1 << c.bits;
    for (auto decode : {giftest::DecodeWithGiflib, giftest::DecodeWithNetpbm}) {
      giftest::TRgbImage image = decode(path);
      ASSERT_EQ(image.width, c.width) << path;
      ASSERT_EQ(image.height, c.height) << path;
      size_t mismatches = 0;
      for (size_t i = 0; i < pixels.size(); ++i)
        if (image.rgb[i * 3] != pixels[i] * 255 / (entries - 1)) ++mismatches;
      EXPECT_EQ(mismatches, 0u) << path;
    }
  }
}

}  // namespace
