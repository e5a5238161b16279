#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "imageio/gif/gif_lzw.h"
#include "imageio/imageboxio.h"
#include "imageio/imwriters.h"
#include "support/gif_test_support.h"
#include "support/io_test_support.h"

namespace {

using giftest::TGifFile;

struct TGifResult {
  std::vector<uint8_t> bytes;
  TGifFile file;
  bool aborted = false;
  std::vector<int> progress;
  TIOParamsVals params;
};

// Runs the writer on a memory stream with a fresh parameter block adjusted by `setup`.
TGifResult WriteGif(TImBitmap& image, const std::function<void(TIOParamsVals&)>& setup = {}) {
  TGifResult result;
  if (setup) setup(result.params);
  std::ostringstream out;
  ProgressContext progress;
  progress.Aborting = &result.aborted;
  progress.Handler = [&](void*, int per) { result.progress.push_back(per); };
  WriteGifStream(out, image, result.params, progress);
  std::string s = out.str();
  result.bytes.assign(s.begin(), s.end());
  result.file = giftest::ParseGif(result.bytes);
  return result;
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& b, size_t from, size_t count) {
  return std::vector<uint8_t>(b.begin() + from, b.begin() + from + count);
}

TImRGB Rgb(uint8_t r, uint8_t g, uint8_t b) { return TImRGB{b, g, r}; }

// Colour of the palette entry a pixel refers to.
TImRGB PaletteColour(const TGifFile& f, size_t pixel) {
  const uint8_t* e = f.Entry(f.indices[pixel]);
  return Rgb(e[0], e[1], e[2]);
}

std::string Temp(const std::string& name) { return giftest::TempPath("writer_" + name); }

// A small picture with many colours: smooth shading that needs a learned palette.
// The picture a decoder makes of the file: every pixel in its palette colour.
std::unique_ptr<TImBitmap> Decoded(const TGifFile& f) {
  return iotest::MakeRgb(f.width, f.height, [&](int x, int y) {
    return PaletteColour(f, static_cast<size_t>(y) * f.width + x);
  });
}

std::unique_ptr<TImBitmap> Shaded(int width, int height) {
  return iotest::MakeRgb(width, height, [](int x, int y) {
    return Rgb(static_cast<uint8_t>(x * 255 / 63 % 256), static_cast<uint8_t>(y * 4 % 256),
               static_cast<uint8_t>((x * y) % 256));
  });
}

// A page as a browser renders it, small enough for every decoder: white paper, a banner,
// a sidebar, lines of dark text, and a shaded picture with thousands of colours.
std::unique_ptr<TImBitmap> PageCapture(int width, int height) {
  return iotest::MakeRgb(width, height, [width](int x, int y) {
    if (y < 90) return Rgb(32, 72, 140);
    if (x > width - 240) return Rgb(242, 242, 246);
    const int band = (y / 700) % 3;
    if (band == 2 && x > 40 && x < width - 300) {
      double s = std::sin(x * 0.02) * std::cos(y * 0.013);
      return Rgb(static_cast<uint8_t>(90 + 60 * s + (y % 700) / 6),
                 static_cast<uint8_t>(140 + 50 * std::sin(x * 0.004 + y * 0.002)),
                 static_cast<uint8_t>(200 - (y % 700) / 5 - 30 * s));
    }
    const int line = y % 22;
    if (line > 3 && line < 17 && x > 40 && x < width - 300 &&
        ((x * 13 + line * 7 + (x / 9) * 31 + y / 22) % 11) < 4)
      return (y / 22) % 9 == 0 ? Rgb(0, 0, 238) : Rgb(20, 20, 20);
    return Rgb(255, 255, 255);
  });
}

// Every decoded pixel must be the palette colour of the index the file holds for it.
void ExpectDecodersAgree(const std::string& path, const TGifFile& file, bool withMagick = true) {
  std::vector<std::pair<const char*, giftest::TRgbImage (*)(const std::string&)>> decoders = {
      {"gif2rgb", giftest::DecodeWithGiflib}, {"giftopnm", giftest::DecodeWithNetpbm}};
  if (withMagick) decoders.push_back({"convert", giftest::DecodeWithMagick});
  for (auto [name, decode] : decoders) {
    giftest::TRgbImage image = decode(path);
    ASSERT_EQ(image.width, file.width) << name << " " << path;
    ASSERT_EQ(image.height, file.height) << name << " " << path;
    size_t mismatches = 0;
    for (size_t i = 0; i < file.indices.size(); ++i) {
      const uint8_t* e = file.Entry(file.indices[i]);
      if (image.rgb[i * 3] != e[0] || image.rgb[i * 3 + 1] != e[1] || image.rgb[i * 3 + 2] != e[2])
        ++mismatches;
    }
    EXPECT_EQ(mismatches, 0u) << name << " " << path;
  }
}

TEST(GifWriter, TwoByTwoGoldenLayout) {
  const TImRGB colours[4] = {Rgb(255, 0, 0), Rgb(0, 255, 0), Rgb(0, 0, 255), Rgb(10, 20, 30)};
  auto image = iotest::MakeRgb(2, 2, [&](int x, int y) { return colours[y * 2 + x]; });
  TGifResult r = WriteGif(*image);
  ASSERT_EQ(r.file.error, "");
  EXPECT_FALSE(r.aborted);
  const std::vector<uint8_t>& b = r.bytes;
  // Black is not in the picture, so both lookups of black find nothing: index 255.
  EXPECT_EQ(Slice(b, 0, 13),
            (std::vector<uint8_t>{'G', 'I', 'F', '8', '9', 'a', 2, 0, 2, 0, 0xF7, 0xFF, 0x00}));
  EXPECT_EQ(Slice(b, 13, 12), (std::vector<uint8_t>{255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30}));
  EXPECT_EQ(Slice(b, 13 + 768, 8), (std::vector<uint8_t>{0x21, 0xF9, 4, 0x08, 0, 0, 0xFF, 0}));
  EXPECT_EQ(Slice(b, 13 + 768 + 8, 10), (std::vector<uint8_t>{0x2C, 0, 0, 0, 0, 2, 0, 2, 0, 0x00}));
  EXPECT_EQ(r.file.imageDataOffset, 13u + 768 + 8 + 10);
  EXPECT_EQ(r.file.indices, (std::vector<uint8_t>{0, 1, 2, 3}));
  EXPECT_EQ(Slice(b, b.size() - 4, 4), (std::vector<uint8_t>{0x21, 0xFE, 0x00, 0x3B}));
  EXPECT_EQ(r.progress, (std::vector<int>{0, 30, 70, 100}));
  EXPECT_FALSE(r.params.GifTransparent);

  // With black in the picture both indices find it.
  auto withBlack = iotest::MakeRgb(2, 1, [](int x, int) { return x ? TImRGB{} : Rgb(9, 9, 200); });
  TGifResult rb = WriteGif(*withBlack);
  EXPECT_EQ(rb.file.background, 1);
  EXPECT_EQ(rb.file.control, (std::vector<uint8_t>{0x08, 0, 0, 1}));
}

TEST(GifWriter, ParameterFieldsReachTheHeader) {
  auto image = iotest::MakeRgb(3, 2, [](int x, int y) { return Rgb(x * 80, y * 80, 7); });
  TGifResult r = WriteGif(*image, [](TIOParamsVals& p) {
    p.GifSignature = "GIF87a-and-more";
    p.GifImageLeft = 0x10000 + 5;  // only the low 16 bits fit
    p.GifImageTop = 0x0302;
    p.GifDelayTime = 0x12345;
    p.GifTransparent = true;
    p.GifTransparentColor = Rgb(80, 80, 7);
    p.GifBackgroundColor = Rgb(160, 0, 7);
  });
  ASSERT_EQ(r.file.error, "");
  EXPECT_EQ(r.file.signature, "GIF87a");
  EXPECT_EQ(r.file.left, 5);
  EXPECT_EQ(r.file.top, 0x0302);
  // Pixels in first-seen order: (0,0,7) (80,0,7) (160,0,7) (0,80,7) (80,80,7) ...
  EXPECT_EQ(r.file.background, 2);
  EXPECT_EQ(r.file.control, (std::vector<uint8_t>{0x09, 0x45, 0x23, 4}));
  EXPECT_EQ(r.file.indices, (std::vector<uint8_t>{0, 1, 2, 3, 4, 5}));
}

TEST(GifWriter, CommentsOneSubBlockPerString) {
  auto image = iotest::MakeRgb(1, 1, [](int, int) { return Rgb(1, 2, 3); });
  TGifResult r = WriteGif(*image, [](TIOParamsVals& p) { p.GifComments = {"ab", "c"}; });
  const std::vector<uint8_t> tail = {0x21, 0xFE, 2, 'a', 'b', 1, 'c', 0, 0x3B};
  EXPECT_EQ(Slice(r.bytes, r.bytes.size() - tail.size(), tail.size()), tail);

  // A sub-block holds at most 255 bytes, and an empty one would end the extension: long
  // strings continue in further sub-blocks, empty strings are left out.
  const std::string longer(300, 'x');
  TGifResult rl = WriteGif(*image, [&](TIOParamsVals& p) { p.GifComments = {"", longer, "z"}; });
  ASSERT_EQ(rl.file.error, "");
  EXPECT_EQ(rl.file.commentBlocks,
            (std::vector<std::string>{std::string(255, 'x'), std::string(45, 'x'), "z"}));
}

TEST(GifWriter, InterlacedImageAndTheEncoderItCalls) {
  auto image = Shaded(64, 37);
  struct TCall {
    int height = 0, width = 0, bits = 0;
    bool interlaced = false;
    std::vector<uint8_t> indices;
  } call;
  TGifResult r = WriteGif(*image, [&](TIOParamsVals& p) {
    p.GifInterlaced = true;
    p.GifLzwEncoder = [&](std::ostream& s, int h, int w, bool il, const uint8_t* idx, int bits) {
      call = {h, w, bits, il, std::vector<uint8_t>(idx, idx + static_cast<size_t>(w) * h)};
      GifLzwEncode(s, h, w, il, idx, bits);
    };
  });
  ASSERT_EQ(r.file.error, "");
  EXPECT_EQ(r.file.imagePacked, 0x40);
  EXPECT_EQ(call.height, 37);
  EXPECT_EQ(call.width, 64);
  EXPECT_EQ(call.bits, 8);
  EXPECT_TRUE(call.interlaced);
  // The encoder gets top-down rows; the file holds them in pass order, undone by the parser.
  EXPECT_EQ(call.indices, r.file.indices);
  const std::string path = Temp("interlaced.gif");
  giftest::WriteFile(path, r.bytes);
  ExpectDecodersAgree(path, r.file);
}

TEST(GifWriter, BitsPerPixelSizeTheColourTable) {
  auto image = Shaded(40, 30);
  struct TCase {
    int bits;
    int packed;
  };
  for (TCase c : {TCase{1, 0x80}, TCase{2, 0x91}, TCase{4, 0xB3}, TCase{8, 0xF7}}) {
    TGifResult r = WriteGif(*image, [&](TIOParamsVals& p) { p.BitsPerChannel = c.bits; });
    ASSERT_EQ(r.file.error, "") << c.bits;
    EXPECT_EQ(r.file.packed, c.packed) << c.bits;
    EXPECT_EQ(r.file.Entries(), 1 << c.bits);
    EXPECT_EQ(r.bytes[r.file.imageDataOffset], std::max(2, c.bits));
    for (uint8_t index : r.file.indices) ASSERT_LT(index, 1 << c.bits) << c.bits;
  }
  TGifResult bw = WriteGif(*image, [](TIOParamsVals& p) { p.BitsPerChannel = 1; });
  EXPECT_EQ(bw.file.colourTable, (std::vector<uint8_t>{0, 0, 0, 255, 255, 255}));
}

TEST(GifWriter, BlackAndWhiteOutput) {
  auto setup = [](TIOParamsVals& p) {
    p.BitsPerChannel = 1;
    p.GifBackgroundColor = Rgb(200, 200, 200);  // nearest of black and white: white
  };
  // Two colours, the lighter one met first: the darker one still gets index 0 (black).
  auto two = iotest::MakeRgb(
      5, 2, [](int x, int y) { return (x + y) % 3 == 0 ? Rgb(250, 240, 100) : Rgb(90, 10, 10); });
  TGifResult r = WriteGif(*two, setup);
  ASSERT_EQ(r.file.error, "");
  EXPECT_EQ(r.file.background, 1);
  EXPECT_EQ(r.file.control[3], 0) << "black is entry 0";
  for (int i = 0; i < 10; ++i) EXPECT_EQ(r.file.indices[i], (i % 5 + i / 5) % 3 == 0 ? 1 : 0) << i;

  // An imBW1 image is taken bit for bit, most significant bit first.
  TImBitmap bw;
  bw.AllocateBuffer(10, 2, imBW1);
  bw.RowData(0)[0] = 0b10110000;
  bw.RowData(0)[1] = 0b01000000;
  bw.RowData(1)[0] = 0b00000001;
  bw.RowData(1)[1] = 0b10000000;
  TGifResult rb = WriteGif(bw, setup);
  ASSERT_EQ(rb.file.error, "");
  EXPECT_EQ(rb.file.indices,
            (std::vector<uint8_t>{1, 0, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0}));
  EXPECT_EQ(bw.PixelFormat(), imBW1);

  // Many colours go through the black-and-white conversion of a copy.
  auto many = iotest::MakeRgb(16, 4, [](int x, int) {
    const uint8_t v = static_cast<uint8_t>(x * 17);
    return Rgb(v, v, v);
  });
  TGifResult rm = WriteGif(*many, setup);
  ASSERT_EQ(rm.file.error, "");
  EXPECT_EQ(rm.file.indices[0], 0);
  EXPECT_EQ(rm.file.indices[15], 1);
  EXPECT_EQ(many->PixelFormat(), imRGB24);
  const std::string path = Temp("bw.gif");
  giftest::WriteFile(path, rb.bytes);
  ExpectDecodersAgree(path, rb.file);
}

TEST(GifWriter, AlphaPlaneReservesTheLastIndex) {
  auto image = Shaded(64, 20);
  for (int x = 0; x < 64; x += 3) image->SetAlphaAt(x, x % 20, static_cast<uint8_t>(x));
  image->SetAlphaAt(1, 1, 254);
  TGifResult r = WriteGif(*image);
  ASSERT_EQ(r.file.error, "");
  EXPECT_TRUE(r.params.GifTransparent);
  EXPECT_EQ(r.file.Entries(), 256);
  EXPECT_EQ(r.file.control, (std::vector<uint8_t>{0x09, 0, 0, 255}));
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 64; ++x) {
      const uint8_t index = r.file.indices[static_cast<size_t>(y) * 64 + x];
      if (image->AlphaAt(x, y) < 255)
        EXPECT_EQ(index, 255) << x << "," << y;
      else
        EXPECT_LT(index, 255) << x << "," << y;
    }
  const std::string path = Temp("alpha.gif");
  giftest::WriteFile(path, r.bytes);
  // giftext stumbles over the empty comment extension after printing everything else (a
  // well-formed block that the other decoders read), so only its text counts here.
  std::string text;
  giftest::RunCommand("giftext '" + path + "' 2>/dev/null", &text);
  EXPECT_NE(text.find("Transparency on: yes"), std::string::npos) << text;
  EXPECT_NE(text.find("Transparent Index: 255"), std::string::npos) << text;
  // gif2rgb and giftopnm ignore transparency and show the reserved entry's colour.
  ExpectDecodersAgree(path, r.file, false);
}

