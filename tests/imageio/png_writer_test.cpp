/*
 * Tests the PNG writer by encoding in-memory bitmaps with WritePngStream and decoding the bytes
 * with netpbm's pngtopnm and with ImageMagick, so the output is judged by decoders other than its
 * own. Encode captures the bytes, the abort flag and every progress percentage, and HeaderOf reads
 * the header fields straight from the bytes. The cases cover truecolour, grey, 1-bit and palette
 * images, rows of mixed content that drive filter choice, and compression levels. They also cover
 * a failing output stream, an empty image and the file-saving component.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "imageio/imageboxio.h"
#include "imageio/imfilestream.h"
#include "imageio/imwriters.h"
#include "support/io_test_support.h"
#include "support/jpeg_test_support.h"

namespace {

using giftest::TRgbImage;
using jpegtest::TRgb;

// Everything one encode produces: the output bytes, the abort flag the writer sets, and each
// progress percentage in the order it was reported.
struct TEncoded {
  std::vector<uint8_t> bytes;
  bool aborting = false;
  std::vector<int> reports;
};

// Encodes into memory with a copy of setup as the parameters; the progress context points the
// writer at result.aborting and logs every percentage it reports.
TEncoded Encode(TImBitmap& image, const TIOParamsVals& setup = TIOParamsVals()) {
  TEncoded result;
  std::ostringstream out;
  TIOParamsVals params = setup;
  ProgressContext progress;
  progress.Aborting = &result.aborting;
  progress.Handler = [&](void*, int per) { result.reports.push_back(per); };
  WritePngStream(out, image, params, progress);
  result.bytes = jpegtest::Bytes(out.str());
  return result;
}

// netpbm's decoding, widened to a PPM so every colour type compares the same way.
TRgbImage DecodeWithNetpbm(const std::vector<uint8_t>& png) {
  // The PNG and the converted PPM share a temporary base name, and both are removed whether or not
  // the command succeeded.
  const std::string path = giftest::TempPath("netpbm.png");
  const std::string ppm = path + ".ppm";
  giftest::WriteFile(path, png);
  const int status =
      giftest::RunCommand("pngtopnm '" + path + "' | ppmtoppm > '" + ppm + "' 2>/dev/null");
  // A failed command gives an empty image, which then fails the size assertions in ExpectPixels
  // instead of parsing a missing file.
  TRgbImage image = status == 0 ? jpegtest::ParsePnm(giftest::ReadFile(ppm)) : TRgbImage{};
  std::filesystem::remove(path);
  std::filesystem::remove(ppm);
  return image;
}

// The same round trip through ImageMagick, using the shared test helper on a temporary file.
TRgbImage DecodeWithMagick(const std::vector<uint8_t>& png) {
  const std::string path = giftest::TempPath("magick.png");
  giftest::WriteFile(path, png);
  TRgbImage image = giftest::DecodeWithMagick(path);
  std::filesystem::remove(path);
  return image;
}

// The header as a decoder reads it: width, height, bit depth, colour type.
struct THeader {
  uint32_t width, height;
  int depth, colourType;
};
// Reads the IHDR fields at fixed offsets: 8 signature bytes, 4 bytes of chunk length and 4 of
// chunk type put the width at 16 and the height at 20, then the depth and colour type at 24 and
// 25. The input must hold at least 26 bytes, and the values are big-endian.
THeader HeaderOf(const std::vector<uint8_t>& png) {
  auto be32 = [&](size_t at) {
    return uint32_t{png[at]} << 24 | uint32_t{png[at + 1]} << 16 | uint32_t{png[at + 2]} << 8 |
           png[at + 3];
  };
  return THeader{be32(16), be32(20), png[24], png[25]};
}

// The fixed 8-byte PNG signature that every file must start with.
const std::vector<uint8_t> kSignature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// Asymmetric, so a mirrored row order or swapped channels shows.
TRgb Corner(int x, int y) {
  if (x == 0 && y == 0) return TRgb{255, 0, 0};
  if (x == 2 && y == 0) return TRgb{0, 0, 255};
  // Row 1 varies red with x, so (2,1) is {20,200,30}; the remaining pixel, (1,0), is green.
  if (y == 1) return TRgb{static_cast<uint8_t>(10 * x), 200, 30};
  return TRgb{0, 255, 0};
}

// Compares every pixel with tolerance 0. A size mismatch stops this helper before it indexes out
// of range, and decoder names the tool in each message.
void ExpectPixels(const TRgbImage& decoded, int w, int h, const std::function<TRgb(int, int)>& want,
                  const char* decoder) {
  ASSERT_EQ(decoded.width, w) << decoder;
  ASSERT_EQ(decoded.height, h) << decoder;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const TRgb got = jpegtest::At(decoded, x, y);
      const TRgb exp = want(x, y);
      EXPECT_TRUE(jpegtest::Near(got, exp, 0))
          << decoder << " at " << x << "," << y << ": " << int(got.r) << " " << int(got.g) << " "
          << int(got.b);
    }
}

TEST(PngWriter, TruecolourRoundTripsThroughTwoDecoders) {
  TImBitmap image;
  jpegtest::FillRgb(image, 3, 2, Corner);
  TEncoded png = Encode(image);
  ASSERT_FALSE(png.aborting);
  ASSERT_GT(png.bytes.size(), 40u);
  EXPECT_TRUE(std::equal(kSignature.begin(), kSignature.end(), png.bytes.begin()));
  const THeader header = HeaderOf(png.bytes);
  EXPECT_EQ(header.width, 3u);
  EXPECT_EQ(header.height, 2u);
  EXPECT_EQ(header.depth, 8);
  // Colour type 2 is truecolour, here with 8 bits per channel.
  EXPECT_EQ(header.colourType, 2);
  ExpectPixels(DecodeWithNetpbm(png.bytes), 3, 2, Corner, "pngtopnm");
  ExpectPixels(DecodeWithMagick(png.bytes), 3, 2, Corner, "ImageMagick");
  // Progress ends at 100 and never goes back.
  ASSERT_FALSE(png.reports.empty());
  EXPECT_EQ(png.reports.back(), 100);
  // is_sorted accepts repeats, so equal reports in a row still pass.
  EXPECT_TRUE(std::is_sorted(png.reports.begin(), png.reports.end()));
}

// Flat rows (runs, as text on a page) and noisy rows (as a photograph) take different filters
// row by row; switching between them in any order must not change a pixel. The first row, and
// rows next to both kinds, are where a filter that reads the row above would go wrong.
TEST(PngWriter, RowsOfRunsAndOfNoiseMixedInAnyOrderRoundTrip) {
  const char* kinds[] = {"RRNNRNRRRN", "NRRNNNRNRR"};  // R: runs, N: noise
  for (const char* order : kinds) {
    // Ten rows of 37 pixels; each letter of order picks the content of its row.
    const int w = 37, h = static_cast<int>(std::strlen(order));
    auto pixel = [&](int x, int y) {
      if (order[y] == 'R')
        return x < 20 ? TRgb{255, 255, 255} : TRgb{20, 40, static_cast<uint8_t>(y)};
      // Noise channels wrap in the uint8_t casts: red at (4,0) is 284, stored as 28.
      return TRgb{static_cast<uint8_t>(x * 71 + y * 13), static_cast<uint8_t>(x * x + y),
                  static_cast<uint8_t>(x * 5 ^ y * 29)};
    };
    TImBitmap image;
    jpegtest::FillRgb(image, w, h, pixel);
    TEncoded png = Encode(image);
    ASSERT_FALSE(png.aborting) << order;
    ExpectPixels(DecodeWithNetpbm(png.bytes), w, h, pixel, order);
    ExpectPixels(DecodeWithMagick(png.bytes), w, h, pixel, order);

    // The same rows in 8-bit grey, which chooses its filters the same way.
    TImBitmap grey;
    grey.AllocateBuffer(w, h, imGray8);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) grey.RowData(y)[x] = pixel(x, y).r;
    TEncoded greyPng = Encode(grey);
    ASSERT_FALSE(greyPng.aborting) << order;
    // Colour type 0 is greyscale.
    EXPECT_EQ(HeaderOf(greyPng.bytes).colourType, 0);
    auto greyPixel = [&](int x, int y) {
      const uint8_t v = pixel(x, y).r;
      return TRgb{v, v, v};
    };
    // Only netpbm decodes the grey file; its PPM widening turns each grey level into an equal RGB
    // triple.
    ExpectPixels(DecodeWithNetpbm(greyPng.bytes), w, h, greyPixel, order);
  }
}

TEST(PngWriter, OneBitImageIsWrittenAsOneBitGrey) {
  // 11 wide: the last byte of each row is only partly used.
  auto white = [](int x, int y) { return (x + 2 * y) % 3 == 0 || x == 10; };
  TImBitmap image;
  // Pixel (0,0) is white because 0 % 3 is 0, and column 10 is white in every row, so the partly
  // used last byte carries image bits.
  jpegtest::FillBw(image, 11, 3, white);
  TEncoded png = Encode(image);
  ASSERT_FALSE(png.aborting);
  const THeader header = HeaderOf(png.bytes);
  // A 1-bit bitmap stays at depth 1 with colour type 0 and is not widened to 8 bits.
  EXPECT_EQ(header.depth, 1);
  EXPECT_EQ(header.colourType, 0);
  auto want = [&](int x, int y) { return white(x, y) ? TRgb{255, 255, 255} : TRgb{0, 0, 0}; };
  ExpectPixels(DecodeWithNetpbm(png.bytes), 11, 3, want, "pngtopnm");
  ExpectPixels(DecodeWithMagick(png.bytes), 11, 3, want, "ImageMagick");
}

TEST(PngWriter, PaletteImageKeepsItsPaletteAndIndices) {
  TImBitmap image;
  image.AllocateBuffer(4, 2, imPal8);
  const int32_t colours[] = {0x102030, 0xFF8000, 0x00FF7F};
  for (int i = 0; i < 3; ++i) image.SetPaletteEntry(i, colours[i]);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) image.RowData(y)[x] = static_cast<uint8_t>((x + y) % 3);
  TEncoded png = Encode(image);
  ASSERT_FALSE(png.aborting);
  const THeader header = HeaderOf(png.bytes);
  EXPECT_EQ(header.depth, 8);
  // Colour type 3 is indexed colour, with an 8-bit index per pixel.
  EXPECT_EQ(header.colourType, 3);
  auto want = [&](int x, int y) {
    const TImRGB c = UnpackRGB(colours[(x + y) % 3]);
    return TRgb{c.r, c.g, c.b};
  };
  ExpectPixels(DecodeWithNetpbm(png.bytes), 4, 2, want, "pngtopnm");
  // Writing must not convert the bitmap's own pixel format.
  EXPECT_EQ(image.PixelFormat(), imPal8);
}

TEST(PngWriter, OtherFormatsAreWrittenAsTruecolourWithoutChangingTheImage) {
  TImBitmap image;
  // A 16-bit grey buffer is written as truecolour. Its pixel values are never set, so only the
  // colour type, the decoded width and the unchanged format are checked.
  image.AllocateBuffer(2, 2, imGray16);
  TEncoded png = Encode(image);
  ASSERT_FALSE(png.aborting);
  EXPECT_EQ(HeaderOf(png.bytes).colourType, 2);
  EXPECT_EQ(image.PixelFormat(), imGray16);
  EXPECT_EQ(DecodeWithNetpbm(png.bytes).width, 2);
}

TEST(PngWriter, CompressionSettingTradesSizeAndDecodesTheSame) {
  auto pattern = [](int x, int y) {
    return TRgb{static_cast<uint8_t>(x % 7 * 30), static_cast<uint8_t>(y % 5 * 50), 128};
  };
  TImBitmap image;
  jpegtest::FillRgb(image, 64, 64, pattern);
  TIOParamsVals stored;
  // Level 0 must give a file larger than the 12288 raw pixel bytes (64 × 64 × 3). Level 9 must
  // come in under a quarter of that on this pattern, which repeats every 7 columns and every 5
  // rows.
  stored.PngCompression = 0;
  TIOParamsVals best;
  best.PngCompression = 9;
  TEncoded plain = Encode(image, stored);
  TEncoded small = Encode(image, best);
  EXPECT_GT(plain.bytes.size(), 64u * 64 * 3);
  EXPECT_LT(small.bytes.size(), plain.bytes.size() / 4);
  ExpectPixels(DecodeWithNetpbm(plain.bytes), 64, 64, pattern, "level 0");
  ExpectPixels(DecodeWithNetpbm(small.bytes), 64, 64, pattern, "level 9");
}

TEST(PngWriter, ShortWriteSetsTheAbortFlagWithoutAnException) {
  auto noise = [](int x, int y) {
    return TRgb{static_cast<uint8_t>(x * 37 ^ y * 11), static_cast<uint8_t>(x * y), 7};
  };
  TImBitmap image;
  jpegtest::FillRgb(image, 200, 200, noise);
  // The output buffer is limited to 1000 bytes, far less than a 200 × 200 noise image needs, so a
  // write fails partway; the writer must report this through the abort flag and not throw.
  iotest::TLimitedBuf disk(1000);
  std::ostream out(&disk);
  TIOParamsVals params;
  bool aborting = false;
  ProgressContext progress;
  progress.Aborting = &aborting;
  EXPECT_NO_THROW(WritePngStream(out, image, params, progress));
  EXPECT_TRUE(aborting);
  EXPECT_LE(disk.data.size(), 1000u);
}

TEST(PngWriter, EmptyImageWritesNothingAndAborts) {
  // A default bitmap has no buffer, and the writer aborts before emitting even the signature.
  TImBitmap image;
  TEncoded png = Encode(image);
  EXPECT_TRUE(png.aborting);
  EXPECT_TRUE(png.bytes.empty());
}

TEST(PngWriter, ComponentSavesAFileAndRefusesAnUncreatableOne) {
  TImageBoxIO io;
  jpegtest::FillRgb(*io.Bitmap(), 3, 2, Corner);
  int finished = 0;
  // OnFinishWork counts completed saves, and exactly one is expected after a good save.
  io.OnFinishWork = [&](void*) { ++finished; };
  const std::string path = giftest::TempPath("component.png");
  io.SavePngFile(path);
  EXPECT_FALSE(io.Aborting());
  EXPECT_EQ(finished, 1);
  ExpectPixels(DecodeWithNetpbm(giftest::ReadFile(path)), 3, 2, Corner, "pngtopnm");
  std::filesystem::remove(path);
  // A path inside a folder that does not exist cannot be created, and SavePngFile throws
  // EImFileCreateError.
  EXPECT_THROW(io.SavePngFile(giftest::TempPath("no/such/folder.png")), EImFileCreateError);
}

}  // namespace
