/*
 * Checks the JPEG stream writer byte by byte against libjpeg's decoder and its cjpeg encoder.
 * Encode runs WriteJpegStream into a string stream with a ProgressContext whose Aborting points at
 * the returned flag, and it can also gather the progress percentages. Cjpeg feeds the same pixels
 * to cjpeg through a temporary PPM, and AfterJfifHeader cuts both outputs past the 20-byte JFIF
 * header so that only the density, which cjpeg leaves at 1:1, is ignored. Other cases drive
 * WriteJpegStream directly when they need their own stream, abort flag or progress handler.
 */
#include <gtest/gtest.h>

// clang-format off
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "imageio/ioparams.h"
#include "imageio/jpeg/jpegwriter.h"
#include "support/io_test_support.h"
#include "support/jpeg_test_support.h"

namespace {

using jpegtest::Bytes;
using jpegtest::Find;
using jpegtest::TRgb;

// What one encoding left behind: the written bytes, the abort flag the writer may set, and each
// percentage reported. reports stays empty unless Encode was asked for a handler.
struct TEncoded {
  std::vector<uint8_t> bytes;
  bool aborting = false;
  std::vector<int> reports;
};

// Aborting points into result, so a flag the writer sets is read back from the returned value. The
// handler is attached only when withHandler is true, which lets a test tell "no report made" from
// "no handler".
TEncoded Encode(TImBitmap& image, TIOParamsVals& params, bool withHandler = false) {
  TEncoded result;
  std::ostringstream out;
  ProgressContext progress;
  progress.Aborting = &result.aborting;
  if (withHandler) progress.Handler = [&](void*, int per) { result.reports.push_back(per); };
  WriteJpegStream(out, image, params, progress);
  result.bytes = Bytes(out.str());
  return result;
}

// Four quadrants of clearly different colours, so the decoded sample order shows.
TRgb Quadrants(int x, int y, int w, int h) {
  // Top left red, top right green, bottom left blue, bottom right yellow; for w = 32, h = 16, the
  // pixel (3, 9) is blue because x < 16 and y >= 8.
  if (y < h / 2) return x < w / 2 ? TRgb{255, 0, 0} : TRgb{0, 255, 0};
  return x < w / 2 ? TRgb{0, 0, 255} : TRgb{255, 255, 0};
}

void FillQuadrants(TImBitmap& image, int w, int h) {
  jpegtest::FillRgb(image, w, h, [=](int x, int y) { return Quadrants(x, y, w, h); });
}

// Only four points are sampled, each two pixels in from a corner and so away from the quadrant
// borders where compression blurs colours. For w = 32, h = 16 these are x = 2 or 29 and y = 2 or
// 13.
void ExpectQuadrants(const jpegtest::TRgbImage& decoded, int w, int h, int tolerance) {
  ASSERT_EQ(decoded.width, w);
  ASSERT_EQ(decoded.height, h);
  for (int y : {2, h - 3}) {
    for (int x : {2, w - 3}) {
      const TRgb got = jpegtest::At(decoded, x, y);
      const TRgb want = Quadrants(x, y, w, h);
      EXPECT_TRUE(jpegtest::Near(got, want, tolerance))
          << "at " << x << "," << y << " got " << int(got.r) << " " << int(got.g) << " "
          << int(got.b);
    }
  }
}

// SOI, the APP0 marker, segment length 16, "JFIF" with its zero, version 1.1: the first 13 of the
// 20 header bytes.
const std::vector<uint8_t> kJfifStart = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J',
                                         'F',  'I',  'F',  0x00, 0x01, 0x01};