TEST(GifWriter, PaletteImagesKeepTheirIndicesAndOtherFormatsTheirPixels) {
  TImBitmap pal;
  pal.AllocateBuffer(4, 3, imPal8);
  for (int i = 0; i < 256; ++i) pal.SetPaletteEntry(i, (i << 16) | ((255 - i) << 8) | 9);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) pal.RowData(y)[x] = static_cast<uint8_t>(y * 40 + x * 7);
  TGifResult r = WriteGif(pal, [](TIOParamsVals& p) { p.GifBackgroundColor = Rgb(41, 213, 9); });
  ASSERT_EQ(r.file.error, "");
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(r.file.indices[y * 4 + x], y * 40 + x * 7);
  EXPECT_EQ(PaletteColour(r.file, 5), Rgb(47, 208, 9));
  // Not an exact entry: the nearest by channel differences.
  EXPECT_EQ(r.file.background, 41);

  // A gray image is written through a colour copy and keeps its own pixels.
  TImBitmap gray;
  gray.AllocateBuffer(256, 2, imGray8);
  for (int x = 0; x < 256; ++x) gray.RowData(0)[x] = gray.RowData(1)[255 - x] = x;
  TGifResult rg = WriteGif(gray);
  ASSERT_EQ(rg.file.error, "");
  EXPECT_EQ(gray.PixelFormat(), imGray8);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 256; ++x) {
      const uint8_t v = gray.RowData(y)[x];
      EXPECT_EQ(PaletteColour(rg.file, y * 256 + x), Rgb(v, v, v)) << x << "," << y;
    }
}

