#include "imageio/bmp/bmp_writer.h"

#include <gtest/gtest.h>

#include <sstream>

#include "imageio/gif/imquantizer.h"
#include "support/gif_test_support.h"
#include "support/io_test_support.h"

using iotest::U16;
using iotest::U32;
using Bytes = std::vector<uint8_t>;

namespace {

TImRGB Rgb(uint8_t r, uint8_t g, uint8_t b) { return TImRGB{b, g, r}; }

// A small asymmetric picture: every pixel of a row differs from its neighbours and rows differ
// from each other, so flipped rows, swapped channels or lost padding all show.
std::unique_ptr<TImBitmap> ThreeByTwo() {
  return iotest::MakeRgb(3, 2, [](int x, int y) {
    return Rgb(static_cast<uint8_t>(0x10 + x + 3 * y), static_cast<uint8_t>(0x40 + x),
               static_cast<uint8_t>(0x80 + y));
  });
}

// Five colours in a pattern with runs and single pixels; odd width.
const TImRGB kFive[5] = {Rgb(255, 255, 255), Rgb(0, 0, 0), Rgb(200, 30, 30), Rgb(30, 160, 60),
                         Rgb(20, 40, 220)};
std::unique_ptr<TImBitmap> FiveColours(int width = 13, int height = 7) {
  return iotest::MakeRgb(width, height, [](int x, int y) {
    if (y == 0) return kFive[0];
    if (x < 4) return kFive[(y % 4) + 1];
    return kFive[(x * 7 + y * 3) % 5];
  });
}

Bytes Slice(const Bytes& b, size_t from, size_t count) {
  return Bytes(b.begin() + from, b.begin() + from + count);
}

}  // namespace

TEST(BmpWriter, OnePixelTwentyFourBitsIsTheFiftyEightByteFile) {
  auto image = iotest::MakeRgb(1, 1, [](int, int) { return Rgb(0x11, 0x22, 0x33); });
  auto r = iotest::WriteBmp(*image);
  const Bytes expected = {0x42, 0x4D, 58,   0, 0,    0,    0, 0, 0, 0, 54, 0, 0, 0,  // file header
                          40,   0,    0,    0, 1,    0,    0, 0, 1, 0, 0,  0, 1, 0,
                          24,   0,  // size, width, height, planes, bits
                          0,    0,    0,    0, 4,    0,    0, 0,  // compression, image size
                          0x23, 0x2E, 0,    0, 0x23, 0x2E, 0, 0,  // 11811 pixels per metre
                          0,    0,    0,    0, 0,    0,    0, 1,  // colours used, important
                          0x33, 0x22, 0x11, 0};                   // blue, green, red, pad
  EXPECT_EQ(r.bytes, expected);
  EXPECT_FALSE(r.aborted);
}

TEST(BmpWriter, RowsAreWrittenBottomUpAndPaddedToFourBytes) {
  auto image = ThreeByTwo();
  auto r = iotest::WriteBmp(*image);
  ASSERT_EQ(r.bytes.size(), 54u + 2 * 12);
  EXPECT_EQ(U32(r.bytes, 2), 78u);
  EXPECT_EQ(U32(r.bytes, 34), 24u);
  const Bytes rows = {0x81, 0x40, 0x13, 0x81, 0x41, 0x14, 0x81, 0x42, 0x15, 0, 0, 0,
                      0x80, 0x40, 0x10, 0x80, 0x41, 0x11, 0x80, 0x42, 0x12, 0, 0, 0};
  EXPECT_EQ(Slice(r.bytes, 54, 24), rows);
}

