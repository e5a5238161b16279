/*
 * Tests of how TImBitmap takes pixels from a TPlatformBitmap by copying, taking or exchanging, how
 * PixelRGB reads each layout, and how FillWith and FillArea write pixels and keep the AllOpaque
 * flag. Each test sets the buffer's location (platform bitmap, memory or temp file) first, because
 * the location decides whether pixels change hands or are copied and which formats result.
 * PixelRGB, returning blue-first TImRGB values built by the Rgb helper, is the common check after
 * every operation.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "image/imbitmap.h"
#include "support/image_test_support.h"

namespace {

using PixelTest = ImageBufferTest;

// Arguments are red, green, blue; TImRGB stores them blue first.
TImRGB Rgb(int r, int g, int b) {
  return TImRGB{static_cast<uint8_t>(b), static_cast<uint8_t>(g), static_cast<uint8_t>(r)};
}

TEST_F(PixelTest, PlatformBitmapIntoPlatformLocationIsOneBlockCopy) {
  TPlatformBitmap capture(5, 3, TPlatformPixelFormat::pf24bit);
  capture.SetPixelColor(4, 2, {1, 2, 3});
  TImBitmap b;
  b.SetLocation(imTBitmap);
  b.CopyFromPlatformBitmap(&capture);
  EXPECT_EQ(b.PixelFormat(), imRGB24);
  EXPECT_EQ(b.Width(), 5);
  EXPECT_NE(b.PlatformBitmap(), &capture);
  // A 24-bit row of 5 pixels is 15 bytes padded to 16, so 16 * 3 compares the whole block, padding
  // included.
  EXPECT_EQ(std::memcmp(b.PlatformBitmap()->Bits(), capture.Bits(), 16 * 3), 0);
  EXPECT_EQ(b.PixelRGB(4, 2), Rgb(1, 2, 3));

  // Into a wrapped bitmap (the viewer's), which keeps its identity.
  TPlatformBitmap viewer(1, 1, TPlatformPixelFormat::pf24bit);
  TImBitmap view;
  view.WrapPlatformBitmap(&viewer, true);
  // A wrapped bitmap is written into and resized to 5 x 3 instead of being replaced.
  view.CopyFrom(&capture);
  EXPECT_EQ(view.PlatformBitmap(), &viewer);
  EXPECT_EQ(viewer.Width(), 5);
  EXPECT_EQ(view.PixelRGB(4, 2), Rgb(1, 2, 3));
}

// A capture handed to a buffer kept in a platform bitmap changes hands instead of being
// copied; a buffer kept elsewhere copies it, and two buffers kept alike exchange images.
TEST_F(PixelTest, CapturesChangeHandsWithoutACopyWhereTheBuffersAreAlike) {
  for (TImLocation location : {imTBitmap, imInMemory}) {
    SCOPED_TRACE(int(location));
    TPlatformBitmap capture(5, 3, TPlatformPixelFormat::pf24bit);
    capture.SetPixelColor(4, 2, {1, 2, 3});
    const uint8_t* pixels = capture.Bits();
    TImBitmap b;
    b.SetLocation(location);
    b.AllocateBuffer(2, 2, imRGB24);
    // An alpha plane is made here only to show that taking a capture drops it.
    b.AlphaBuffer();
    b.TakePlatformBitmap(&capture);
    EXPECT_EQ(b.PixelFormat(), imRGB24);
    EXPECT_EQ(b.Width(), 5);
    EXPECT_EQ(b.Height(), 3);
    EXPECT_FALSE(b.HasAlphaBuffer());
    EXPECT_EQ(b.PixelRGB(4, 2), Rgb(1, 2, 3));
    EXPECT_EQ(b.PixelRGB(0, 0), Rgb(0, 0, 0));
    // In a platform location the two bitmaps swap: the buffer keeps the capture's pixel memory and
    // the capture gets the 2 x 2 bitmap the buffer held. In memory the pixels are copied and the
    // capture is left as it was.
    if (location == imTBitmap) {
      EXPECT_EQ(b.PlatformBitmap()->Bits(), pixels);
      EXPECT_EQ(capture.Width(), 2);  // left with what the buffer held
    } else {
      EXPECT_EQ(capture.Bits(), pixels);
      EXPECT_EQ(capture.PixelColor(4, 2), (TPaletteEntry{1, 2, 3}));
    }

    TImBitmap other;
    other.SetLocation(location);
    other.AllocateBuffer(7, 1, imGray8);
    // Buffers of the same location swap whole images, format included.
    ASSERT_TRUE(b.ExchangeWith(other));
    EXPECT_EQ(other.Width(), 5);
    EXPECT_EQ(other.PixelRGB(4, 2), Rgb(1, 2, 3));
    EXPECT_EQ(b.Width(), 7);
    EXPECT_EQ(b.PixelFormat(), imGray8);
  }
  TImBitmap inMemory, inBitmap;
  inMemory.SetLocation(imInMemory);
  inMemory.AllocateBuffer(3, 3, imRGB24);
  inBitmap.SetLocation(imTBitmap);
  inBitmap.AllocateBuffer(4, 4, imRGB24);
  // Buffers of different locations refuse the exchange and keep their images.
  EXPECT_FALSE(inMemory.ExchangeWith(inBitmap));
  EXPECT_EQ(inMemory.Width(), 3);
  EXPECT_EQ(inBitmap.Width(), 4);
}

TEST_F(PixelTest, EveryPlatformDepthCopiesIntoMemoryByItsColour) {
  struct Case {
    TPlatformPixelFormat format;
    TImPixelLayout expected;
  };
  for (const Case& c :
       {Case{TPlatformPixelFormat::pf1bit, imBW1}, Case{TPlatformPixelFormat::pf4bit, imPal8},
        Case{TPlatformPixelFormat::pf8bit, imPal8}, Case{TPlatformPixelFormat::pf15bit, imRGB24},
        Case{TPlatformPixelFormat::pf16bit, imRGB24}, Case{TPlatformPixelFormat::pf24bit, imRGB24},
        Case{TPlatformPixelFormat::pf32bit, imRGB24},
        Case{TPlatformPixelFormat::pfDevice, imRGB24}}) {
    TPlatformBitmap source(11, 3, c.format);
    // Palette depths get a non-black, non-white entry at pixel (9, 2), so a wrong palette copy
    // shows.
    if (c.format == TPlatformPixelFormat::pf4bit) source.SetPaletteEntry(5, {200, 100, 50});
    if (c.format == TPlatformPixelFormat::pf8bit) source.SetPaletteEntry(77, {9, 8, 7});
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 11; ++x) {
        // Lit pixels follow (x + y) % 3 so bits from different bytes and rows are mixed.
        const bool lit = (x + y) % 3 == 0;
        TPaletteEntry color = lit ? TPaletteEntry{255, 255, 255} : TPaletteEntry{0, 0, 0};
        if (x == 9 && y == 2 && c.format == TPlatformPixelFormat::pf4bit) color = {200, 100, 50};
        if (x == 9 && y == 2 && c.format == TPlatformPixelFormat::pf8bit) color = {9, 8, 7};
        // Depths of 24 bits and more get a colour with distinct channels there, catching swapped
        // channels.
        if (x == 9 && y == 2 && source.BitsPerPixel() >= 24) color = {90, 80, 70};
        source.SetPixelColor(x, y, color);
      }
    TImBitmap b;
    b.SetLocation(imInMemory);
    b.AllocateBuffer(1, 1, imGray8);
    b.AlphaBuffer();
    b.CopyFromPlatformBitmap(&source);
    ASSERT_EQ(b.PixelFormat(), c.expected) << int(c.format);
    EXPECT_EQ(b.Width(), 11);
    EXPECT_EQ(b.Height(), 3);
    EXPECT_FALSE(b.AllOpaque());
    EXPECT_FALSE(b.HasAlphaBuffer());
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 11; ++x) {
        // The source's own reading is the truth, so colour lost in 15 or 16 bits does not fail the
        // check.
        const TPaletteEntry want = source.PixelColor(x, y);
        EXPECT_EQ(b.PixelRGB(x, y), Rgb(want.Red, want.Green, want.Blue))
            << "format " << int(c.format) << " at " << x << "," << y;
      }
  }
}

// A 16-bit white has 5, 6 and 5 bit channels each shifted up: 31 << 3 = 248, 63 << 2 = 252.
TEST_F(PixelTest, SixteenBitWhiteExpandsToShiftedChannels) {
  TPlatformBitmap source(1, 1, TPlatformPixelFormat::pf16bit);
  source.ScanLine(0)[0] = 0xFF;
  source.ScanLine(0)[1] = 0xFF;
  TImBitmap b;
  b.SetLocation(imInMemory);
  b.CopyFromPlatformBitmap(&source);
  EXPECT_EQ(b.PixelFormat(), imRGB24);
  EXPECT_EQ(b.RowData(0)[0], 248);
  EXPECT_EQ(b.RowData(0)[1], 252);
  EXPECT_EQ(b.RowData(0)[2], 248);
}

TEST_F(PixelTest, ColouredOneBitBitmapBecomesTwoColourPalette) {
  TPlatformBitmap source(3, 1, TPlatformPixelFormat::pf1bit);
  source.SetPaletteEntry(0, {255, 0, 0});
  source.SetPaletteEntry(1, {0, 0, 255});
  // 0x40 sets pixel 1, which takes palette entry 1 (blue); pixels 0 and 2 take entry 0 (red).
  source.ScanLine(0)[0] = 0x40;  // pixel 1 set
  TImBitmap b;
  b.SetLocation(imInMemory);
  b.CopyFromPlatformBitmap(&source);
  ASSERT_EQ(b.PixelFormat(), imPal8);
  EXPECT_EQ(b.RowData(0)[0], 0);
  EXPECT_EQ(b.RowData(0)[1], 1);
  EXPECT_EQ(b.PixelRGB(0, 0), Rgb(255, 0, 0));
  EXPECT_EQ(b.PixelRGB(1, 0), Rgb(0, 0, 255));
}

// A custom format is not copied, so the earlier 2 x 1 gray image stays as it was.
TEST_F(PixelTest, CustomPlatformFormatCopiesNothing) {
  TPlatformBitmap source(3, 3, TPlatformPixelFormat::pfCustom);
  TImBitmap b;
  b.SetLocation(imInMemory);
  b.AllocateBuffer(2, 1, imGray8);
  b.FillWith(7);
  b.CopyFromPlatformBitmap(&source);
  EXPECT_EQ(b.Width(), 2);
  EXPECT_EQ(b.PixelFormat(), imGray8);
  EXPECT_EQ(b.RowData(0)[1], 7);
}

TEST_F(PixelTest, PixelRGBReadsEveryFormat) {
  struct Case {
    TImPixelLayout format;
    std::vector<uint8_t> bytes;
    TImRGB expected;
  };
  float half = 0.5f;
  std::vector<uint8_t> floatBytes(4);
  std::memcpy(floatBytes.data(), &half, 4);
  // BW1 reads the top bit for pixel 0; imGray16 and imRGB48 read the high byte of each
  // little-endian value; imRGB24 bytes are blue first; a float 0.5 reads as 127.
  for (const Case& c :
       {Case{imBW1, {0x80}, Rgb(255, 255, 255)}, Case{imBW1, {0x7F}, Rgb(0, 0, 0)},
        Case{imGray8, {77}, Rgb(77, 77, 77)}, Case{imGray16, {0x34, 0x12}, Rgb(0x12, 0x12, 0x12)},
        Case{imRGB24, {1, 2, 3}, Rgb(3, 2, 1)}, Case{im32f, floatBytes, Rgb(127, 127, 127)},
        Case{imCMYK, {255, 128, 0, 200}, Rgb(200, 100, 0)},
        Case{imRGB48, {0x11, 0xAA, 0x22, 0xBB, 0x33, 0xCC}, Rgb(0xAA, 0xBB, 0xCC)}}) {
    TImBitmap b;
    b.AllocateBuffer(1, 1, c.format);
    std::memcpy(b.RowData(0), c.bytes.data(), c.bytes.size());
    EXPECT_EQ(b.PixelRGB(0, 0), c.expected) << int(c.format);
  }
  TImBitmap pal;
  pal.AllocateBuffer(1, 1, imPal8);
  // Red sits in the entry's high byte: 0x010203 reads as (1, 2, 3).
  pal.SetPaletteEntry(4, 0x010203);
  pal.RowData(0)[0] = 4;
  EXPECT_EQ(pal.PixelRGB(0, 0), Rgb(1, 2, 3));
}

TEST_F(PixelTest, FillWithWritesEveryFormatAndSetsAllOpaque) {
  struct Case {
    TImPixelLayout format;
    double value;
    std::vector<uint8_t> pixel;  // bytes of pixel (1, 0)
    bool allOpaque;
  };
  float one = 1.0f;
  std::vector<uint8_t> oneBytes(4);
  std::memcpy(oneBytes.data(), &one, 4);
  // FillWith's value is cut to the format's width (0x1FF becomes 255) and a 24-bit value is a
  // platform colour, red in its low byte. AllOpaque is expected true only for the format's full
  // white: 0xFFFFFF, 255, 65535 or 1.0.
  for (const Case& c : {Case{imRGB24, 0x0000FF, {0, 0, 255}, false},  // red, as a platform colour
                        Case{imRGB24, 0xFFFFFF, {255, 255, 255}, true},
                        Case{imGray8, 255, {255}, true}, Case{imGray8, 254, {254}, false},
                        Case{imGray8, 0x1FF, {255}, true},  // truncated to the format's width
                        Case{imGray16, 65535, {255, 255}, true}, Case{im32f, 1.0, oneBytes, true},
                        Case{imCMYK, 0x000080, {255, 0, 0, 128}, false},
                        Case{imRGB48, 0x0000FF, {255, 255, 0, 0, 0, 0}, false}}) {
    // Both storages are tried, in memory and in a temp file.
    for (int64_t threshold : {INT64_MAX, int64_t{0}}) {
      TImBitmap::FileBackingThreshold = threshold;
      TImBitmap b;
      b.AllocateBuffer(3, 2, c.format);
      b.FillWith(c.value);
      const size_t size = c.pixel.size();
      for (int y = 0; y < 2; ++y) {
        const uint8_t* row = b.RowData(y);
        // Pixel (1, 0) of each row is compared, past pixel 0, so the fill must repeat across the
        // row.
        EXPECT_EQ(std::vector<uint8_t>(row + size, row + 2 * size), c.pixel)
            << "format " << int(c.format) << " value " << c.value;
      }
      EXPECT_EQ(b.AllOpaque(), c.allOpaque) << int(c.format) << " " << c.value;
    }
  }
  TImBitmap bw;
  bw.AllocateBuffer(5, 2, imBW1);
  // Three sets every bit of the row, the padding bits past the 5 pixels too; byte 3 is padding
  // only.
  bw.FillWith(3);
  EXPECT_EQ(bw.RowData(1)[3], 0xFF);  // padding included
  EXPECT_TRUE(bw.AllOpaque());
  bw.FillWith(0);
  EXPECT_EQ(bw.RowData(0)[0], 0);
  EXPECT_FALSE(bw.AllOpaque());
}

TEST_F(PixelTest, FillAreaClipsToTheImageAndLeavesAllOpaqueAlone) {
  for (TImPixelLayout format : {imBW1, imGray8, imRGB24}) {
    // In a temp file a partly filled row must be read before it is written back.
    TImBitmap::FileBackingThreshold = format == imRGB24 ? 0 : INT64_MAX;
    TImBitmap b;
    b.AllocateBuffer(20, 4, format);
    ASSERT_EQ(b.Location(), format == imRGB24 ? imTempFile : imInMemory);
    b.FillWith(0);
    // The area's bounds are inclusive and clipped to the image: x runs 0 to 12 and y 1 to 3, so
    // rows 0 and columns 13 to 19 stay black.
    b.FillArea(-5, 1, 12, 99, format == imRGB24 ? 0xFFFFFF : 255);
    // Filling an area does not set AllOpaque, even with white; only FillWith changes it here.
    EXPECT_FALSE(b.AllOpaque());
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 20; ++x) {
        const bool inside = y >= 1 && x <= 12;
        EXPECT_EQ(b.PixelRGB(x, y), inside ? Rgb(255, 255, 255) : Rgb(0, 0, 0))
            << "format " << int(format) << " at " << x << "," << y;
      }
  }
}

}  // namespace