// The program's own road: the component saves a capture, real decoders read it back.
TEST(GifWriter, SavedFilesReadBackThroughIndependentDecoders) {
  struct TCase {
    const char* name;
    std::unique_ptr<TImBitmap> image;
    bool exact;  // no more colours than the table holds: the file must hold them exactly
    double minPsnr;
    int bits = 8;
  };
  std::vector<TCase> cases;
  cases.push_back(
      {"one_pixel", iotest::MakeRgb(1, 1, [](int, int) { return Rgb(3, 4, 5); }), true, 99});
  cases.push_back({"few_colours",
                   iotest::MakeRgb(131, 77,
                                   [](int x, int y) {
                                     return Rgb(static_cast<uint8_t>(x / 12 * 19),
                                                static_cast<uint8_t>(y / 8 * 23),
                                                static_cast<uint8_t>((x + y) % 2 * 200));
                                   }),
                   true, 99});
  // Close to noise in blue: a learned palette of 256 entries cannot do much better.
  cases.push_back({"shaded", Shaded(200, 150), false, 22});
  // Below 8 bits. Four colours without black (the default background colour): the background
  // index must still lie inside the 16-entry table, or gif2rgb refuses the file.
  cases.push_back({"four_colours_4bit",
                   iotest::MakeRgb(23, 9,
                                   [](int x, int y) {
                                     const TImRGB c[4] = {Rgb(250, 250, 250), Rgb(30, 90, 200),
                                                          Rgb(200, 20, 20), Rgb(9, 140, 9)};
                                     return c[(x / 3 + y) % 4];
                                   }),
                   true, 99, 4});
  // A palette image of 40 colours: reduced to 16 from its colours, never its raw indices.
  auto pal8 = std::make_unique<TImBitmap>();
  pal8->AllocateBuffer(40, 12, imPal8);
  for (int i = 0; i < 256; ++i)
    pal8->SetPaletteEntry(i, PackRGB(Rgb(static_cast<uint8_t>(i * 6), static_cast<uint8_t>(i * 3),
                                         static_cast<uint8_t>(255 - i * 4))));
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 40; ++x) pal8->RowData(y)[x] = static_cast<uint8_t>((x + y) % 40);
  cases.push_back({"palette_4bit", std::move(pal8), false, 24, 4});
  // Black and white fits 16 entries as it is; a gray ramp would turn white into 240.
  cases.push_back(
      {"black_white_4bit",
       iotest::MakeRgb(
           17, 5, [](int x, int y) { return (x + y) % 3 ? Rgb(255, 255, 255) : Rgb(0, 0, 0); }),
       true, 99, 4});
  // One colour at 1 bit keeps its side of mid-gray: black stays black.
  cases.push_back({"one_colour_1bit", iotest::MakeRgb(11, 3, [](int, int) { return Rgb(0, 0, 0); }),
                   true, 99, 1});
  // Two colours with an alpha plane that is opaque all over: nothing is transparent, so white
  // keeps its index instead of sharing it with transparency.
  auto opaque = iotest::MakeRgb(
      11, 3, [](int x, int y) { return (x + y) % 2 ? Rgb(255, 255, 255) : Rgb(0, 0, 0); });
  ASSERT_NE(opaque->AlphaBuffer(), nullptr);
  cases.push_back({"opaque_alpha_1bit", std::move(opaque), true, 99, 1});
  for (TCase& c : cases) {
    TImageBoxIO io;
    io.Params().BitsPerChannel = c.bits;
    io.Bitmap()->CopyFrom(c.image.get());
    const std::string path = Temp(std::string(c.name) + ".gif");
    io.SaveGifFile(path);
    EXPECT_FALSE(io.Aborting()) << c.name;
    TGifFile file = giftest::ParseGif(giftest::ReadFile(path));
    ASSERT_EQ(file.error, "") << c.name;
    EXPECT_EQ(file.Entries(), 1 << c.bits) << c.name;
    EXPECT_LT(file.background, file.Entries()) << c.name;
    EXPECT_EQ(file.control[0] & 1, 0) << c.name << ": nothing here is transparent";
    // The image is left as it was: looking for transparency adds no alpha plane.
    EXPECT_EQ(io.Bitmap()->HasAlphaBuffer(), c.image->HasAlphaBuffer()) << c.name;
    ExpectDecodersAgree(path, file);
    auto decoded = Decoded(file);
    if (c.exact) {
      for (int y = 0; y < c.image->Height(); ++y)
        for (int x = 0; x < c.image->Width(); ++x)
          ASSERT_EQ(iotest::RgbAt(*decoded, x, y), c.image->PixelRGB(x, y))
              << c.name << " " << x << "," << y;
    }
    EXPECT_GE(iotest::Psnr(*c.image, *decoded), c.minPsnr) << c.name;
  }
}