TEST(BmpWriter, CoreHeaderKind) {
  auto image = ThreeByTwo();
  auto r = iotest::WriteBmp(*image, [](TIOParamsVals& p) { p.BmpHeaderVersion = 2; });
  ASSERT_EQ(r.bytes.size(), 26u + 24);
  const Bytes head = {0x42, 0x4D, 50, 0, 0, 0, 0, 0, 0, 0, 26, 0,  0,
                      0,    12,   0,  0, 0, 3, 0, 2, 0, 1, 0,  24, 0};
  EXPECT_EQ(Slice(r.bytes, 0, 26), head);
  EXPECT_EQ(Slice(r.bytes, 26, 24), Slice(iotest::WriteBmp(*image).bytes, 54, 24));

  // 8 bits after the core header: three-byte table entries, 256 of them.
  auto three = iotest::MakeRgb(3, 2, [](int x, int y) {
    const TImRGB c[3] = {Rgb(9, 8, 7), Rgb(1, 2, 3), Rgb(250, 0, 5)};
    return c[(x + 2 * y) % 3];
  });
  auto eight = iotest::WriteBmp(*three, [](TIOParamsVals& p) {
    p.BmpHeaderVersion = 2;
    p.ChannelsPerPixel = 1;
  });
  ASSERT_EQ(eight.bytes.size(), 26u + 768 + 2 * 4);
  const Bytes eightHead = {0x42, 0x4D, 0x22, 3, 0, 0, 0, 0, 0, 0, 0x1A, 3, 0,
                           0,    12,   0,    0, 0, 3, 0, 2, 0, 1, 0,    8, 0};
  EXPECT_EQ(Slice(eight.bytes, 0, 26), eightHead);
  EXPECT_EQ(Slice(eight.bytes, 26, 12), (Bytes{7, 8, 9, 3, 2, 1, 5, 0, 250, 0, 0, 0}));
  EXPECT_EQ(Slice(eight.bytes, 794, 8), (Bytes{2, 0, 1, 0, 0, 1, 2, 0}));

  // Its sides are 16-bit fields: 65535 fits, a larger side is refused rather than cut to its
  // low bits (65536 x 1 would read as 0 wide, 3 x 70000 as 3 x 4464).
  struct TSide {
    int width, height;
    bool fits;
  };
  for (TSide c : {TSide{65535, 1, true}, TSide{65536, 1, false}, TSide{3, 70000, false}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    TImBitmap big;
    big.AllocateBuffer(c.width, c.height, imRGB24);
    auto core = [](TIOParamsVals& p) { p.BmpHeaderVersion = 2; };
    if (c.fits) {
      auto fits = iotest::WriteBmp(big, core);
      ASSERT_FALSE(fits.aborted);
      EXPECT_EQ(U16(fits.bytes, 18), static_cast<uint16_t>(c.width));
      EXPECT_EQ(U16(fits.bytes, 20), static_cast<uint16_t>(c.height));
    } else {
      EXPECT_THROW(iotest::WriteBmp(big, core), EImError);
    }
  }
}

TEST(BmpWriter, SixtyFourByteHeaderKind) {
  auto image = ThreeByTwo();
  auto r = iotest::WriteBmp(*image, [](TIOParamsVals& p) { p.BmpHeaderVersion = 3; });
  ASSERT_EQ(r.bytes.size(), 78u + 24);
  EXPECT_EQ(U32(r.bytes, 10), 78u);
  EXPECT_EQ(U32(r.bytes, 14), 64u);
  EXPECT_EQ(U16(r.bytes, 28), 24u);
  EXPECT_EQ(Slice(r.bytes, 54, 24), Bytes(24, 0));

  auto four = iotest::WriteBmp(*image, [](TIOParamsVals& p) {
    p.BmpHeaderVersion = 3;
    p.BitsPerChannel = 4;
    p.BmpCompression = 1;
  });
  EXPECT_EQ(U32(four.bytes, 10), 78u + 16 * 4);
  EXPECT_EQ(U32(four.bytes, 30), 2u);
  EXPECT_EQ(Slice(four.bytes, 78, 8), (Bytes{0x80, 0x40, 0x10, 0, 0x80, 0x41, 0x11, 0}));
  // Bottom row: indices 3, 4, 5 as a literal stretch; end of line; then the top row and the
  // end of bitmap.
  EXPECT_EQ(Slice(four.bytes, 142, four.bytes.size() - 142),
            (Bytes{0, 3, 0x34, 0x50, 0, 0, 0, 3, 0x01, 0x20, 0, 0, 0, 1}));
}

TEST(BmpWriter, ResolutionIsRoundedToPixelsPerMetre) {
  auto image = ThreeByTwo();
  auto r = iotest::WriteBmp(*image, [](TIOParamsVals& p) {
    p.SetHorizontalDpi(72);
    p.SetVerticalDpi(96);
  });
  EXPECT_EQ(U32(r.bytes, 38), 2835u);  // 2834.6
  EXPECT_EQ(U32(r.bytes, 42), 3780u);  // 3779.53
  // Beyond what 32 bits hold, the field keeps the low bits rather than anything undefined.
  auto huge = iotest::WriteBmp(*image, [](TIOParamsVals& p) { p.SetHorizontalDpi(2000000000); });
  EXPECT_EQ(U32(huge.bytes, 38), static_cast<uint32_t>(78740157480LL));
}

TEST(BmpWriter, EightBitsWithExactPalette) {
  auto image = iotest::MakeRgb(5, 2, [](int x, int y) {
    const TImRGB c[3] = {Rgb(9, 8, 7), Rgb(1, 2, 3), Rgb(250, 0, 5)};
    return c[(x + y) % 3];
  });
  auto r = iotest::WriteBmp(*image, [](TIOParamsVals& p) { p.ChannelsPerPixel = 1; });
  ASSERT_EQ(r.bytes.size(), 54u + 1024 + 2 * 8);
  EXPECT_EQ(U32(r.bytes, 10), 1078u);
  EXPECT_EQ(U16(r.bytes, 28), 8u);
  EXPECT_EQ(U32(r.bytes, 46), 256u);
  EXPECT_EQ(U32(r.bytes, 50), 256u);
  const Bytes table = {7, 8, 9, 0, 3, 2, 1, 0, 5, 0, 250, 0, 0, 0, 0, 0};
  EXPECT_EQ(Slice(r.bytes, 54, 16), table);
  const Bytes rows = {1, 2, 0, 1, 2, 0, 0, 0, 0, 1, 2, 0, 1, 0, 0, 0};
  EXPECT_EQ(Slice(r.bytes, 1078, 16), rows);
  ASSERT_EQ(r.colorMap.size(), 256u);
  EXPECT_EQ(r.colorMap[2], Rgb(250, 0, 5));
}

TEST(BmpWriter, FourBitsPacksTwoPixelsPerByte) {
  auto image = iotest::MakeRgb(5, 1, [](int x, int) {
    const TImRGB c[3] = {Rgb(9, 8, 7), Rgb(1, 2, 3), Rgb(250, 0, 5)};
    return c[x % 3];
  });
  auto r = iotest::WriteBmp(*image, [](TIOParamsVals& p) { p.BitsPerChannel = 4; });
  ASSERT_EQ(r.bytes.size(), 54u + 64 + 4);
  EXPECT_EQ(U32(r.bytes, 10), 118u);
  EXPECT_EQ(U32(r.bytes, 46), 16u);
  EXPECT_EQ(Slice(r.bytes, 118, 4), (Bytes{0x01, 0x20, 0x10, 0x00}));
  EXPECT_EQ(r.colorMap.size(), 16u);
}

TEST(BmpWriter, TwoColourImageGetsTheDarkerColourFirst) {
  // White is met first, so the bits must be inverted when black moves to entry 0.
  auto image = iotest::MakeRgb(
      10, 2, [](int x, int y) { return (x + y) % 3 == 0 ? Rgb(250, 250, 240) : Rgb(10, 0, 90); });
  auto r = iotest::WriteBmp(*image, [](TIOParamsVals& p) {
    p.BitsPerChannel = 1;
    p.BmpHeaderVersion = 2;
  });
  ASSERT_EQ(r.bytes.size(), 26u + 6 + 2 * 4);
  EXPECT_EQ(Slice(r.bytes, 26, 6), (Bytes{90, 0, 10, 240, 250, 250}));
  // Bottom row (y = 1): light at x = 2, 5, 8.
  EXPECT_EQ(Slice(r.bytes, 32, 4), (Bytes{0b00100100, 0b10000000, 0, 0}));
  EXPECT_EQ(Slice(r.bytes, 36, 4), (Bytes{0b10010010, 0b01000000, 0, 0}));
  ASSERT_EQ(r.colorMap.size(), 2u);
  EXPECT_EQ(r.colorMap[0], Rgb(10, 0, 90));
}

TEST(BmpWriter, ManyColoursAtOneBitGoThroughBlackAndWhiteConversion) {
  auto image = iotest::MakeRgb(9, 3, [](int x, int) {
    return x < 4 ? Rgb(static_cast<uint8_t>(x), 0, 0) : Rgb(255, 255, static_cast<uint8_t>(x));
  });
  auto r = iotest::WriteBmp(*image, [](TIOParamsVals& p) { p.BitsPerChannel = 1; });
  EXPECT_EQ(Slice(r.bytes, 54, 8), (Bytes{0, 0, 0, 0, 255, 255, 255, 0}));
  EXPECT_EQ(Slice(r.bytes, 62, 4), (Bytes{0b00001111, 0b10000000, 0, 0}));
}

TEST(BmpWriter, AlphaPlaneGivesThirtyTwoBits) {
  auto image = ThreeByTwo();
  TImBitmap* alpha = image->AlphaBuffer();
  ASSERT_NE(alpha, nullptr);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) image->SetAlphaAt(x, y, static_cast<uint8_t>(10 * x + y));
  auto r = iotest::WriteBmp(*image);
  EXPECT_EQ(U16(r.bytes, 28), 32u);
  EXPECT_EQ(U32(r.bytes, 50), 1u);
  ASSERT_EQ(r.bytes.size(), 54u + 2 * 12);
  EXPECT_EQ(Slice(r.bytes, 54, 8), (Bytes{0x81, 0x40, 0x13, 1, 0x81, 0x41, 0x14, 11}));
}