// The library's own encoder, cjpeg, given the pixels of an imRGB24 image and the options
// `arguments`; empty when it fails.
std::vector<uint8_t> Cjpeg(TImBitmap& image, const std::string& arguments) {
  // A binary PPM (P6, maximum 255) header. The loop below writes each pixel's bytes 2, 1, 0 in
  // that order, because the bitmap keeps them reversed from the PPM's red, green, blue.
  std::string ppm =
      "P6\n" + std::to_string(image.Width()) + " " + std::to_string(image.Height()) + "\n255\n";
  for (int y = 0; y < image.Height(); ++y) {
    const uint8_t* row = image.RowData(y);
    for (int x = 0; x < image.Width(); ++x) {
      ppm += static_cast<char>(row[3 * x + 2]);
      ppm += static_cast<char>(row[3 * x + 1]);
      ppm += static_cast<char>(row[3 * x]);
    }
  }
  const std::string ppmPath = giftest::TempPath("cjpeg_input.ppm");
  giftest::WriteFile(ppmPath, Bytes(ppm));
  std::string theirs;
  // The path is quoted for the shell. A nonzero exit gives an empty vector, which the callers'
  // size checks then reject.
  const int status = giftest::RunCommand("cjpeg " + arguments + " '" + ppmPath + "'", &theirs);
  std::filesystem::remove(ppmPath);
  return status == 0 ? Bytes(theirs) : std::vector<uint8_t>{};
}

// Everything after the JFIF header, whose density cjpeg leaves at 1:1.
std::vector<uint8_t> AfterJfifHeader(const std::vector<uint8_t>& jpeg) {
  // 20 bytes are SOI (2) plus the APP0 segment (2 marker bytes and its 16-byte length). A file of
  // 20 bytes or fewer yields an empty vector.
  return jpeg.size() > 20 ? std::vector<uint8_t>(jpeg.begin() + 20, jpeg.end())
                          : std::vector<uint8_t>{};
}

// Smooth ramps with some texture: every coding option changes at least some bytes.
void FillRamps(TImBitmap& image) {
  // x * 6 peaks at 216 (x = 36) and y * 11 at 220 (y = 20), so the first two channels ramp without
  // wrapping while the third wraps through 0xFF.
  jpegtest::FillRgb(image, 37, 21, [](int x, int y) {
    return TRgb{static_cast<uint8_t>(x * 6), static_cast<uint8_t>(y * 11),
                static_cast<uint8_t>((x * y) & 0xFF)};
  });
}

TEST(JpegWriter, DefaultsGiveBaselineJfifAt300DpiIdenticalToTheLibrarysOwnEncoder) {
  TImBitmap image;
  FillRamps(image);
  TIOParamsVals params;
  const TEncoded ours = Encode(image, params);
  EXPECT_FALSE(ours.aborting);
  ASSERT_GT(ours.bytes.size(), 20u);
  // The seven bytes added next are density unit 1, 0x012C = 300 for both axes, and a 0 x 0
  // thumbnail, completing the 20-byte header.
  std::vector<uint8_t> header = kJfifStart;
  // density unit 1 (dots per inch), 300 x 300, no thumbnail
  header.insert(header.end(), {0x01, 0x01, 0x2C, 0x01, 0x2C, 0x00, 0x00});
  EXPECT_EQ(std::vector<uint8_t>(ours.bytes.begin(), ours.bytes.begin() + 20), header);
  // 0xFFC0 is the baseline frame, 0xFFC2 the progressive one, 0xFFEE the APP14 segment, and 0xFFD9
  // the end-of-image marker.
  EXPECT_NE(Find(ours.bytes, {0xFF, 0xC0}), std::string::npos) << "baseline frame";
  EXPECT_EQ(Find(ours.bytes, {0xFF, 0xC2}), std::string::npos);
  EXPECT_EQ(Find(ours.bytes, {0xFF, 0xEE}), std::string::npos) << "no Adobe marker";
  EXPECT_EQ(std::vector<uint8_t>(ours.bytes.end() - 2, ours.bytes.end()),
            (std::vector<uint8_t>{0xFF, 0xD9}));

  // The same pixels through cjpeg: everything after the JFIF header must be byte for byte the
  // same.
  const std::vector<uint8_t> theirs = Cjpeg(image, "-quality 80 -dct int");
  ASSERT_GT(theirs.size(), 20u);
  EXPECT_EQ(AfterJfifHeader(ours.bytes), AfterJfifHeader(theirs));
}