TEST(GifWriter, PageSizedCaptureRoundTrip) {
  auto page = PageCapture(1280, 5000);
  TImageBoxIO io;
  io.Bitmap()->CopyFrom(page.get());
  const std::string path = Temp("page.gif");
  io.SaveGifFile(path);
  ASSERT_FALSE(io.Aborting());
  TGifFile file = giftest::ParseGif(giftest::ReadFile(path));
  ASSERT_EQ(file.error, "");
  ASSERT_EQ(file.width, 1280);
  ASSERT_EQ(file.height, 5000);
  ExpectDecodersAgree(path, file, false);
  // Paper and text come out as (nearly) themselves; the shaded bands come close.
  auto decoded = Decoded(file);
  size_t flatWrong = 0;
  for (int y = 0; y < 5000; ++y)
    for (int x = 0; x < 1280; ++x) {
      const TImRGB want = iotest::RgbAt(*page, x, y);
      const TImRGB got = iotest::RgbAt(*decoded, x, y);
      if ((want == Rgb(255, 255, 255) || want == Rgb(20, 20, 20)) &&
          std::abs(want.r - got.r) + std::abs(want.g - got.g) + std::abs(want.b - got.b) > 3)
        ++flatWrong;
    }
  EXPECT_EQ(flatWrong, 0u);
  const double psnr = iotest::Psnr(*page, *decoded);
  EXPECT_GT(psnr, 35);
  RecordProperty("psnr", std::to_string(psnr));
  std::filesystem::remove(path);
}