TEST(BmpWriter, RunLengthRows) {
  struct TCase {
    Bytes indices;
    bool rle4;
    Bytes expected;
  };
  Bytes longLiteral(300);
  for (int i = 0; i < 300; ++i) longLiteral[i] = static_cast<uint8_t>(i % 2 ? 1 : 2 + i % 7);
  // 256 pending indices are flushed as a chunk of 255 and a chunk of 1.
  Bytes expectedLong = {0, 255};
  expectedLong.insert(expectedLong.end(), longLiteral.begin(), longLiteral.begin() + 255);
  expectedLong.push_back(0);  // pad after an odd count
  expectedLong.insert(expectedLong.end(), {1, longLiteral[255], 0, 44});
  expectedLong.insert(expectedLong.end(), longLiteral.begin() + 256, longLiteral.end());
  expectedLong.insert(expectedLong.end(), {0, 0});
  const TCase cases[] = {
      {{5, 5, 5, 7}, false, {3, 5, 1, 7, 0, 0}},
      {{1, 2, 3}, false, {0, 3, 1, 2, 3, 0, 0, 0}},
      {{1, 2}, false, {1, 1, 1, 2, 0, 0}},
      {{4, 1, 2, 3, 9, 9}, false, {0, 4, 4, 1, 2, 3, 2, 9, 0, 0}},
      {Bytes(300, 6), false, {255, 6, 45, 6, 0, 0}},
      {longLiteral, false, expectedLong},
      {{5, 5, 5, 7}, true, {3, 0x55, 1, 0x70, 0, 0}},
      {{1, 2}, true, {2, 0x12, 0, 0}},
      {{1, 2, 3}, true, {0, 3, 0x12, 0x30, 0, 0}},
      {{1, 2, 3, 4, 5}, true, {0, 5, 0x12, 0x34, 0x50, 0, 0, 0}},
  };
  for (const TCase& c : cases) {
    Bytes out;
    EncodeBmpRleRow(c.indices.data(), static_cast<int>(c.indices.size()), c.rle4, out);
    EXPECT_EQ(out, c.expected) << "rle4 " << c.rle4 << ", " << c.indices.size() << " indices";
  }
}

