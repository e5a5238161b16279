#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "image/imbitmap.h"
#include "imageio/gif/gif_lzw.h"
#include "imageio/gif/imquantizer.h"
#include "imageio/imageboxio.h"
#include "imageio/imwriters.h"
#include "support/gif_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::unique_ptr<TImBitmap> MakeRgb(int width, int height, const std::vector<TImRGB>& pixels) {
  auto image = std::make_unique<TImBitmap>();
  image->AllocateBuffer(width, height, imRGB24);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = image->RowData(y);
    for (int x = 0; x < width; ++x) {
      const TImRGB& c = pixels[static_cast<size_t>(y) * width + x];
      row[x * 3] = c.b;
      row[x * 3 + 1] = c.g;
      row[x * 3 + 2] = c.r;
    }
  }
  return image;
}

TImRGB Rgb(int r, int g, int b) {
  return TImRGB{static_cast<uint8_t>(b), static_cast<uint8_t>(g), static_cast<uint8_t>(r)};
}

struct TWriteResult {
  Bytes bytes;
  bool aborted = false;
  std::vector<int> progress;
};

TWriteResult Write(TImBitmap& image, TIOParamsVals& params, bool abortAtStart = false) {
  TWriteResult result;
  bool aborting = abortAtStart;
  ProgressContext context;
  context.Aborting = &aborting;
  context.Handler = [&](void*, int per) { result.progress.push_back(per); };
  std::ostringstream out;
  WriteGifStream(out, image, params, context);
  std::string s = out.str();
  result.bytes.assign(s.begin(), s.end());
  result.aborted = aborting;
  return result;
}

Bytes Slice(const Bytes& b, size_t from, size_t count) {
  return Bytes(b.begin() + from, b.begin() + std::min(b.size(), from + count));
}

// Offsets of the blocks that follow a global table of 2^bits entries.
struct TLayout {
  size_t gce, descriptor, data;
  explicit TLayout(int bits) {
    gce = 13 + 3 * (size_t{1} << bits);
    descriptor = gce + 8;
    data = descriptor + 10;
  }
};

// The palette entries and indices a reader sees: parses our own file with the test decoder.
struct TParsed {
  std::vector<TImRGB> table;
  giftest::TDecoded image;
  Bytes tail;  // everything after the image data
};

TParsed Parse(const Bytes& gif) {
  TParsed p;
  const int bits = (gif[10] & 7) + 1;
  for (int i = 0; i < (1 << bits); ++i)
    p.table.push_back(Rgb(gif[13 + i * 3], gif[14 + i * 3], gif[15 + i * 3]));
  TLayout layout(bits);
  p.image = giftest::DecodeImageData(gif, layout.data);
  p.tail = Bytes(gif.begin() + layout.data + p.image.bytesUsed, gif.end());
  return p;
}

TEST(GifWriter, TwoByTwoImageGivesTheDocumentedBytes) {
  auto image = MakeRgb(2, 2, {Rgb(200, 10, 20), Rgb(0, 0, 0), Rgb(1, 2, 3), Rgb(250, 240, 230)});
  TIOParamsVals params;
  TWriteResult r = Write(*image, params);
  ASSERT_FALSE(r.aborted);
  const Bytes& b = r.bytes;
  // Black is palette entry 1, found by the exact-colour lookup for background and transparency.
  EXPECT_EQ(Slice(b, 0, 13), (Bytes{'G', 'I', 'F', '8', '9', 'a', 2, 0, 2, 0, 0xF7, 1, 0}));
  EXPECT_EQ(Slice(b, 13, 12), (Bytes{200, 10, 20, 0, 0, 0, 1, 2, 3, 250, 240, 230}));
  TLayout layout(8);
  EXPECT_EQ(Slice(b, layout.gce, 8), (Bytes{0x21, 0xF9, 0x04, 0x08, 0, 0, 1, 0}));
  EXPECT_EQ(Slice(b, layout.descriptor, 10), (Bytes{0x2C, 0, 0, 0, 0, 2, 0, 2, 0, 0}));
  TParsed p = Parse(b);
  EXPECT_EQ(p.image.error, "");
  EXPECT_EQ(p.image.indices, (Bytes{0, 1, 2, 3}));
  EXPECT_EQ(p.tail, (Bytes{0x21, 0xFE, 0x00, 0x3B}));
  EXPECT_EQ(r.progress, (std::vector<int>{0, 30, 70, 100}));
  EXPECT_FALSE(params.GifTransparent);
}

