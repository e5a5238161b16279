/*
 * Tests the colour quantizer, which builds a palette for an image and maps colours to palette
 * indices. Construction fills the caller's palette array by one of several paths, which the tests
 * pin down. The exact image colours are used when they fit, a grey ramp for grey images and the
 * source palette for palette images. Otherwise Method() reports 1 for box splitting at 16 and 127
 * entries and 0 for the learning network at 128 and 256. IndexOf then maps a packed 0xRRGGBB
 * colour to an entry. Further tests pin the sample factor and learning step helpers, and check
 * that converting a bitmap to imPal8 gives the same palette and indices.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "imageio/gif/imquantizer.h"
#include "support/io_test_support.h"

namespace {

// TImRGB stores blue, green, red in brace order, so Rgb takes r, g, b in reading order and
// reorders them.
TImRGB Rgb(uint8_t r, uint8_t g, uint8_t b) { return TImRGB{b, g, r}; }
// Packs a colour as 0xRRGGBB, the form IndexOf takes; (200,10,10) becomes 0xC80A0A.
int32_t Packed(uint8_t r, uint8_t g, uint8_t b) { return (r << 16) | (g << 8) | b; }

// Smooth colour fields with sharp edges and a noisy patch: far more than 256 colours, the
// kind of content where a poor palette shows.
std::unique_ptr<TImBitmap> Busy(int width, int height) {
  // Rows 0 to 9 are one flat near-white colour, and columns 0 to 19 below them form a vertical
  // blue gradient. The rest mixes smooth ramps with 0 to 15 of hashed noise added to red and to
  // blue.
  return iotest::MakeRgb(width, height, [](int x, int y) {
    if (y < 10) return Rgb(240, 240, 245);
    if (x < 20) return Rgb(20, 30, static_cast<uint8_t>(200 - y));
    uint32_t h = static_cast<uint32_t>(x * 73856093u ^ y * 19349663u);
    return Rgb(static_cast<uint8_t>(x * 3 + (h & 15)), static_cast<uint8_t>(y * 2),
               static_cast<uint8_t>((x + y) / 2 + (h >> 8) % 16));
  });
}

// The sum of absolute channel differences; 0 means the same colour.
int Distance(const TImRGB& a, const TImRGB& b) {
  return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
}

}  // namespace

TEST(Quantizer, FewColoursAreKeptInFirstSeenOrder) {
  auto image = iotest::MakeRgb(4, 3, [](int x, int y) {
    const TImRGB c[3] = {Rgb(200, 10, 10), Rgb(10, 200, 10), Rgb(10, 10, 200)};
    return c[(x + 2 * y) % 3];
  });
  // The sentinel (1,2,3) marks entries that the quantizer leaves untouched.
  std::vector<TImRGB> palette(256, Rgb(1, 2, 3));
  TImQuantizer q(*image, -1, 256, palette.data());
  EXPECT_TRUE(q.HasExactColors());
  // Scanning row 0 meets (x + 2y) % 3 = 0, 1, 2 at x = 0, 1, 2, so red, green and blue take
  // entries 0, 1 and 2.
  EXPECT_EQ(palette[0], Rgb(200, 10, 10));
  EXPECT_EQ(palette[1], Rgb(10, 200, 10));
  EXPECT_EQ(palette[2], Rgb(10, 10, 200));
  EXPECT_EQ(palette[3], Rgb(1, 2, 3)) << "entries past the colours found are not written";
  EXPECT_EQ(q.IndexOf(Packed(200, 10, 10)), 0);
  EXPECT_EQ(q.IndexOf(Packed(10, 200, 10)), 1);
  EXPECT_EQ(q.IndexOf(Packed(10, 10, 200)), 2);
  // On the exact path, a colour that is not in the image has no entry and gives -1.
  EXPECT_EQ(q.IndexOf(Packed(10, 10, 201)), -1);
}

TEST(Quantizer, ExactlyNColoursStayExactAndOneMoreDoesNot) {
  for (int extra : {0, 1}) {
    // 16 × 16 pixels with red x*16 and green y give 256 distinct colours. The extra row adds
    // (1,1,2), whose blue differs from the 7 of all the others, making 257.
    auto image = iotest::MakeRgb(16, 16 + extra, [](int x, int y) {
      return y == 16 ? Rgb(1, 1, 2) : Rgb(static_cast<uint8_t>(x * 16), static_cast<uint8_t>(y), 7);
    });
    std::vector<TImRGB> palette(256);
    TImQuantizer q(*image, -1, 256, palette.data());
    EXPECT_EQ(q.HasExactColors(), extra == 0);
    EXPECT_EQ(q.Method(), 0);
  }
}

TEST(Quantizer, GrayImagesGetARamp) {
  auto image = iotest::MakeRgb(7, 5, [](int x, int y) {
    // Each pixel is the grey level x*30 + y, at most 184 here, so Gray() must hold.
    auto v = static_cast<uint8_t>(x * 30 + y);
    return Rgb(v, v, v);
  });
  std::vector<TImRGB> palette(256);
  TImQuantizer q(*image, -1, 256, palette.data());
  EXPECT_TRUE(q.Gray());
  // With 256 entries the ramp is the identity: entry i holds level i, so level 64 maps to index
  // 64.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(palette[i], Rgb(i, i, i));
  EXPECT_EQ(q.IndexOf(Packed(64, 64, 64)), 64);

  std::vector<TImRGB> small(3);
  // A 3-entry ramp puts levels 85 and 170 in entries 1 and 2; even a saturated red gets a ramp
  // index, here the top entry 2.
  TImQuantizer q3(*image, -1, 3, small.data());
  EXPECT_EQ(small[1], Rgb(85, 85, 85));
  EXPECT_EQ(small[2], Rgb(170, 170, 170));
  EXPECT_EQ(q3.IndexOf(Packed(255, 0, 0)), 2);

  // Levels that fit a smaller table keep their values: a ramp of 16 would make white 240.
  auto bw = iotest::MakeRgb(
      5, 2, [](int x, int y) { return (x + y) % 2 ? Rgb(255, 255, 255) : Rgb(0, 0, 0); });
  std::vector<TImRGB> sixteen(16);
  TImQuantizer q16(*bw, -1, 16, sixteen.data());
  EXPECT_EQ(sixteen[q16.IndexOf(Packed(255, 255, 255))], Rgb(255, 255, 255));
  EXPECT_EQ(sixteen[q16.IndexOf(Packed(0, 0, 0))], Rgb(0, 0, 0));
}

TEST(Quantizer, PaletteImagesKeepTheirPalette) {
  TImBitmap image;
  image.AllocateBuffer(3, 2, imPal8);
  // Entry i is (i,0,9), which is not grey because blue is 9; entry 7 is then overwritten to repeat
  // entry 5.
  for (int i = 0; i < 256; ++i) image.SetPaletteEntry(i, Packed(static_cast<uint8_t>(i), 0, 9));
  image.SetPaletteEntry(7, Packed(5, 0, 9));  // a duplicate of entry 5
  std::vector<TImRGB> palette(16);
  TImQuantizer q(image, -1, 16, palette.data());
  EXPECT_FALSE(q.Gray());
  EXPECT_EQ(palette[3], Rgb(3, 0, 9));
  // IndexOf answers with the source index: the duplicated colour resolves to 5, not 7, and a
  // colour absent from the palette gives 256 on this path, not -1.
  EXPECT_EQ(q.IndexOf(Packed(5, 0, 9)), 5);
  EXPECT_EQ(q.IndexOf(Packed(5, 1, 9)), 256);
}

TEST(Quantizer, SamplingFactorAndLearningStep) {
  // With -1 as the third argument, the factor comes from the first two arguments: 1999 and 2000
  // with 1 give 1 and 2, and 30 is the largest result among these cases.
  EXPECT_EQ(TImQuantizer::SampleFactor(1999, 1, -1), 1);
  EXPECT_EQ(TImQuantizer::SampleFactor(2000, 1, -1), 2);
  EXPECT_EQ(TImQuantizer::SampleFactor(1000, 1000, -1), 30);
  EXPECT_EQ(TImQuantizer::SampleFactor(500, 100, -1), 6);  // 6.22 rounds to 6
  EXPECT_EQ(TImQuantizer::SampleFactor(76000, 1, -1), 8);  // 8.5: halves go to the even one
  // Any other third argument decides the factor by itself: 100 gives 1, 0 gives 30 and 50 gives
  // 15, with 10 and 10 as the first two.
  EXPECT_EQ(TImQuantizer::SampleFactor(10, 10, 100), 1);
  EXPECT_EQ(TImQuantizer::SampleFactor(10, 10, 0), 30);
  EXPECT_EQ(TImQuantizer::SampleFactor(10, 10, 50), 15);

  // Each step is the first of 499, 491, 487 and 503 that does not divide the argument. 3000 is not
  // a multiple of 499, so it gets 499; 5988 is, so it falls to 491, and so on down the list.
  EXPECT_EQ(TImQuantizer::LearningStep(3 * 1000), 499);
  EXPECT_EQ(TImQuantizer::LearningStep(499 * 3 * 4), 491);
  EXPECT_EQ(TImQuantizer::LearningStep(499 * 491 * 3), 487);
  EXPECT_EQ(TImQuantizer::LearningStep(499LL * 491 * 487), 503);
}

TEST(Quantizer, LearnedPaletteIsDeterministicAndConsistent) {
  auto image = Busy(120, 90);
  std::vector<TImRGB> first(256), second(256);
  // Two independent runs on the same image must give identical palettes and indices.
  TImQuantizer a(*image, -1, 256, first.data());
  TImQuantizer b(*image, -1, 256, second.data());
  EXPECT_FALSE(a.HasExactColors());
  EXPECT_EQ(a.Method(), 0);
  EXPECT_EQ(first, second);
  for (int y = 0; y < image->Height(); ++y) {
    for (int x = 0; x < image->Width(); ++x) {
      int32_t c = PackRGB(iotest::RgbAt(*image, x, y));
      ASSERT_EQ(a.IndexOf(c), b.IndexOf(c));
    }
  }
  // A colour equal to a palette entry maps to an entry of that very colour.
  for (int i = 0; i < 256; ++i) {
    // Palette entries may repeat, so j need not equal i; it must only name the same colour.
    int j = a.IndexOf(PackRGB(first[i]));
    ASSERT_GE(j, 0);
    ASSERT_EQ(first[j], first[i]) << i;
  }
  // The flat areas must come out nearly exact, and the whole image close.
  EXPECT_LE(Distance(first[a.IndexOf(Packed(240, 240, 245))], Rgb(240, 240, 245)), 6);
  // Rebuilds the image from palette colours, so its PSNR against the original measures the whole
  // mapping.
  auto mapped = iotest::MakeRgb(image->Width(), image->Height(), [&](int x, int y) {
    return first[a.IndexOf(PackRGB(iotest::RgbAt(*image, x, y)))];
  });
  EXPECT_GT(iotest::Psnr(*image, *mapped), 30.0);
}

// Learned palettes and indices pinned from the plain neuron-by-neuron form of the network
// (checked line by line against the published algorithm), so that a faster walk that changes
// a single palette entry or index shows. 1100 entries take the wide-key path of the contest.
TEST(Quantizer, LearnedPalettesStayThoseOfTheNeuronByNeuronWalk) {
  struct TCase {
    int width, height, colors;
    uint64_t hash;
  };
  const TCase cases[] = {{120, 90, 256, 0x2f0a4ed5a7bffdebULL},
                         {97, 61, 200, 0x69e97597c3378db1ULL},
                         {150, 100, 1100, 0x8113f776adf84306ULL}};
  for (const TCase& c : cases) {
    auto image = Busy(c.width, c.height);
    std::vector<TImRGB> palette(static_cast<size_t>(c.colors));
    TImQuantizer q(*image, -1, c.colors, palette.data());
    ASSERT_FALSE(q.HasExactColors());
    // Folds each palette entry and then every pixel's index, in row order, into one 64-bit
    // xor-then-multiply hash, which a changed entry or index would alter.
    uint64_t hash = 1469598103934665603ULL;
    auto mix = [&](uint32_t v) { hash = (hash ^ v) * 1099511628211ULL; };
    for (const TImRGB& entry : palette) mix(static_cast<uint32_t>(PackRGB(entry)));
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x)
        mix(static_cast<uint32_t>(q.IndexOf(PackRGB(iotest::RgbAt(*image, x, y)))));
    EXPECT_EQ(hash, c.hash) << c.colors << " colours";
  }
}

TEST(Quantizer, ImagesSmallerThanTheLearningStepStayInside) {
  // 300 distinct colours in 300 pixels: learning runs with a step larger than the image.
  auto image = iotest::MakeRgb(20, 15, [](int x, int y) {
    // Red steps by 12 up to 228 and green by 17 up to 238, so all 300 pixels differ, more than the
    // 256 entries.
    return Rgb(static_cast<uint8_t>(x * 12), static_cast<uint8_t>(y * 17), 99);
  });
  std::vector<TImRGB> palette(256);
  TImQuantizer q(*image, -1, 256, palette.data());
  EXPECT_FALSE(q.HasExactColors());
  // Any valid index for a colour taken from the image passes.
  EXPECT_GE(q.IndexOf(Packed(0, 0, 99)), 0);
}

TEST(Quantizer, SmallPalettesSplitBoxes) {
  // Eight clusters of slightly varying colours; sixteen entries must separate all of them.
  const TImRGB centres[8] = {Rgb(250, 250, 250), Rgb(5, 5, 5),      Rgb(220, 20, 20),
                             Rgb(20, 200, 40),   Rgb(30, 40, 210),  Rgb(240, 200, 30),
                             Rgb(120, 60, 150),  Rgb(128, 128, 128)};
  auto image = iotest::MakeRgb(64, 48, [&](int x, int y) {
    TImRGB c = centres[(x / 8 + y / 12 * 8) % 8];
    // A jitter of 0 to 4 raises red, capped at 255, and lowers blue, floored at 0, so each cluster
    // spans a few nearby colours.
    int jitter = (x * 7 + y * 3) % 5;
    c.r = static_cast<uint8_t>(std::min(255, c.r + jitter));
    c.b = static_cast<uint8_t>(std::max(0, c.b - jitter));
    return c;
  });
  std::vector<TImRGB> palette(16), again(16);
  TImQuantizer q(*image, -1, 16, palette.data());
  // A second run checks that box splitting is deterministic too.
  TImQuantizer q2(*image, -1, 16, again.data());
  EXPECT_EQ(q.Method(), 1);
  EXPECT_EQ(palette, again);
  // The network takes over at 128 entries.
  auto busy = Busy(60, 40);
  // Both quantizers write into the same 128-entry array; only their Method values are compared.
  std::vector<TImRGB> wide(128);
  TImQuantizer q127(*busy, -1, 127, wide.data());
  TImQuantizer q128(*busy, -1, 128, wide.data());
  ASSERT_FALSE(q127.HasExactColors());
  EXPECT_EQ(q127.Method(), 1);
  EXPECT_EQ(q128.Method(), 0);
  for (const TImRGB& c : centres) {
    int i = q.IndexOf(PackRGB(c));
    ASSERT_GE(i, 0);
    ASSERT_LT(i, 16);
    // Each centre must map to an entry within a channel-sum distance of 12.
    EXPECT_LE(Distance(palette[i], c), 12) << int(c.r) << "," << int(c.g) << "," << int(c.b);
  }
}

TEST(Quantizer, ReducingTwentyFourBitsToPalette) {
  auto image = Busy(64, 40);
  // SetPixelFormat converts the image in place, so the quantizer runs on an RGB copy taken
  // beforehand.
  auto original =
      iotest::MakeRgb(64, 40, [&](int x, int y) { return iotest::RgbAt(*image, x, y); });
  std::vector<TImRGB> palette(256);
  TImQuantizer q(*original, -1, 256, palette.data());

  image->SetPixelFormat(imPal8);
  ASSERT_EQ(image->PixelFormat(), imPal8);
  // Conversion to imPal8 must give the very palette and indices that a 256-entry quantizer built
  // on the copy gives.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(image->GetPaletteEntry(i), palette[i]);
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 64; ++x) {
      ASSERT_EQ(image->RowData(y)[x], q.IndexOf(PackRGB(iotest::RgbAt(*original, x, y))));
    }
  }

  // Few colours with a smaller PaletteColors: exact colours, the rest of the palette black.
  auto few = iotest::MakeRgb(5, 3, [](int x, int) { return x % 2 ? Rgb(9, 9, 1) : Rgb(1, 9, 9); });
  few->SetPaletteColors(16);
  few->SetPixelFormat(imPal8);
  // Pixels with even x are (1,9,9), which is seen first and takes entry 0, so (9,9,1) takes entry
  // 1; pixel (3,2) has odd x and therefore index 1.
  EXPECT_EQ(few->GetPaletteEntry(1), Rgb(9, 9, 1));
  EXPECT_EQ(few->RowData(2)[3], 1);
  EXPECT_EQ(few->GetPaletteEntry(200), Rgb(0, 0, 0));
}