TEST(GifWriter, ProgressAndAbort) {
  auto image = Shaded(30, 20);
  struct TCase {
    int abortAt;  // percentage at which the handler sets the flag; -1 never
    std::vector<std::string> events;
  };
  const TCase cases[] = {
      {-1, {"p0", "p30", "p70", "p100", "p100", "finish"}},
      {30, {"p0", "p30", "p100", "finish"}},
      {70, {"p0", "p30", "p70", "p100", "finish"}},
  };
  for (const TCase& c : cases) {
    TImageBoxIO io;
    io.Bitmap()->CopyFrom(image.get());
    std::vector<std::string> events;
    io.OnProgress = [&](void*, int per) {
      events.push_back("p" + std::to_string(per));
      if (per == c.abortAt) io.SetAborting(true);
    };
    io.OnFinishWork = [&](void*) { events.push_back("finish"); };
    const std::string path = Temp("abort" + std::to_string(c.abortAt) + ".gif");
    std::filesystem::remove(path);
    io.SaveGifFile(path);
    EXPECT_EQ(io.Aborting(), c.abortAt >= 0);
    EXPECT_EQ(events, c.events) << c.abortAt;
    // An aborted save leaves no partial file behind.
    EXPECT_EQ(std::filesystem::exists(path), c.abortAt < 0) << c.abortAt;
  }

  // A flag already set before the writer starts: nothing but the first report.
  bool aborting = true;
  std::vector<int> seen;
  ProgressContext progress;
  progress.Aborting = &aborting;
  progress.Handler = [&](void*, int per) { seen.push_back(per); };
  TIOParamsVals params;
  std::ostringstream out;
  WriteGifStream(out, *image, params, progress);
  EXPECT_TRUE(out.str().empty());
  EXPECT_EQ(seen, (std::vector<int>{0}));
}