// Byte 13 is the density unit, and bytes 14 to 17 hold the horizontal and vertical density, high
// byte first. A 0 becomes 300 (0x012C), and 70000 keeps 70000 - 65536 = 4464 = 0x1170.
TEST(JpegWriter, DensityComesFromTheBlockWithTheDefaultForZeroAndSixteenBits) {
  struct TCase {
    int h, v;
    uint8_t hHi, hLo, vHi, vLo;
  };
  const TCase cases[] = {
      {0, 72, 0x01, 0x2C, 0x00, 0x48},
      {96, 0, 0x00, 0x60, 0x01, 0x2C},
      {70000, 65535, 0x11, 0x70, 0xFF, 0xFF},  // 70000 keeps its low 16 bits, 4464
  };
  TImBitmap image;
  FillQuadrants(image, 8, 8);
  for (const TCase& c : cases) {
    TIOParamsVals params;
    params.SetHorizontalDpi(c.h);
    params.SetVerticalDpi(c.v);
    const TEncoded out = Encode(image, params);
    ASSERT_GT(out.bytes.size(), 20u);
    EXPECT_EQ(out.bytes[13], 0x01) << c.h;
    EXPECT_EQ((std::vector<uint8_t>(out.bytes.begin() + 14, out.bytes.begin() + 18)),
              (std::vector<uint8_t>{c.hHi, c.hLo, c.vHi, c.vLo}))
        << c.h << " x " << c.v;
  }
}

TEST(JpegWriter, ColourSpacesPickHeaderAndKeepTheSampleOrder) {
  struct TCase {
    int space;
    bool jfif;
    bool adobe;
    int components;
  };
  const TCase cases[] = {
      {2, true, false, 3},  // YCbCr
      {1, true, false, 1},  // greyscale
      {0, false, true, 3},  // RGB
      {7, false, true, 3},  // any other value: RGB
      {3, false, true, 4},  // CMYK
      {4, false, true, 4},  // YCCK
  };
  const int w = 32, h = 16;
  TImBitmap image;
  FillQuadrants(image, w, h);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.space);
    TIOParamsVals params;
    params.JpegColorSpace = static_cast<uint8_t>(c.space);
    params.JpegQuality = 100;
    const TEncoded out = Encode(image, params);
    EXPECT_EQ(Find(out.bytes, Bytes("JFIF")) != std::string::npos, c.jfif);
    EXPECT_EQ(
        Find(out.bytes, {0xFF, 0xEE, 0x00, 0x0E, 'A', 'd', 'o', 'b', 'e'}) != std::string::npos,
        c.adobe);
    // In the frame header, byte 9 is the component count: 2 for the marker, 2 for the length, 1
    // for the precision, then 2 each for the height and the width.
    const size_t sof = Find(out.bytes, {0xFF, 0xC0});
    ASSERT_NE(sof, std::string::npos);
    EXPECT_EQ(out.bytes.at(sof + 9), c.components);
    const jpegtest::TRgbImage decoded = jpegtest::DecodeJpeg(out.bytes);
    if (c.space == 1) {
      // Grey levels of red and green must differ the way luminance says.
      ASSERT_EQ(decoded.width, w);
      // Red's grey (about 76) must be more than 40 below green's (about 150), following luminance
      // weights of roughly 0.3 and 0.59.
      EXPECT_LT(jpegtest::At(decoded, 2, 2).r + 40, jpegtest::At(decoded, w - 3, 2).r);
    } else {
      // CMYK is stored inverted, as readers expect with the Adobe marker.
      ExpectQuadrants(decoded, w, h, 8);
    }
  }
}