TEST(GifWriter, ColourMissingFromExactPaletteGivesIndex255) {
  auto image = MakeRgb(2, 1, {Rgb(9, 9, 200), Rgb(5, 200, 5)});
  TIOParamsVals params;
  params.GifTransparentColor = Rgb(5, 200, 5);
  params.GifDelayTime = 0x12345;
  params.GifImageLeft = 0x10003;
  params.GifImageTop = 7;
  params.GifSignature = "GIF87a-extra";
  Bytes b = Write(*image, params).bytes;
  EXPECT_EQ(Slice(b, 0, 6), (Bytes{'G', 'I', 'F', '8', '7', 'a'}));
  EXPECT_EQ(b[11], 0xFF);  // black is not among the image's colours
  TLayout layout(8);
  EXPECT_EQ(Slice(b, layout.gce, 8), (Bytes{0x21, 0xF9, 0x04, 0x08, 0x45, 0x23, 1, 0}));
  EXPECT_EQ(Slice(b, layout.descriptor, 5), (Bytes{0x2C, 3, 0, 7, 0}));
}

TEST(GifWriter, InterlacedFlagReachesDescriptorAndEncoder) {
  std::vector<TImRGB> pixels;
  for (int y = 0; y < 11; ++y)
    for (int x = 0; x < 3; ++x) pixels.push_back(Rgb(y * 20, x * 50, 7));
  auto image = MakeRgb(3, 11, pixels);
  TIOParamsVals params;
  params.GifInterlaced = true;
  std::vector<bool> flags;
  params.GifLzwEncoder = [&](std::ostream& s, int h, int w, bool interlaced, const uint8_t* idx,
                             int bits) {
    flags.push_back(interlaced);
    EXPECT_EQ(h, 11);
    EXPECT_EQ(w, 3);
    GifLzwEncode(s, h, w, interlaced, idx, bits);
  };
  Bytes b = Write(*image, params).bytes;
  EXPECT_EQ(flags, std::vector<bool>{true});
  EXPECT_EQ(b[TLayout(8).descriptor + 9], 0x40);
  std::string path = giftest::TempPath("interlaced.gif");
  giftest::WriteFile(path, b);
  giftest::TRgbImage decoded = giftest::DecodeWithGiflib(path);
  ASSERT_EQ(decoded.height, 11);
  for (size_t i = 0; i < pixels.size(); ++i)
    ASSERT_EQ(Rgb(decoded.rgb[i * 3], decoded.rgb[i * 3 + 1], decoded.rgb[i * 3 + 2]), pixels[i])
        << i;
}

TEST(GifWriter, OneBitOutput) {
  struct TCase {
    const char* name;
    std::vector<TImRGB> pixels;
    Bytes indices;
  };
  const TImRGB light = Rgb(240, 240, 200), dark = Rgb(20, 60, 20);
  const TCase cases[] = {
      // Two colours: the darker one gets index 0 whichever is met first.
      {"light first", {light, dark, dark, light}, {1, 0, 0, 1}},
      {"dark first", {dark, light, light, light}, {0, 1, 1, 1}},
      // One colour or more than two: converted to black and white.
      {"one colour", {Rgb(255, 255, 255), Rgb(255, 255, 255), Rgb(255, 255, 255),
                      Rgb(255, 255, 255)}, {1, 1, 1, 1}},
      {"three colours", {Rgb(0, 0, 0), Rgb(255, 255, 255), Rgb(0, 0, 0), Rgb(250, 250, 250)},
       {0, 1, 0, 1}},
  };
  for (const TCase& c : cases) {
    auto image = MakeRgb(4, 1, c.pixels);
    TIOParamsVals params;
    params.BitsPerChannel = 1;
    params.GifBackgroundColor = Rgb(200, 200, 200);
    Bytes b = Write(*image, params).bytes;
    EXPECT_EQ(Slice(b, 10, 9), (Bytes{0x80, 1, 0, 0, 0, 0, 255, 255, 255})) << c.name;
    EXPECT_EQ(b[TLayout(1).data], 2) << c.name;
    TParsed p = Parse(b);
    EXPECT_EQ(p.image.indices, c.indices) << c.name;
    EXPECT_EQ(p.tail, (Bytes{0x21, 0xFE, 0x00, 0x3B})) << c.name;
  }
}