TEST(GifWriter, NoEncoderAtAllAbortsAfterTheImageDescriptor) {
  auto image = Shaded(8, 8);
  const TGifLzwEncoder saved = DefaultGifLzwEncoder;
  DefaultGifLzwEncoder = nullptr;
  TGifResult r = WriteGif(*image, [](TIOParamsVals& p) { p.GifLzwEncoder = nullptr; });
  DefaultGifLzwEncoder = saved;
  EXPECT_TRUE(r.aborted);
  EXPECT_EQ(r.bytes.size(), 13u + 768 + 8 + 10);
  EXPECT_EQ(r.bytes.back(), 0x00);
  EXPECT_EQ(r.bytes[r.bytes.size() - 10], 0x2C);

  // An unset reference in the block falls back to the process-wide encoder.
  TGifResult fallback = WriteGif(*image, [](TIOParamsVals& p) { p.GifLzwEncoder = nullptr; });
  EXPECT_FALSE(fallback.aborted);
  EXPECT_EQ(fallback.file.error, "");
}

TEST(GifWriter, EmptyImageIsNotAFile) {
  TImageBoxIO io;
  std::vector<std::string> events;
  io.OnProgress = [&](void*, int per) { events.push_back("p" + std::to_string(per)); };
  const std::string path = Temp("empty.gif");
  std::filesystem::remove(path);
  io.SaveGifFile(path);
  EXPECT_TRUE(io.Aborting());
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(events, (std::vector<std::string>{"p0", "p100"}));
}