// Each coding option gives the bytes the library's own encoder gives with the same option,
// and those differ from the defaults' (an option the writer ignored would not pass).
TEST(JpegWriter, CodingOptionsGiveTheBytesOfTheLibrarysOwnEncoder) {
  struct TCase {
    const char* label;
    std::function<void(TIOParamsVals&)> set;
    const char* cjpegArguments;
    bool sameAsDefaults;
  };
  const TCase cases[] = {
      {"progressive", [](TIOParamsVals& p) { p.JpegProgressive = true; },
       "-quality 80 -dct int -progressive", false},
      {"optimised", [](TIOParamsVals& p) { p.JpegOptimizeCoding = true; },
       "-quality 80 -dct int -optimize", false},
      {"fast integer DCT", [](TIOParamsVals& p) { p.JpegDctMethod = 1; }, "-quality 80 -dct fast",
       false},
      {"float DCT", [](TIOParamsVals& p) { p.JpegDctMethod = 2; }, "-quality 80 -dct float", false},
      {"unknown DCT counts as integer", [](TIOParamsVals& p) { p.JpegDctMethod = 9; },
       "-quality 80 -dct int", true},
      {"smoothing", [](TIOParamsVals& p) { p.JpegSmoothing = 50; },
       "-quality 80 -dct int -smooth 50", false},
      // Always baseline tables, where cjpeg would otherwise write 16-bit ones at low quality.
      {"quality 0 counts as 1", [](TIOParamsVals& p) { p.JpegQuality = 0; },
       "-quality 1 -baseline -dct int", false},
      {"quality 500 counts as 100", [](TIOParamsVals& p) { p.JpegQuality = 500; },
       "-quality 100 -dct int", false},
  };
  TImBitmap image;
  FillRamps(image);
  // cjpeg's default-option output is the reference that each case's option must change, unless
  // sameAsDefaults says it must not.
  const std::vector<uint8_t> defaults = Cjpeg(image, "-quality 80 -dct int");
  ASSERT_GT(defaults.size(), 20u);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.label);
    TIOParamsVals params;
    c.set(params);
    const TEncoded ours = Encode(image, params);
    EXPECT_FALSE(ours.aborting);
    const std::vector<uint8_t> theirs = Cjpeg(image, c.cjpegArguments);
    ASSERT_GT(theirs.size(), 20u);
    // Both comparisons skip the JFIF header, so only coding differences count.
    EXPECT_EQ(AfterJfifHeader(theirs) == AfterJfifHeader(defaults), c.sameAsDefaults);
    EXPECT_EQ(AfterJfifHeader(ours.bytes), AfterJfifHeader(theirs));
  }
  // Forced baseline: even quality 1 keeps every quantisation value within 8 bits (Pq = 0).
  TIOParamsVals worst;
  worst.JpegQuality = 1;
  const TEncoded q1 = Encode(image, worst);
  const size_t dqt = Find(q1.bytes, {0xFF, 0xDB});
  ASSERT_NE(dqt, std::string::npos);
  // Byte 4 after the DQT marker holds precision and table number; a high nibble of 0 means 8-bit
  // values. libjpeg scales quality 1 to 5000 percent, so the first value would be 800.
  EXPECT_EQ(q1.bytes.at(dqt + 4) >> 4, 0);
  EXPECT_EQ(q1.bytes.at(dqt + 5), 255) << "first luminance value 16 * 50 capped at 255";
}

TEST(JpegWriter, MarkerListIsWrittenInOrderWithoutApp14) {
  TImBitmap image;
  FillQuadrants(image, 8, 8);
  TIOParamsVals params;
  // The 0xEE entry must be dropped. The empty comment is still written, as a bare length of 2.
  params.JpegMarkers = {{0xEE, Bytes("Adobe-like")},
                        {0xFE, Bytes("first")},
                        {0xE1, Bytes("Exif")},
                        {0xFE, Bytes("")}};
  // Each length counts itself: "first" gives 2 + 5 = 7, and "Exif" gives 2 + 4 = 6. The list is
  // expected right before the first quantisation table (0xFFDB).
  const TEncoded out = Encode(image, params);
  const std::vector<uint8_t> expected = {0xFF, 0xFE, 0x00, 0x07, 'f',  'i',  'r', 's',
                                         't',  0xFF, 0xE1, 0x00, 0x06, 'E',  'x', 'i',
                                         'f',  0xFF, 0xFE, 0x00, 0x02, 0xFF, 0xDB};
  // Right after the JFIF header, before the tables.
  EXPECT_EQ(Find(out.bytes, expected), 20u);
  EXPECT_EQ(Find(out.bytes, Bytes("Adobe")), std::string::npos);
  EXPECT_EQ(Find(out.bytes, {0xFF, 0xEE}), std::string::npos);
}

