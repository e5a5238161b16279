/*
 * Tests of how TImBitmap changes pixel format with SetPixelFormat: the gray weights, the mean
 * threshold and ordered dither down to one bit, direct rules between layouts, palettes, float
 * gray, alpha, the palette-reducer hook, in-place conversion of a wrapped platform bitmap, and
 * CopyRectInto clipping. Small helpers write raw pixels (SetRgb, SetBit) and read them back (Bits,
 * PixelRGB), so each test builds bytes by hand and checks the converted bytes or colours. Two
 * statics of TImBitmap are shared between tests: FileBackingThreshold, which decides whether a
 * buffer lives in memory or in a temp file, and PaletteReducer, which one test sets and resets to
 * nullptr.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "image/imbitmap.h"
#include "support/image_test_support.h"

namespace {

using ConvertTest = ImageBufferTest;

// TImRGB stores blue first, so the arguments are reversed into it; e.g. FillWith(0x102030) reads
// back as Rgb(0x30, 0x20, 0x10), since a platform colour keeps red in its low byte.
TImRGB Rgb(int r, int g, int b) {
  return TImRGB{static_cast<uint8_t>(b), static_cast<uint8_t>(g), static_cast<uint8_t>(r)};
}

// Copies the struct's three bytes as they lie, so an imRGB24 row holds blue, green, red for each
// pixel at 3 * x.
void SetRgb(TImBitmap& b, int x, int y, TImRGB c) { std::memcpy(b.RowData(y) + 3 * x, &c, 3); }

// One-bit rows are most significant bit first: x = 9 is byte 1 with mask 0x80 >> 1 = 0x40. A set
// bit is white.
void SetBit(TImBitmap& b, int x, int y, bool white) {
  uint8_t* row = b.RowData(y);
  const auto mask = static_cast<uint8_t>(0x80 >> (x & 7));
  row[x >> 3] = white ? (row[x >> 3] | mask) : (row[x >> 3] & ~mask);
}

// Flattens the image row by row, calling a pixel white when its red reads 255; PixelRGB expands
// every format, so this works before and after a conversion.
std::vector<bool> Bits(TImBitmap& b) {
  std::vector<bool> bits;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) bits.push_back(b.PixelRGB(x, y).r == 255);
  return bits;
}

// A black-and-white image survives 24 bits and back with the mean threshold, even when one
// colour is a single pixel among thousands.
TEST_F(ConvertTest, BlackAndWhiteRoundTripThroughTwentyFourBits) {
  struct Case {
    const char* name;
    int width, height;
    bool (*white)(int x, int y);
  };
  const Case cases[] = {
      {"one white", 100, 100, [](int x, int y) { return x == 50 && y == 7; }},
      {"one black", 100, 100, [](int x, int y) { return !(x == 3 && y == 99); }},
      {"stripes", 37, 5, [](int x, int) { return x % 3 == 0; }},
      {"all black", 9, 4, [](int, int) { return false; }},
      {"all white", 9, 4, [](int, int) { return true; }},
  };
  // INT64_MAX keeps every buffer in memory and 0 puts each in a temp file, so each case runs under
  // both storages; the static stays at 0 after the loop.
  for (int64_t threshold : {INT64_MAX, int64_t{0}}) {
    TImBitmap::FileBackingThreshold = threshold;
    for (const Case& c : cases) {
      TImBitmap b;
      b.AllocateBuffer(c.width, c.height, imBW1);
      // Every bit starts black, so only the case's white pixels are set afterwards.
      b.FillWith(0);
      for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x)
          if (c.white(x, y)) SetBit(b, x, y, true);
      const std::vector<bool> before = Bits(b);
      b.SetPixelFormat(imRGB24);
      EXPECT_EQ(b.PixelFormat(), imRGB24);
      EXPECT_EQ(Bits(b), before) << c.name;
      // No mono conversion is chosen here, so the buffer's default applies, which this test
      // expects to be the mean threshold. In "one white" a single white pixel among 10000 still
      // lands above the near-black mean.
      b.SetPixelFormat(imBW1);
      EXPECT_EQ(b.PixelFormat(), imBW1);
      EXPECT_EQ(Bits(b), before) << c.name << (threshold ? " in memory" : " in a temp file");
    }
  }

  // Any one colour has no mean to split by: it keeps the side of mid-gray it is on.
  struct Uniform {
    TImRGB colour;
    bool white;
  };
  // Using the weights of GrayUsesTheIntegerWeights: red 255 is gray 21 * 255 / 100 = 53, below
  // mid-gray, so black; (200, 230, 90) is (4200 + 16330 + 720) / 100 = 212, so white; 127 and 128
  // straddle the middle.
  for (Uniform u : {Uniform{Rgb(255, 0, 0), false}, Uniform{Rgb(127, 127, 127), false},
                    Uniform{Rgb(128, 128, 128), true}, Uniform{Rgb(200, 230, 90), true}}) {
    TImBitmap b;
    b.AllocateBuffer(9, 4, imRGB24);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 9; ++x) SetRgb(b, x, y, u.colour);
    b.SetPixelFormat(imBW1);
    // 9 x 4 gives the 36 pixels.
    EXPECT_EQ(Bits(b), std::vector<bool>(36, u.white)) << int{u.colour.r};
  }
}

// Gray is (21 r + 71 g + 8 b) / 100 in integers: pure blue gives 2040 / 100 = 20, white gives 255,
// and (10, 200, 30) gives 14650 / 100 = 146.
TEST_F(ConvertTest, GrayUsesTheIntegerWeights) {
  TImBitmap b;
  b.AllocateBuffer(3, 1, imRGB24);
  SetRgb(b, 0, 0, Rgb(255, 255, 255));
  SetRgb(b, 1, 0, Rgb(0, 0, 255));
  SetRgb(b, 2, 0, Rgb(10, 200, 30));
  b.SetPixelFormat(imGray8);
  EXPECT_EQ(b.RowData(0)[0], 255);
  EXPECT_EQ(b.RowData(0)[1], 20);
  EXPECT_EQ(b.RowData(0)[2], (21 * 10 + 71 * 200 + 8 * 30) / 100);
}

// The dither compares gray div 4 with the matrix entry indexed [x][y], column first, and the
// matrix wraps every 8 columns; the pixel is white only when the value is strictly greater.
TEST_F(ConvertTest, OrderedDitherReadsTheMatrixColumnFirst) {
  TImBitmap b;
  b.AllocateBuffer(9, 9, imGray8);
  // 128 div 4 = 32 everywhere, so a pixel turns white only where the matrix entry is below 32.
  b.FillWith(128);
  b.RowData(1)[0] = 132;  // 33 > matrix[0][1] = 32
  b.RowData(0)[8] = 4;    // column 8 wraps to 0: 1 > 0
  // Mode 0 is the ordered dither these tests check.
  b.SetMonoConversion(0);
  b.SetPixelFormat(imBW1);
  EXPECT_EQ(b.PixelRGB(0, 0), Rgb(255, 255, 255));  // 32 > 0
  EXPECT_EQ(b.PixelRGB(1, 0), Rgb(0, 0, 0));        // 32 is not > 48
  EXPECT_EQ(b.PixelRGB(0, 1), Rgb(255, 255, 255));
  EXPECT_EQ(b.PixelRGB(2, 0), Rgb(255, 255, 255));  // 32 > 12
  EXPECT_EQ(b.PixelRGB(8, 0), Rgb(255, 255, 255));
}

// 24-bit images take their own road to one bit; the dither must agree with the gray road,
// pixel by pixel, at every gray level and every matrix position.
TEST_F(ConvertTest, TwentyFourBitsDitherAgreesWithItsGrayLevels) {
  // 27 columns by 40 rows give (x * 40 + y) % 256 every gray level from 0 to 255 and cover all 8 x
  // 8 matrix positions.
  TImBitmap color;
  color.AllocateBuffer(27, 40, imRGB24);  // 27: a partial last byte
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 27; ++x) {
      const int v = (x * 40 + y) % 256;
      // A colour among the grays: (0, 0, 255) has the gray level 20.
      SetRgb(color, x, y, (x + y) % 5 == 0 ? Rgb(0, 0, 255) : Rgb(v, v, v));
    }
  TImBitmap gray;
  // The copy is taken while still 24-bit, so both images start from the same pixels; one then goes
  // through gray first, the other straight to one bit.
  gray.CopyFrom(&color);
  gray.SetPixelFormat(imGray8);
  // Pixel (0, 0) is one of the blue pixels, since (0 + 0) % 5 == 0, and reads gray 20.
  ASSERT_EQ(gray.RowData(0)[0], 20);
  color.SetMonoConversion(0);
  gray.SetMonoConversion(0);
  color.SetPixelFormat(imBW1);
  gray.SetPixelFormat(imBW1);
  EXPECT_EQ(PixelBytes(color), PixelBytes(gray));
}

TEST_F(ConvertTest, DirectRulesBetweenTheFormats) {
  struct Case {
    TImPixelLayout from;
    std::vector<uint8_t> source;  // the first pixels of row 0
    TImPixelLayout to;
    std::vector<uint8_t> expected;
  };
  // imRGB48 stores red first, each channel as a little-endian 16-bit value, while imRGB24 stores
  // blue first; so RGB24 bytes {1, 2, 3} become red 3, green 2, blue 1 doubled into 16 bits. In
  // the 16-bit gray rule red weighs 212 / 1000: red 1 widens to 257, and 257 * 212 = 54484, div
  // 1000 = 54.
  const Case cases[] = {
      {imBW1, {0x40}, imPal8, {0, 1}},
      {imBW1, {0x40}, imGray8, {0, 255}},
      {imBW1, {0x40}, imRGB24, {0, 0, 0, 255, 255, 255}},
      {imGray8, {7, 200}, imPal8, {7, 200}},
      {imGray8, {7, 200}, imRGB24, {7, 7, 7, 200, 200, 200}},
      {imGray8, {1, 255}, imGray16, {1, 1, 255, 255}},
      {imGray16, {0x34, 0x12, 0xFF, 0xAB}, imGray8, {0x12, 0xAB}},
      {imRGB24, {255, 255, 255, 0, 0, 1}, imGray16, {255, 255, 54, 0}},  // red 1: 54484 div 1000
      {imRGB24, {1, 2, 3}, imRGB48, {3, 3, 2, 2, 1, 1}},
      {imRGB24, {0, 100, 200}, imCMYK, {255, 127, 0, 200}},
      {imRGB24, {0, 0, 0}, imCMYK, {0, 0, 0, 1}},
      {imRGB48, {0xFF, 0xFF, 0, 0, 0, 0}, imGray16, {0x45, 0x36}},  // 212 * 65535 div 1000
      {imCMYK, {255, 127, 0, 200}, imRGB24, {0, 99, 200}},
      {imRGB48,
       {0x11, 0xAA, 0x22, 0xBB, 0x33, 0xCC},
       imGray8,
       {static_cast<uint8_t>((21 * 0xAA + 71 * 0xBB + 8 * 0xCC) / 100)}},
  };
  // Only the first bytes of row 0 are written and only as many bytes as expected are compared, so
  // the rest of each 2 x 1 row does not matter.
  for (const Case& c : cases) {
    TImBitmap b;
    b.AllocateBuffer(2, 1, c.from);
    std::memcpy(b.RowData(0), c.source.data(), c.source.size());
    b.SetPixelFormat(c.to);
    ASSERT_EQ(b.PixelFormat(), c.to);
    EXPECT_EQ(std::vector<uint8_t>(b.RowData(0), b.RowData(0) + c.expected.size()), c.expected)
        << int(c.from) << " -> " << int(c.to);
  }
}

TEST_F(ConvertTest, PaletteImagesConvertThroughTheirEntriesAndGetRamps) {
  TImBitmap b;
  b.AllocateBuffer(2, 1, imPal8);
  // A palette entry takes red in its high byte, unlike FillWith's platform colour: 0x0000FF is
  // blue here and reads as gray 20.
  b.SetPaletteEntry(0, 0x0000FF);  // blue
  b.SetPaletteEntry(1, 0xFFFFFF);
  b.RowData(0)[0] = 1;
  b.RowData(0)[1] = 0;
  TImBitmap gray;
  gray.CopyFrom(&b);
  gray.SetPixelFormat(imGray8);
  EXPECT_EQ(gray.RowData(0)[0], 255);
  EXPECT_EQ(gray.RowData(0)[1], 20);
  // Gray to palette gives a ramp where entry i is (i, i, i).
  gray.SetPixelFormat(imPal8);
  EXPECT_EQ(gray.GetPaletteEntry(20), Rgb(20, 20, 20));
  EXPECT_EQ(gray.GetPaletteEntry(255), Rgb(255, 255, 255));
  b.SetPixelFormat(imRGB24);
  EXPECT_EQ(b.PixelRGB(1, 0), Rgb(0, 0, 255));
  EXPECT_EQ(b.PixelRGB(0, 0), Rgb(255, 255, 255));
}

TEST_F(ConvertTest, FloatGrayRoundTripsThroughEightBits) {
  TImBitmap b;
  b.AllocateBuffer(3, 1, imGray8);
  std::memcpy(b.RowData(0), "\x00\x80\xFF", 3);
  // Float gray is the 8-bit value over 255: 128 becomes 128 / 255, and the way back returns
  // exactly 128 and 255.
  b.SetPixelFormat(im32f);
  float v[3];
  std::memcpy(v, b.RowData(0), sizeof v);
  EXPECT_FLOAT_EQ(v[1], 128 / 255.0f);
  EXPECT_FLOAT_EQ(v[2], 1.0f);
  b.SetPixelFormat(imGray8);
  EXPECT_EQ(b.RowData(0)[1], 128);
  EXPECT_EQ(b.RowData(0)[2], 255);
}

TEST_F(ConvertTest, ConversionKeepsTheAlphaPlane) {
  TImBitmap b;
  b.AllocateBuffer(4, 4, imRGB24);
  // Alpha lives apart from the pixel data, so a format change leaves it as set.
  b.SetAlphaAt(1, 2, 33);
  b.SetPixelFormat(imGray8);
  EXPECT_EQ(b.AlphaAt(1, 2), 33);
}

TEST_F(ConvertTest, ReductionToPaletteWaitsForTheQuantizer) {
  TImBitmap b;
  b.AllocateBuffer(4, 2, imRGB24);
  b.FillWith(0x102030);
  // With no reducer installed, a 24-bit to palette conversion throws EImError and leaves both
  // format and pixels untouched.
  ASSERT_EQ(TImBitmap::PaletteReducer, nullptr);
  EXPECT_THROW(b.SetPixelFormat(imPal8), EImError);
  EXPECT_EQ(b.PixelFormat(), imRGB24);
  EXPECT_EQ(b.PixelRGB(3, 1), Rgb(0x30, 0x20, 0x10));

  // The reducer is handed the 24-bit source and a 256-entry palette destination; this one points
  // every index at entry 0, holding the source's first colour, so the image still reads 0x30,
  // 0x20, 0x10.
  TImBitmap::PaletteReducer = [](TImBitmap& source, TImBitmap& dest) {
    ASSERT_EQ(source.PixelFormat(), imRGB24);
    ASSERT_EQ(dest.PixelFormat(), imPal8);
    ASSERT_EQ(dest.PaletteCount(), 256);
    dest.SetPaletteEntry(0, PackRGB(source.PixelRGB(0, 0)));
    for (int y = 0; y < dest.Height(); ++y) std::memset(dest.RowData(y), 0, dest.Width());
  };
  b.SetPixelFormat(imPal8);
  // Reset so later tests see no quantizer again, as the check at the start of this test needs.
  TImBitmap::PaletteReducer = nullptr;
  EXPECT_EQ(b.PixelFormat(), imPal8);
  EXPECT_EQ(b.PixelRGB(3, 1), Rgb(0x30, 0x20, 0x10));
}

TEST_F(ConvertTest, PlatformBitmapConvertsInPlaceBetweenOneAndTwentyFourBits) {
  TPlatformBitmap viewer(10, 8, TPlatformPixelFormat::pf1bit);
  viewer.SetPixelColor(3, 1, {255, 255, 255});
  TImBitmap b;
  // Wrapping the viewer's bitmap makes the conversion change that same bitmap rather than a copy.
  b.WrapPlatformBitmap(&viewer, true);
  ASSERT_EQ(b.PixelFormat(), imBW1);
  b.SetPixelFormat(imRGB24);
  EXPECT_EQ(viewer.PixelFormat(), TPlatformPixelFormat::pf24bit);
  EXPECT_EQ(b.PlatformBitmap(), &viewer);
  // Ten pixels of three bytes are 30 bytes, padded to a row of 32.
  EXPECT_EQ(b.RowLength(), 32);
  // Bytes 9 to 14 of row 1 are pixel 3, set white, and pixel 4, still black.
  EXPECT_EQ(std::vector<uint8_t>(b.RowData(1) + 9, b.RowData(1) + 15),
            (std::vector<uint8_t>{255, 255, 255, 0, 0, 0}));

  // Near-white pixels become white outright under the dither in this location.
  b.FillWith(0xFAFAFA);  // 250: dithered, so some pixels black
  // FillArea's bounds are inclusive, so columns 0 to 9 cover the whole of row 0 with 251.
  b.FillArea(0, 0, 9, 0, 0xFBFBFB);
  b.SetMonoConversion(0);
  b.SetPixelFormat(imBW1);
  EXPECT_EQ(viewer.PixelFormat(), TPlatformPixelFormat::pf1bit);
  // 251 div 4 = 62 is not above matrix[7][0] = 63, yet the pixel is white.
  for (int x = 0; x < 10; ++x) EXPECT_EQ(b.PixelRGB(x, 0), Rgb(255, 255, 255)) << x;
  // Value 250 still goes through the matrix while 251 turns white outright, so the near-white rule
  // starts between them.
  EXPECT_EQ(b.PixelRGB(3, 4), Rgb(0, 0, 0));        // 250 div 4 = 62 is not above matrix[3][4] = 62
  EXPECT_EQ(b.PixelRGB(1, 1), Rgb(255, 255, 255));  // 62 > 16
}

TEST_F(ConvertTest, PlatformLocationRefusesFormatsItCannotHold) {
  TImBitmap b;
  // The location is chosen before allocation, so the buffer is a platform bitmap from the start.
  b.SetLocation(imTBitmap);
  b.AllocateBuffer(2, 2, imRGB24);
  try {
    b.SetPixelFormat(imCMYK);
    FAIL();
  } catch (const EImError& e) {
    // A refused format throws with this message and keeps the earlier format.
    EXPECT_STREQ(e.what(), "imCMYK pixel format not allowed when Location=imTBitmap");
  }
  EXPECT_EQ(b.PixelFormat(), imRGB24);
  b.SetPixelFormat(imGray8);
  EXPECT_EQ(b.PixelFormat(), imGray8);
  EXPECT_EQ(b.PlatformBitmap()->BitsPerPixel(), 8);
}

TEST_F(ConvertTest, EmptyPlatformBitmapOnlyChangesFormat) {
  // A 0 x 0 bitmap has no pixels to convert, so only its format changes.
  TPlatformBitmap viewer(0, 0, TPlatformPixelFormat::pf24bit);
  TImBitmap b;
  b.WrapPlatformBitmap(&viewer, true);
  b.SetPixelFormat(imBW1);
  EXPECT_EQ(viewer.PixelFormat(), TPlatformPixelFormat::pf1bit);
  EXPECT_EQ(b.PixelFormat(), imBW1);
}

TEST_F(ConvertTest, CopyRectIntoClipsToBothBuffers) {
  TImBitmap source;
  source.AllocateBuffer(10, 10, imGray8);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) source.RowData(y)[x] = static_cast<uint8_t>(10 * y + x);
  TImBitmap dest;
  dest.AllocateBuffer(6, 6, imGray8);

  dest.FillWith(255);
  // Arguments are source x, source y, destination x, destination y, width, height. Source pixels
  // are 10 y + x; destination columns -5 to 2 clip to 0 to 2, so (0, 0) gets source (6, 2) = 26
  // and (2, 2) gets (8, 4) = 48; only rows 0 to 2 are written.
  source.CopyRectInto(&dest, 1, 2, -5, 0, 8, 3);  // from column 6, three columns
  EXPECT_EQ(dest.RowData(0)[0], 26);
  EXPECT_EQ(dest.RowData(2)[2], 48);
  EXPECT_EQ(dest.RowData(2)[3], 255);
  EXPECT_EQ(dest.RowData(3)[0], 255);

  dest.FillWith(255);
  // A 6 x 6 destination leaves columns 4 and 5 of row 5 only, taking source pixels 0 and 1.
  source.CopyRectInto(&dest, 0, 0, 4, 5, 100, 100);  // clipped to 2 x 1
  EXPECT_EQ(dest.RowData(5)[4], 0);
  EXPECT_EQ(dest.RowData(5)[5], 1);
  EXPECT_EQ(dest.RowData(4)[4], 255);

  dest.FillWith(255);
  source.CopyRectInto(&dest, 0, 0, -20, 0, 10, 10);  // entirely left of the destination
  source.CopyRectInto(&dest, 0, 0, 0, -20, 10, 10);  // entirely above it
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(dest.RowData(y)[x], 255);

  TImBitmap other;
  other.AllocateBuffer(6, 6, imRGB24);
  other.FillWith(0xFFFFFF);
  // Gray into 24 bits is a pair this copy does not handle, so the destination stays white.
  source.CopyRectInto(&other, 0, 0, 0, 0, 6, 6);  // gray into 24 bits: not a copied pair
  EXPECT_EQ(other.PixelRGB(0, 0), Rgb(255, 255, 255));
}

TEST_F(ConvertTest, CopyRectIntoMovesBitsAndExpandsThemToColour) {
  TImBitmap source;
  source.AllocateBuffer(12, 1, imBW1);
  source.FillWith(0);
  SetBit(source, 9, 0, true);
  SetBit(source, 11, 0, true);
  TImBitmap bits;
  bits.AllocateBuffer(5, 1, imBW1);
  // Every bit starts white, so pixel 0, which the copy does not reach, stays white.
  bits.FillWith(1);
  // Source bits 8 to 11 (black, white, black, white) land at destination 1 to 4.
  source.CopyRectInto(&bits, 8, 0, 1, 0, 4, 1);
  EXPECT_EQ(Bits(bits), (std::vector<bool>{true, false, true, false, true}));
  TImBitmap color;
  color.AllocateBuffer(4, 1, imRGB24);
  source.CopyRectInto(&color, 9, 0, 0, 0, 4, 1);
  EXPECT_EQ(color.PixelRGB(0, 0), Rgb(255, 255, 255));
  EXPECT_EQ(color.PixelRGB(1, 0), Rgb(0, 0, 0));
  EXPECT_EQ(color.PixelRGB(2, 0), Rgb(255, 255, 255));
}

// A temp-file buffer maps one row at a time, so a copy within itself must not hold two.
TEST_F(ConvertTest, CopyRectIntoItselfInATempFile) {
  TImBitmap::FileBackingThreshold = 0;
  TImBitmap b;
  b.AllocateBuffer(4, 6, imGray8);
  ASSERT_EQ(b.Location(), imTempFile);
  for (int y = 0; y < 6; ++y) std::memset(b.RowData(y), y, 4);
  // Rows 0 to 4 go to rows 1 to 5; each row y holding y - 1 afterwards shows no source row was
  // overwritten before it was read.
  b.CopyRectInto(&b, 0, 0, 0, 1, 4, 5);  // shift everything down by one row
  for (int y = 1; y < 6; ++y) EXPECT_EQ(b.RowData(y)[2], y - 1) << y;
  EXPECT_EQ(b.RowData(0)[0], 0);
}

}  // namespace