TEST(GifWriter, UnwritablePathRaisesCannotCreate) {
  TImageBoxIO io;
  io.Bitmap()->CopyFrom(Shaded(4, 4).get());
  // A missing folder, and a folder in place of the file.
  const std::string folder = std::filesystem::path(Temp("x")).parent_path().string();
  const std::pair<std::string, const char*> cases[] = {
      {"/nonexistent-vistrel/x.gif", "No such file or directory"}, {folder, "Is a directory"}};
  for (const auto& [path, reason] : cases) {
    try {
      io.SaveGifFile(path);
      ADD_FAILURE() << path;
    } catch (const EImError& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot create file " + path + ": " + reason);
    }
  }
}

TEST(GifWriter, TooWideForTheHeaderIsRefused) {
  TImBitmap wide;
  wide.AllocateBuffer(65536, 1, imRGB24);
  bool aborting = false;
  ProgressContext progress;
  progress.Aborting = &aborting;
  TIOParamsVals params;
  std::ostringstream out;
  EXPECT_THROW(WriteGifStream(out, wide, params, progress), EImError);
  EXPECT_TRUE(out.str().empty());
}

TEST(GifWriter, ShortWriteIsNeverReportedAsSaved) {
  auto image = Shaded(100, 60);
  TGifResult whole = WriteGif(*image, [](TIOParamsVals& p) { p.GifComments = {"note"}; });
  ASSERT_FALSE(whole.aborted);
  const size_t total = whole.bytes.size();
  // Cut inside the header, after the descriptor, inside the image data, in the comment and
  // before the trailer.
  for (size_t capacity : {size_t{0}, size_t{5}, size_t{799}, size_t{1500}, total - 5, total - 1}) {
    iotest::TLimitedBuf limited(capacity);
    std::ostream stream(&limited);
    TIOParamsVals params;
    params.GifComments = {"note"};
    bool aborting = false;
    ProgressContext progress;
    progress.Aborting = &aborting;
    WriteGifStream(stream, *image, params, progress);
    EXPECT_TRUE(aborting) << capacity;
    EXPECT_EQ(limited.data.size(), capacity);
  }

  // A real file on a disk that refuses to grow past 1000 bytes.
  TImageBoxIO io;
  io.Bitmap()->CopyFrom(image.get());
  const std::string path = Temp("limited.gif");
  std::filesystem::remove(path);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  io.SaveGifFile(path);
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, oldHandler);
  EXPECT_TRUE(io.Aborting());
  EXPECT_FALSE(std::filesystem::exists(path));

  // A device that takes no bytes at all: refused at creation or flagged, never a success.
  bool reported = false;
  try {
    io.SaveGifFile("/dev/full");
    reported = io.Aborting();
  } catch (const EImError&) {
    reported = true;
  }
  EXPECT_TRUE(reported);
}

}  // namespace