TEST(JpegWriter, SizeLimitRaisesTheLibraryMessageAndSetsAbort) {
  TImBitmap tallest;
  // 65500 rows still encode and decode, while the loop below shows that 65501 in either direction
  // is refused.
  jpegtest::FillRgb(tallest, 1, 65500, [](int, int y) { return TRgb{uint8_t(y), 0, 0}; });
  TIOParamsVals params;
  const TEncoded ok = Encode(tallest, params);
  EXPECT_FALSE(ok.aborting);
  EXPECT_EQ(jpegtest::DecodeJpeg(ok.bytes).height, 65500);

  for (auto [w, h] : {std::pair{1, 65501}, std::pair{65501, 1}}) {
    TImBitmap image;
    jpegtest::FillRgb(image, w, h, [](int, int) { return TRgb{1, 2, 3}; });
    std::ostringstream out;
    bool aborting = false;
    ProgressContext progress;
    progress.Aborting = &aborting;
    try {
      WriteJpegStream(out, image, params, progress);
      ADD_FAILURE() << "no exception for " << w << " x " << h;
    } catch (const EImJpegException& e) {
      // The library's dimension argument appears as '?', not as its number.
      EXPECT_STREQ(e.what(), "Maximum supported image dimension is ? pixels");
    }
    EXPECT_TRUE(aborting);
  }
}

TEST(JpegWriter, MessagesShowArgumentsAsQuestionMarks) {
  // jpeg_std_error fills in the library's standard message table. Each format argument is expected
  // as '?', and a code below zero or past the table as "Corrupted".
  jpeg_error_mgr err{};
  jpeg_std_error(&err);
  const std::pair<int, const char*> cases[] = {
      {JERR_IMAGE_TOO_BIG, "Maximum supported image dimension is ? pixels"},
      {JERR_BAD_LENGTH, "Bogus marker length"},
      {JERR_WIDTH_OVERFLOW, "Image too wide for this implementation"},
      {JMSG_NOMESSAGE, "Bogus message code ?"},
      {JERR_BAD_J_COLORSPACE, "Bogus JPEG colorspace"},
      {JERR_BAD_COMPONENT_ID, "Invalid component ID ? in SOS"},
      {JERR_MISMATCHED_QUANT_TABLE, "Cannot transcode due to multiple use of quantization table ?"},
      {-1, "Corrupted"},
      {100000, "Corrupted"},
  };
  for (const auto& [code, text] : cases) {
    err.msg_code = code;
    EXPECT_EQ(JpegMessageText(err), text) << code;
  }
}

TEST(JpegWriter, BlackAndWhiteSourceIsWrittenInColourAndLeftUnchanged) {
  TImBitmap image;
  // Pixels with x >= 16 are set, and they decode as white; x = 3 decodes black and x = 30 white.
  jpegtest::FillBw(image, 40, 16, [](int x, int) { return x >= 16; });
  std::vector<uint8_t> before;
  // Eight bytes per row are copied, covering the 40 one-bit pixels (5 bytes), so any change the
  // writer made to the source shows.
  for (int y = 0; y < 16; ++y) before.insert(before.end(), image.RowData(y), image.RowData(y) + 8);
  TIOParamsVals params;
  params.JpegQuality = 100;
  const TEncoded out = Encode(image, params);
  const size_t sof = Find(out.bytes, {0xFF, 0xC0});
  ASSERT_NE(sof, std::string::npos);
  // Three components: the one-bit source is encoded as colour, not grey.
  EXPECT_EQ(out.bytes.at(sof + 9), 3);
  const jpegtest::TRgbImage decoded = jpegtest::DecodeJpeg(out.bytes);
  ASSERT_EQ(decoded.width, 40);
  EXPECT_TRUE(jpegtest::Near(jpegtest::At(decoded, 3, 5), {0, 0, 0}, 6));
  EXPECT_TRUE(jpegtest::Near(jpegtest::At(decoded, 30, 5), {255, 255, 255}, 6));
  EXPECT_EQ(image.PixelFormat(), imBW1);
  std::vector<uint8_t> after;
  for (int y = 0; y < 16; ++y) after.insert(after.end(), image.RowData(y), image.RowData(y) + 8);
  EXPECT_EQ(after, before);
}