TEST(GifWriter, BlackAndWhiteImageKeepsItsBits) {
  TImBitmap image;
  image.AllocateBuffer(10, 2, imBW1);
  image.RowData(0)[0] = 0xA5;
  image.RowData(0)[1] = 0x40;
  image.RowData(1)[0] = 0x0F;
  image.RowData(1)[1] = 0x80;
  TIOParamsVals params;
  params.BitsPerChannel = 1;
  TParsed p = Parse(Write(image, params).bytes);
  EXPECT_EQ(p.image.indices,
            (Bytes{1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0, 1, 1, 1, 1, 1, 0}));
  // At eight bits the same image goes through an imRGB24 copy: black and white stay exact.
  TIOParamsVals eight;
  TParsed q = Parse(Write(image, eight).bytes);
  ASSERT_EQ(q.image.indices.size(), 20u);
  for (size_t i = 0; i < 20; ++i)
    EXPECT_EQ(q.table[q.image.indices[i]], p.image.indices[i] ? Rgb(255, 255, 255) : Rgb(0, 0, 0));
  EXPECT_EQ(image.PixelFormat(), imBW1);
}

TEST(GifWriter, AlphaPlaneReservesTheLastIndexForTransparency) {
  // More than 255 colours, so the learned palette fills all 255 entries.
  std::vector<TImRGB> pixels;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) pixels.push_back(Rgb(x * 6, y * 6, (x * y) % 256));
  auto image = MakeRgb(40, 40, pixels);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) image->SetAlphaAt(x, y, x < 10 ? 0 : (x < 20 ? 254 : 255));
  TIOParamsVals params;
  TWriteResult r = Write(*image, params);
  EXPECT_TRUE(params.GifTransparent);
  const Bytes& b = r.bytes;
  TLayout layout(8);
  EXPECT_EQ(b[layout.gce + 3], 0x09);
  EXPECT_EQ(b[layout.gce + 6], 255);
  TParsed p = Parse(b);
  ASSERT_EQ(p.image.indices.size(), 1600u);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) {
      uint8_t index = p.image.indices[y * 40 + x];
      if (x < 20)
        EXPECT_EQ(index, 255) << x << "," << y;
      else
        EXPECT_LT(index, 255) << x << "," << y;
    }
}

TEST(GifWriter, CommentsBecomeSubBlocks) {
  auto image = MakeRgb(1, 1, {Rgb(1, 1, 1)});
  TIOParamsVals params;
  params.GifComments = {"ab", "c"};
  EXPECT_EQ(Parse(Write(*image, params).bytes).tail,
            (Bytes{0x21, 0xFE, 2, 'a', 'b', 1, 'c', 0, 0x3B}));
  // Longer than one sub-block: split at 255 bytes. Empty: left out, it would end the extension.
  params.GifComments = {std::string(300, 'x'), "", "z"};
  Bytes tail = Parse(Write(*image, params).bytes).tail;
  ASSERT_EQ(tail.size(), 2 + 1 + 255 + 1 + 45 + 2 + 2u);
  EXPECT_EQ(tail[2], 255);
  EXPECT_EQ(tail[258], 45);
  EXPECT_EQ(Slice(tail, 304, 5), (Bytes{1, 'z', 0, 0x3B}));
}