TEST(BmpWriter, RunLengthFileEndsWithEndOfBitmap) {
  auto image =
      iotest::MakeRgb(4, 1, [](int x, int) { return x < 3 ? Rgb(1, 1, 2) : Rgb(3, 3, 4); });
  auto r = iotest::WriteBmp(*image, [](TIOParamsVals& p) {
    p.ChannelsPerPixel = 1;
    p.BmpCompression = 1;
  });
  EXPECT_EQ(U32(r.bytes, 30), 1u);
  EXPECT_EQ(Slice(r.bytes, 1078, r.bytes.size() - 1078), (Bytes{3, 0, 1, 1, 0, 0, 0, 1}));
  EXPECT_EQ(U32(r.bytes, 34), 8u);
  EXPECT_EQ(U32(r.bytes, 2), r.bytes.size());
}

TEST(BmpWriter, RunLengthOnlyWherePaletteAndFullHeader) {
  auto image = ThreeByTwo();
  auto trueColour = iotest::WriteBmp(*image, [](TIOParamsVals& p) { p.BmpCompression = 1; });
  EXPECT_EQ(U32(trueColour.bytes, 30), 0u);
  EXPECT_EQ(trueColour.bytes, iotest::WriteBmp(*image).bytes);
  auto core = iotest::WriteBmp(*image, [](TIOParamsVals& p) {
    p.BmpCompression = 1;
    p.BmpHeaderVersion = 2;
    p.BitsPerChannel = 4;
  });
  EXPECT_EQ(core.bytes.size(), 26u + 48 + 2 * 4);
}