// An empty image sets the abort flag and writes no byte. Since a handler is attached, the empty
// report list shows that no progress was reported either.
TEST(JpegWriter, EmptyImageWritesNothingAndSetsAbort) {
  TImBitmap image;
  TIOParamsVals params;
  const TEncoded out = Encode(image, params, true);
  EXPECT_TRUE(out.aborting);
  EXPECT_TRUE(out.bytes.empty());
  EXPECT_TRUE(out.reports.empty());
}

TEST(JpegWriter, ProgressIsReportedPerRowAndAnAbortStopsTheRows) {
  TImBitmap image;
  FillQuadrants(image, 16, 7);
  TIOParamsVals params;
  const TEncoded full = Encode(image, params, true);
  // trunc(k * 100 / 7) for k = 1..7
  EXPECT_EQ(full.reports, (std::vector<int>{14, 28, 42, 57, 71, 85, 100}));

  std::ostringstream out;
  bool aborting = false;
  std::vector<int> reports;
  ProgressContext progress;
  progress.Aborting = &aborting;
  progress.Handler = [&](void*, int per) {
    reports.push_back(per);
    // Aborting inside the third report must stop the writer before the fourth row is written.
    if (reports.size() == 3) aborting = true;
  };
  WriteJpegStream(out, image, params, progress);
  EXPECT_EQ(reports.size(), 3u);
  // RowsDone counts rows handed to the encoder, so it equals the number of reports seen.
  EXPECT_EQ(progress.RowsDone, 3);
  // Not finished: nothing of the data was flushed from the 64 KiB buffer and no EOI exists.
  EXPECT_EQ(Find(Bytes(out.str()), {0xFF, 0xD9}), std::string::npos);
}

TEST(JpegWriter, OutputGoesOutIn64KiBWritesAndAShortWriteAbortsQuietly) {
  TImBitmap noise;
  uint32_t seed = 12345;
  // A linear congruential sequence gives noise that compresses poorly, so 256 x 256 at quality 100
  // needs more than one 64 KiB write.
  jpegtest::FillRgb(noise, 256, 256, [&](int, int) {
    seed = seed * 1103515245u + 12345u;
    return TRgb{uint8_t(seed >> 8), uint8_t(seed >> 16), uint8_t(seed >> 24)};
  });
  TIOParamsVals params;
  params.JpegQuality = 100;
  {
    // A sink with no practical limit, which records the size of each write it receives.
    iotest::TLimitedBuf sink(SIZE_MAX);
    std::ostream out(&sink);
    bool aborting = false;
    ProgressContext progress;
    progress.Aborting = &aborting;
    WriteJpegStream(out, noise, params, progress);
    EXPECT_FALSE(aborting);
    ASSERT_GE(sink.writes.size(), 2u);
    // Every write but the last is exactly 65536 bytes; the last takes the remainder.
    for (size_t i = 0; i + 1 < sink.writes.size(); ++i) EXPECT_EQ(sink.writes[i], 65536u);
    EXPECT_LE(sink.writes.back(), 65536u);
  }
  {
    // With room for only 1000 bytes, the first 64 KiB write comes up short. The writer then sets
    // aborting, throws nothing, and stops at the next row boundary without flushing the rest.
    iotest::TLimitedBuf sink(1000);
    std::ostream out(&sink);
    bool aborting = false;
    ProgressContext progress;
    progress.Aborting = &aborting;
    EXPECT_NO_THROW(WriteJpegStream(out, noise, params, progress));
    EXPECT_TRUE(aborting);
    EXPECT_EQ(sink.writes.size(), 1u) << "stops at the row boundary, no flush of the tail";
    EXPECT_LT(progress.RowsDone, 256);
  }
}

}  // namespace