TEST(GifWriter, AbortAndMissingEncoder) {
  auto image = MakeRgb(2, 1, {Rgb(1, 2, 3), Rgb(4, 5, 6)});
  {
    TIOParamsVals params;
    TWriteResult r = Write(*image, params, /*abortAtStart=*/true);
    EXPECT_TRUE(r.bytes.empty());
    EXPECT_EQ(r.progress, std::vector<int>{0});
  }
  {
    // A progress handler that aborts at 30 stops the writer before the header.
    TIOParamsVals params;
    bool aborting = false;
    ProgressContext context;
    context.Aborting = &aborting;
    std::vector<int> seen;
    context.Handler = [&](void*, int per) {
      seen.push_back(per);
      if (per == 30) aborting = true;
    };
    std::ostringstream out;
    WriteGifStream(out, *image, params, context);
    EXPECT_TRUE(out.str().empty());
    EXPECT_EQ(seen, (std::vector<int>{0, 30}));
  }
  {
    TIOParamsVals params;
    params.GifLzwEncoder = nullptr;
    TGifLzwEncoder saved = DefaultGifLzwEncoder;
    DefaultGifLzwEncoder = nullptr;
    TWriteResult r = Write(*image, params);
    DefaultGifLzwEncoder = saved;
    EXPECT_TRUE(r.aborted);
    EXPECT_EQ(r.bytes.size(), TLayout(8).data);
  }
  {
    // The process-wide default stands in for an empty reference.
    TIOParamsVals params;
    params.GifLzwEncoder = nullptr;
    TWriteResult r = Write(*image, params);
    EXPECT_FALSE(r.aborted);
    EXPECT_EQ(Parse(r.bytes).image.indices, (Bytes{0, 1}));
  }
}

TEST(GifWriter, EmptyImageWritesNothing) {
  TImBitmap empty;
  TIOParamsVals params;
  TWriteResult r = Write(empty, params);
  EXPECT_TRUE(r.aborted);
  EXPECT_TRUE(r.bytes.empty());
}

TEST(GifWriter, ImageBeyondSixteenBitSidesIsRefused) {
  TImBitmap tall;
  tall.AllocateBuffer(1, 70000, imRGB24);
  TIOParamsVals params;
  bool aborting = false;
  ProgressContext context;
  context.Aborting = &aborting;
  std::ostringstream out;
  EXPECT_THROW(WriteGifStream(out, tall, params, context), EImError);
  EXPECT_TRUE(out.str().empty());
}

// A stream that takes a fixed number of bytes, like a disk that fills up.
class TLimitedBuffer : public std::streambuf {
 public:
  explicit TLimitedBuffer(size_t limit) : limit_(limit) {}
  size_t taken = 0;

 protected:
  int_type overflow(int_type c) override {
    if (taken >= limit_) return traits_type::eof();
    ++taken;
    return c;
  }
  std::streamsize xsputn(const char*, std::streamsize n) override {
    std::streamsize accepted = std::min<std::streamsize>(n, limit_ - taken);
    taken += accepted;
    return accepted;
  }

 private:
  size_t limit_;
};

TEST(GifWriter, ShortWriteSetsTheAbortFlag) {
  std::vector<TImRGB> pixels(64 * 64);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = Rgb(i % 7 * 30, i % 13 * 19, i % 3 * 80);
  auto image = MakeRgb(64, 64, pixels);
  for (size_t limit : {size_t{5}, size_t{800}, size_t{900}}) {
    TLimitedBuffer buffer(limit);
    std::ostream out(&buffer);
    TIOParamsVals params;
    bool aborting = false;
    ProgressContext context;
    context.Aborting = &aborting;
    WriteGifStream(out, *image, params, context);
    EXPECT_TRUE(aborting) << limit;
  }
}

// A page-like picture: white paper, dark text strokes, a coloured banner, a gradient and a
// photograph-like region, so the palette has to be learned.
std::vector<TImRGB> PagePixels(int width, int height) {
  std::vector<TImRGB> pixels(static_cast<size_t>(width) * height, Rgb(255, 255, 255));
  std::mt19937 rng(42);
  auto at = [&](int x, int y) -> TImRGB& { return pixels[static_cast<size_t>(y) * width + x]; };
  for (int y = 0; y < std::min(height, 60); ++y)
    for (int x = 0; x < width; ++x) at(x, y) = Rgb(30, 60 + y, 140 + x * 100 / width);
  for (int line = 80; line + 12 < height; line += 24)
    for (int x = 20; x < width - 20; x += 7)
      if (rng() % 5 != 0)
        for (int y = line; y < line + 10; ++y)
          for (int dx = 0; dx < 4; ++dx) at(x + dx, y) = Rgb(40, 40, 50 + (line / 24) % 3 * 60);
  const int photoTop = height / 3, photoBottom = std::min(height, photoTop + 300);
  for (int y = photoTop; y < photoBottom; ++y)
    for (int x = width / 2; x < width - 10; ++x)
      at(x, y) = Rgb((x * 3 + y) % 256, (y * 2 + rng() % 16) % 256, (x + y * 5) % 256);
  return pixels;
}