// A temp-file image hands out one mapped row at a time, a platform bitmap stores its rows
// bottom-up; neither may change a byte of any kind of file.
TEST(BmpWriter, EveryStorageGivesTheSameFile) {
  const std::function<void(TIOParamsVals&)> kinds[] = {
      [](TIOParamsVals&) {},
      [](TIOParamsVals& p) { p.ChannelsPerPixel = 1; },
      [](TIOParamsVals& p) {
        p.ChannelsPerPixel = 1;
        p.BmpCompression = 1;
      },
      [](TIOParamsVals& p) { p.BitsPerChannel = 4; },
      [](TIOParamsVals& p) { p.BitsPerChannel = 1; },
  };
  auto reference = iotest::MakeRgb(41, 29, [](int x, int y) {
    return Rgb(static_cast<uint8_t>(x * 6), static_cast<uint8_t>(y * 9),
               static_cast<uint8_t>((x ^ y) * 4));
  });
  struct TThreshold {
    int64_t saved = TImBitmap::FileBackingThreshold;
    ~TThreshold() { TImBitmap::FileBackingThreshold = saved; }
  } restore;
  for (TImLocation location : {imTempFile, imTBitmap}) {
    // Every buffer, the writer's working copies included, goes to a temp file.
    TImBitmap::FileBackingThreshold = location == imTempFile ? 0 : restore.saved;
    TImBitmap stored;
    stored.SetLocation(location);
    stored.CopyFrom(reference.get());
    ASSERT_EQ(stored.Location(), location);
    for (size_t k = 0; k < std::size(kinds); ++k) {
      EXPECT_EQ(iotest::WriteBmp(stored, kinds[k]).bytes,
                iotest::WriteBmp(*reference, kinds[k]).bytes)
          << "location " << location << ", kind " << k;
    }
  }
}

TEST(BmpWriter, EmptyImageAbortsAndWritesNothing) {
  TImBitmap empty;
  auto r = iotest::WriteBmp(empty);
  EXPECT_TRUE(r.aborted);
  EXPECT_TRUE(r.bytes.empty());
}

TEST(BmpWriter, ShortWriteAbortsAndLeavesHeaderFieldsZero) {
  auto image = FiveColours(40, 30);
  iotest::TLimitedBuf buffer(200);
  std::ostream stream(&buffer);
  TIOParamsVals params;
  bool aborting = false;
  ProgressContext progress;
  progress.Aborting = &aborting;
  std::vector<int> reported;
  progress.Handler = [&](void*, int per) { reported.push_back(per); };
  WriteBmpStream(stream, *image, params, progress);
  EXPECT_TRUE(aborting);
  ASSERT_EQ(buffer.data.size(), 200u);
  EXPECT_EQ(U32(buffer.data, 2), 0u);
  EXPECT_EQ(U32(buffer.data, 10), 0u);
  EXPECT_EQ(U16(buffer.data, 28), 0u);
  // It stops before the row after the one that fell short.
  EXPECT_EQ(reported, (std::vector<int>{0, 3, 6}));
}

