/*
 * Checks how TPlatformBitmap lays out its rows, keeps pixels across a resize, converts them when
 * the pixel format changes, and copies from another bitmap. Each test builds bitmaps directly and
 * checks the result through RowStride, ScanLine or PixelColor.
 */
#include "platform/platform_bitmap.h"

#include <gtest/gtest.h>

TEST(PlatformBitmap, RowsAreBottomUpAndFourByteAligned) {
  TPlatformBitmap bmp(5, 3, TPlatformPixelFormat::pf24bit);
  // Five pixels of three bytes make 15 bytes, and padding to a multiple of four gives a stride of
  // 16.
  EXPECT_EQ(bmp.RowStride(), 16);
  // The last row starts the buffer, so row 0 lies one stride above row 1 in memory.
  EXPECT_EQ(bmp.ScanLine(2), bmp.Bits());
  EXPECT_EQ(bmp.ScanLine(0) - bmp.ScanLine(1), 16);
  TPlatformBitmap mono(33, 2, TPlatformPixelFormat::pf1bit);
  // Thirty-three one-bit pixels need 5 bytes, and padding to four-byte rows makes 8.
  EXPECT_EQ(mono.RowStride(), 8);
  EXPECT_TRUE(mono.Monochrome());
}

TEST(PlatformBitmap, ResizeKeepsOverlapAndFormatChangeConverts) {
  TPlatformBitmap bmp(2, 2, TPlatformPixelFormat::pf24bit);
  bmp.SetPixelColor(0, 0, {255, 0, 0});
  bmp.SetPixelColor(1, 1, {255, 255, 255});
  bmp.SetSize(3, 4);
  EXPECT_EQ(bmp.PixelColor(0, 0), (TPaletteEntry{255, 0, 0}));
  EXPECT_EQ(bmp.PixelColor(1, 1), (TPaletteEntry{255, 255, 255}));
  EXPECT_EQ(bmp.PixelColor(2, 3), (TPaletteEntry{0, 0, 0}));
  bmp.SetPixelFormat(TPlatformPixelFormat::pf16bit);
  // Sixteen-bit pixels keep five bits of red, so 255 comes back as 248.
  EXPECT_EQ(bmp.PixelColor(0, 0), (TPaletteEntry{248, 0, 0}));
  bmp.SetPixelFormat(TPlatformPixelFormat::pf1bit);
  EXPECT_EQ(bmp.PixelColor(1, 1), (TPaletteEntry{255, 255, 255}));
  // The white pixel stays white in one bit, and a pixel never set stays black.
  EXPECT_EQ(bmp.PixelColor(0, 1), (TPaletteEntry{0, 0, 0}));
}

TEST(PlatformBitmap, DrawCopiesAtOriginClipped) {
  TPlatformBitmap src(3, 3, TPlatformPixelFormat::pf1bit);
  src.SetPixelColor(2, 2, {255, 255, 255});
  src.SetPixelColor(0, 0, {255, 255, 255});
  TPlatformBitmap dst(2, 2, TPlatformPixelFormat::pf24bit);
  // Only the 2 by 2 overlap at the origin is copied, so the source's white pixel at (2,2) falls
  // outside the destination.
  dst.Draw(src);
  EXPECT_EQ(dst.PixelColor(0, 0), (TPaletteEntry{255, 255, 255}));
  EXPECT_EQ(dst.PixelColor(1, 1), (TPaletteEntry{0, 0, 0}));
}