// Writes the picture through the component and checks what independent decoders show against
// the palette entry the writer's quantizer picks for each source pixel.
void CheckRoundTrip(int width, int height, bool withMagick) {
  std::vector<TImRGB> pixels = PagePixels(width, height);
  TImageBoxIO io;
  TImBitmap& image = *io.Bitmap();
  image.AllocateBuffer(width, height, imRGB24);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = image.RowData(y);
    for (int x = 0; x < width; ++x) {
      const TImRGB& c = pixels[static_cast<size_t>(y) * width + x];
      row[x * 3] = c.b;
      row[x * 3 + 1] = c.g;
      row[x * 3 + 2] = c.r;
    }
  }
  std::string path = giftest::TempPath("page_" + std::to_string(height) + ".gif");
  io.SaveGifFile(path);
  ASSERT_FALSE(io.Aborting());
  Bytes gif = giftest::ReadFile(path);
  ASSERT_GT(gif.size(), 800u);
  std::vector<TImRGB> table;
  for (int i = 0; i < 256; ++i) table.push_back(Rgb(gif[13 + i * 3], gif[14 + i * 3], gif[15 + i * 3]));

  std::vector<TImRGB> palette(256);
  TImQuantizer quantizer(image, -1, 256, palette.data());
  std::vector<TImRGB> expected(pixels.size());
  double squaredError = 0;
  for (size_t i = 0; i < pixels.size(); ++i) {
    expected[i] = table[quantizer.IndexOf(PackRGB(pixels[i]))];
    for (int ch = 0; ch < 3; ++ch) {
      double d = (&expected[i].b)[ch] - (&pixels[i].b)[ch];
      squaredError += d * d;
    }
  }
  // The palette is a faithful reduction, not just any table.
  EXPECT_LT(squaredError / (pixels.size() * 3.0), 30.0);

  std::vector<giftest::TRgbImage (*)(const std::string&)> decoders = {giftest::DecodeWithGiflib};
  if (withMagick) decoders.push_back(giftest::DecodeWithMagick);
  for (auto decode : decoders) {
    giftest::TRgbImage decoded = decode(path);
    ASSERT_EQ(decoded.width, width);
    ASSERT_EQ(decoded.height, height);
    size_t mismatches = 0;
    for (size_t i = 0; i < expected.size(); ++i)
      if (Rgb(decoded.rgb[i * 3], decoded.rgb[i * 3 + 1], decoded.rgb[i * 3 + 2]) != expected[i])
        ++mismatches;
    EXPECT_EQ(mismatches, 0u);
  }
  std::string info;
  EXPECT_EQ(giftest::RunCommand("giftext '" + path + "'", &info), 0);
  EXPECT_NE(info.find("Interlaced = 0"), std::string::npos) << info.substr(0, 2000);
  std::filesystem::remove(path);
}

TEST(GifWriter, WholeFileDecodesToTheChosenPalette) { CheckRoundTrip(333, 517, true); }

TEST(GifWriter, PageSizedCaptureRoundTrip) { CheckRoundTrip(1280, 8000, false); }

TEST(GifWriter, ComponentReportsCreateErrorsAndEmptyImages) {
  TImageBoxIO io;
  std::string bad = "/nonexistent-dir/x.gif";
  try {
    io.SaveGifFile(bad);
    FAIL() << "no error";
  } catch (const EImError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot create file " + bad);
  }
  // The component's own buffer is empty: the file is created but nothing is written.
  std::string path = giftest::TempPath("empty.gif");
  io.SaveGifFile(path);
  EXPECT_TRUE(io.Aborting());
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

TEST(GifWriter, FullDiskIsReportedThroughTheAbortFlag) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TImageBoxIO io;
  io.Bitmap()->AllocateBuffer(300, 300, imRGB24);
  io.SaveGifFile("/dev/full");
  EXPECT_TRUE(io.Aborting());
}

}  // namespace