// Every depth, header kind and run-length mode, read back by two decoders that share no code
// with ours; pixels are compared through the palette the writer reports.
TEST(BmpWriter, IndependentDecodersReadEveryKind) {
  struct TKind {
    const char* name;
    int bits;
    int channels;
    int header;
    int compression;
    bool gradient;  // more than 256 colours: the palette is learned
    bool alpha = false;
    bool bw1 = false;  // the source is an imBW1 image
    // Instead of the pictures below: an imPal8 image of 40 colours, black and white, or one
    // colour (black).
    enum { kUsual, kPal8, kBlackWhite, kBlack } picture = kUsual;
    bool exact = false;  // the file holds the image's own colours, not just its palette's
  };
  // The 64-byte kind is read back only in true colour: ImageMagick takes its colour table for
  // three-byte entries and netpbm refuses the header, so its palette forms rest on golden bytes.
  const TKind kinds[] = {
      {"24", 8, 3, 1, 0, true},
      {"24core", 8, 3, 2, 0, true},
      {"24v3", 8, 3, 3, 0, false},
      {"8", 8, 1, 1, 0, false},
      {"8core", 8, 1, 2, 0, false},
      {"8rle", 8, 1, 1, 1, false},
      {"8learned", 8, 1, 0, 0, true},
      {"8learnedrle", 8, 1, 1, 1, true},
      {"4", 4, 3, 1, 0, false},
      {"4core", 4, 3, 2, 0, false},
      {"4rle", 4, 3, 1, 1, false},
      {"1", 1, 3, 1, 0, false},
      {"1core", 1, 3, 2, 0, false},
      {"32", 8, 3, 1, 0, true, true},
      {"1fromBW1", 1, 3, 1, 0, true, false, true},
      {"24fromBW1", 8, 3, 2, 0, true, false, true},
      {"8fromBW1", 8, 1, 1, 1, true, false, true},
      // A palette image at 4 bits gets its colours reduced, not its indices cut to 4 bits.
      {"4fromPal8", 4, 3, 1, 0, false, false, false, TKind::kPal8},
      {"4rlefromPal8", 4, 3, 1, 1, false, false, false, TKind::kPal8},
      // Two grays fit 16 entries as they are; a ramp would turn white into 240.
      {"4blackwhite", 4, 3, 1, 0, false, false, false, TKind::kBlackWhite, true},
      {"1onecolour", 1, 3, 1, 0, false, false, false, TKind::kBlack, true},
  };
  for (const TKind& k : kinds) {
    SCOPED_TRACE(k.name);
    auto image = k.gradient ? iotest::MakeRgb(37, 23,
                                              [](int x, int y) {
                                                return Rgb(static_cast<uint8_t>(x * 7),
                                                           static_cast<uint8_t>(y * 11),
                                                           static_cast<uint8_t>(x * y));
                                              })
                            : FiveColours();
    if (k.alpha) {
      ASSERT_NE(image->AlphaBuffer(), nullptr);
      for (int y = 0; y < image->Height(); ++y)
        for (int x = 0; x < image->Width(); ++x)
          image->SetAlphaAt(x, y, static_cast<uint8_t>(255 - x - y));
    }
    if ((k.bits == 1 && !k.bw1) || k.picture == TKind::kBlackWhite) {
      image = iotest::MakeRgb(
          13, 7, [](int x, int y) { return (x * y) % 3 ? Rgb(255, 255, 255) : Rgb(0, 0, 0); });
    }
    if (k.picture == TKind::kBlack)
      image = iotest::MakeRgb(13, 7, [](int, int) { return Rgb(0, 0, 0); });
    if (k.picture == TKind::kPal8) {
      image = std::make_unique<TImBitmap>();
      image->AllocateBuffer(13, 7, imPal8);
      for (int i = 0; i < 256; ++i)
        image->SetPaletteEntry(
            i, PackRGB(Rgb(static_cast<uint8_t>(i * 6), static_cast<uint8_t>(255 - i * 5),
                           static_cast<uint8_t>(i * 37))));
      for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 13; ++x)
          image->RowData(y)[x] = static_cast<uint8_t>((x * 3 + y * 5) % 40);
    }
    // What the pixels should look like: the image itself, or its colour form for imBW1 and
    // imPal8 (which is also what a reduced palette is learned from).
    std::unique_ptr<TImBitmap> reference;
    if (k.bw1 || k.picture == TKind::kPal8) {
      if (k.bw1) image->SetPixelFormat(imBW1);
      reference = std::make_unique<TImBitmap>();
      reference->CopyFrom(image.get());
      reference->SetPixelFormat(imRGB24);
    }
    auto r = iotest::WriteBmp(*image, [&](TIOParamsVals& p) {
      p.BitsPerChannel = k.bits;
      p.ChannelsPerPixel = k.channels;
      p.BmpHeaderVersion = static_cast<uint8_t>(k.header);
      p.BmpCompression = static_cast<uint8_t>(k.compression);
    });
    ASSERT_FALSE(r.aborted);
    if (k.alpha) {
      ASSERT_EQ(U16(r.bytes, 28), 32u);
    }
    std::vector<TImRGB> palette(256);
    std::unique_ptr<TImQuantizer> quantizer;
    if (k.bits != 1 && (k.bits == 4 || k.channels == 1) && !k.exact) {
      TImBitmap& learnedFrom = k.picture == TKind::kPal8 ? *reference : *image;
      quantizer =
          std::make_unique<TImQuantizer>(learnedFrom, -1, k.bits == 4 ? 16 : 256, palette.data());
    }
    const std::string path = giftest::TempPath(std::string("bmp_") + k.name + ".bmp");
    giftest::WriteFile(path, r.bytes);
    std::vector<giftest::TRgbImage> decodings = {giftest::DecodeWithMagick(path)};
    // netpbm reads the 64-byte header kind as if its size fields were missing.
    if (k.header != 3) {
      const std::string pnm = path + ".pnm";
      ASSERT_EQ(giftest::RunCommand("bmptopnm '" + path + "' > '" + pnm + "' 2>/dev/null"), 0);
      decodings.push_back(giftest::DecodeWithMagick(pnm));
    }
    for (const auto& decoded : decodings) {
      ASSERT_EQ(decoded.width, image->Width());
      ASSERT_EQ(decoded.height, image->Height());
      int wrong = 0;
      for (int y = 0; y < image->Height(); ++y) {
        for (int x = 0; x < image->Width(); ++x) {
          TImRGB want = iotest::RgbAt(reference ? *reference : *image, x, y);
          if (quantizer) want = palette[quantizer->IndexOf(PackRGB(want))];
          const uint8_t* got = &decoded.rgb[(static_cast<size_t>(y) * decoded.width + x) * 3];
          if (got[0] != want.r || got[1] != want.g || got[2] != want.b) ++wrong;
        }
      }
      EXPECT_EQ(wrong, 0);
    }
    if (k.alpha) {
      const std::string alphaPath = path + ".alpha.pgm";
      ASSERT_EQ(giftest::RunCommand("/usr/bin/convert '" + path + "' -alpha extract -depth 8 '" +
                                    alphaPath + "' 2>&1"),
                0);
      giftest::TRgbImage alpha = giftest::DecodeWithMagick(alphaPath);
      ASSERT_EQ(alpha.width, image->Width());
      int wrong = 0;
      for (int y = 0; y < image->Height(); ++y)
        for (int x = 0; x < image->Width(); ++x)
          if (alpha.rgb[(static_cast<size_t>(y) * alpha.width + x) * 3] != image->AlphaAt(x, y))
            ++wrong;
      EXPECT_EQ(wrong, 0);
    }
  }
}
