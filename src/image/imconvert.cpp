// Pixel values: format conversion, reading one pixel as a colour, fills and rectangle copies.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "image/imbitmap.h"
#include "image/imrows.h"

// Stays null until the toolkit layer registers one. Until then, ColorOfPlatformValue reads a
// system colour such as 0x80000005 as its low 24 bits.
TImBitmap::TSystemColorResolver TImBitmap::SystemColorResolver = nullptr;

namespace {

// The 8 x 8 Bayer matrix, indexed [x mod 8][y mod 8].
constexpr uint8_t kDither[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21},
};

constexpr TImRGB kBlack{0, 0, 0};
constexpr TImRGB kWhite{255, 255, 255};

// Little-endian, low byte first: bytes 0x34, 0x12 read as 0x1234. Write16 stores the same order,
// and DecodePixel relies on it when it takes the high byte at the odd offset.
uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

void Write16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// memcpy reads the float at any byte offset. A row plus 4 * x is not guaranteed to be aligned for
// a float.
float ReadFloat(const uint8_t* p) {
  float v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void WriteFloat(uint8_t* p, float v) { std::memcpy(p, &v, sizeof v); }

// v * scale truncated toward zero, kept inside 0..scale (a float outside 0..1 or NaN must not
// wrap around).
int ScaleFloat(float v, int scale) {
  // The negated test sends NaN as well as negative values to 0. For example, 0.5 with scale 255
  // gives 127.5, which truncates to 127.
  const double scaled = static_cast<double>(v) * scale;
  if (!(scaled > 0)) return 0;
  if (scaled >= scale) return scale;
  return static_cast<int>(scaled);
}

// Casting a double outside the int64_t range is undefined, so NaN gives 0 and values beyond about
// ±9.2e18 saturate before the cast.
int64_t TruncToInt64(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (value <= -9.2e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

bool IsWhite(const TImRGB& c) { return c == kWhite; }

// The four bytes hold red, green and blue relative to the brightest channel, and then that
// brightest channel. Each colour byte is scaled back by the fourth byte divided by 255.
TImRGB CmykToRgb(const uint8_t* p) {
  return TImRGB{static_cast<uint8_t>(p[2] * p[3] / 255), static_cast<uint8_t>(p[1] * p[3] / 255),
                static_cast<uint8_t>(p[0] * p[3] / 255)};
}

// For example, (r, g, b) = (100, 50, 0) gives k = 100 and bytes {255, 127, 0, 100}, which decode
// back to (100, 49, 0). Black would give k = 0, so 1 is used to avoid dividing by zero.
void RgbToCmyk(const TImRGB& c, uint8_t* p) {
  int k = std::max({c.r, c.g, c.b});
  if (k == 0) k = 1;
  p[0] = static_cast<uint8_t>(c.r * 255 / k);
  p[1] = static_cast<uint8_t>(c.g * 255 / k);
  p[2] = static_cast<uint8_t>(c.b * 255 / k);
  p[3] = static_cast<uint8_t>(k);
}

// The weights add up to 257000, so white gives 255 * 257000 / 1000 = 65535, the full 16-bit range.
int Gray16OfRgb24(const TImRGB& c) { return (54484 * c.r + 183241 * c.g + 19275 * c.b) / 1000; }

float FloatGrayOf(const TImRGB& c) {
  return static_cast<float>((0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b) / 255.0);
}

// The most significant bit is the leftmost pixel. For x = 9 the pixel is byte 1, bit 6 (mask
// 0x40).
bool BitAt(const uint8_t* row, int x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

// An imPal8 index at or past paletteCount decodes as black. imGray16 and imRGB48 keep only the
// high byte of each little-endian 16-bit value. imRGB48 is stored red, green, blue, hence bytes 1,
// 3 and 5.
TImRGB DecodePixel(const uint8_t* row, int x, TImPixelLayout format, const TImRGB* palette,
                   int paletteCount) {
  switch (format) {
    case imBW1:
      return BitAt(row, x) ? kWhite : kBlack;
    case imPal8:
      return row[x] < paletteCount ? palette[row[x]] : kBlack;
    case imGray8:
      return TImRGB{row[x], row[x], row[x]};
    case imGray16: {
      const uint8_t v = row[2 * x + 1];
      return TImRGB{v, v, v};
    }
    case imRGB24:
      return TImRGB{row[3 * x], row[3 * x + 1], row[3 * x + 2]};
    case im32f: {
      const auto v = static_cast<uint8_t>(ScaleFloat(ReadFloat(row + 4 * x), 255));
      return TImRGB{v, v, v};
    }
    case imCMYK:
      return CmykToRgb(row + 4 * x);
    case imRGB48:
      return TImRGB{row[6 * x + 5], row[6 * x + 3], row[6 * x + 1]};
    case imNone:
      break;
  }
  return kBlack;
}

// The 24 bytes that the 8 pixels of one 1-bit byte expand to.
struct TBitExpansion {
  // The table is built at compile time. Pixel i/3 of input byte v becomes three bytes of 255 or 0.
  // For example, row 0x80 is 255, 255, 255 followed by 21 zeros.
  uint8_t bytes[256][24];
  constexpr TBitExpansion() : bytes() {
    for (int v = 0; v < 256; ++v)
      for (int i = 0; i < 24; ++i) bytes[v][i] = ((v >> (7 - i / 3)) & 1) ? 255 : 0;
  }
};
constexpr TBitExpansion kBitExpansion;

void DecodeRowRGB(const uint8_t* row, int width, TImPixelLayout format, const TImRGB* palette,
                  int paletteCount, TImRGB* out) {
  // TImRGB is exactly three bytes in blue, green, red order, the same as an imRGB24 row, so the
  // row copies directly.
  if (format == imRGB24) {
    std::memcpy(out, row, static_cast<size_t>(width) * 3);
    return;
  }
  if (format == imBW1) {
    const int whole = width / 8;
    // Whole bytes expand through the table. The last width mod 8 pixels are decoded bit by bit.
    for (int i = 0; i < whole; ++i) std::memcpy(out + 8 * i, kBitExpansion.bytes[row[i]], 24);
    for (int x = whole * 8; x < width; ++x) out[x] = BitAt(row, x) ? kWhite : kBlack;
    return;
  }
  for (int x = 0; x < width; ++x) out[x] = DecodePixel(row, x, format, palette, paletteCount);
}

void DecodeRowGray(const uint8_t* row, int width, TImPixelLayout format, const TImRGB* palette,
                   int paletteCount, uint8_t* out) {
  switch (format) {
    case imGray8:
      std::memcpy(out, row, static_cast<size_t>(width));
      return;
    case imRGB24:
      // Rows store blue, green, red, so the bytes go to GrayOf in reverse.
      for (int x = 0; x < width; ++x, row += 3)
        out[x] = static_cast<uint8_t>(GrayOf(row[2], row[1], row[0]));
      return;
    case imPal8: {
      // Each palette entry is turned to gray once instead of once per pixel. Entries at or past
      // paletteCount stay 0, matching the black that DecodePixel gives for them.
      uint8_t lut[256] = {};
      for (int i = 0; i < std::min(paletteCount, 256); ++i)
        lut[i] = static_cast<uint8_t>(GrayOf(palette[i].r, palette[i].g, palette[i].b));
      for (int x = 0; x < width; ++x) out[x] = lut[row[x]];
      return;
    }
    default:
      for (int x = 0; x < width; ++x) {
        const TImRGB c = DecodePixel(row, x, format, palette, paletteCount);
        out[x] = static_cast<uint8_t>(GrayOf(c.r, c.g, c.b));
      }
      return;
  }
}

// Packs one row of gray levels into bits. `nearWhite`, when given, forces white where all
// three channels are at least 251 (the dither of a platform bitmap does that).
void PackBlackWhite(const uint8_t* gray, int width, int y, int method, int threshold,
                    const TImRGB* nearWhite, uint8_t* out) {
  uint8_t acc = 0;
  for (int x = 0; x < width; ++x) {
    bool white;
    if (method == 0) {
      // Method 0 is ordered dithering: gray >> 2 maps 0..255 onto 0..63, the range of the Bayer
      // entries. Any other method compares against the threshold.
      white = (gray[x] >> 2) > kDither[x & 7][y & 7];
      if (nearWhite != nullptr && nearWhite[x].r >= 251 && nearWhite[x].g >= 251 &&
          nearWhite[x].b >= 251)
        white = true;
    } else {
      white = gray[x] >= threshold;
    }
    // Bits are shifted in from the right, so after eight pixels the first one sits in the top bit.
    acc = static_cast<uint8_t>((acc << 1) | (white ? 1 : 0));
    if ((x & 7) == 7) {
      out[x >> 3] = acc;
      acc = 0;
    }
  }
  // A partial last byte is shifted left so its first pixel is in the top bit and the unused bits
  // are 0. With width 10, the two remaining bits move up by 6.
  if (width & 7) out[width >> 3] = static_cast<uint8_t>(acc << (8 - (width & 7)));
}

// The same conversion straight from 24-bit pixels, the common case (every capture that is
// saved as black and white). The gray level is never divided out: with s = 21R + 71G + 8B,
// gray >= t is s >= 100 t, and gray div 4 > m is s >= 400 (m + 1). `limits` holds the bound
// for each x mod 8.
template <bool NearWhite>
void PackRgb24BlackWhite(const uint8_t* row, int width, const int limits[8], uint8_t* out) {
  auto white = [&](const uint8_t* p, int i) {
    // Here p is blue, green, red. For example, with threshold 128 the limit is 12800, and a gray
    // pixel (128, 128, 128) gives s = 12800, so it is white.
    const int s = 21 * p[2] + 71 * p[1] + 8 * p[0];
    if constexpr (NearWhite) {
      const int least = std::min({p[0], p[1], p[2]});
      return (s >= limits[i]) || (least >= 251);
    }
    return s >= limits[i];
  };
  // Every group of 8 starts at a multiple of 8, so i in the groups and the tail equals x mod 8.
  // That lets a single limits[i] serve both.
  const int whole = width / 8;
  for (int byte = 0; byte < whole; ++byte, row += 24) {
    unsigned bits = 0;
    for (int i = 0; i < 8; ++i) bits |= static_cast<unsigned>(white(row + 3 * i, i)) << (7 - i);
    out[byte] = static_cast<uint8_t>(bits);
  }
  if (const int rest = width % 8; rest != 0) {
    unsigned bits = 0;
    for (int i = 0; i < rest; ++i) bits |= static_cast<unsigned>(white(row + 3 * i, i)) << (7 - i);
    out[whole] = static_cast<uint8_t>(bits);
  }
}

// Adds up the blue, green and red bytes of `count` 24-bit pixels. The bytes are summed in
// groups of 16 pixels (48 bytes, whole vectors) position by position, which the compiler turns
// into vector adds; 32-bit partial sums over 2^20 pixels cannot overflow.
void SumChannels(const uint8_t* p, int count, uint64_t& blue, uint64_t& green, uint64_t& red) {
  // Per 2^20-pixel chunk, each of the 48 lanes sees at most 65536 bytes, at most 16.7 million.
  // Each channel total stays under 2^20 * 255 (about 267 million), well within 32 bits.
  constexpr int kGroup = 16;
  while (count > 0) {
    const int chunk = std::min(count, 1 << 20);
    uint32_t lanes[3 * kGroup] = {};
    int x = 0;
    for (; x + kGroup <= chunk; x += kGroup, p += 3 * kGroup)
      for (int j = 0; j < 3 * kGroup; ++j) lanes[j] += p[j];
    uint32_t b = 0, g = 0, r = 0;
    // A group is 48 bytes, a multiple of 3, so lane j always holds the same channel: j mod 3 is 0
    // for blue, 1 for green and 2 for red.
    for (int j = 0; j < 3 * kGroup; j += 3) b += lanes[j], g += lanes[j + 1], r += lanes[j + 2];
    for (; x < chunk; ++x, p += 3) b += p[0], g += p[1], r += p[2];
    blue += b, green += g, red += r;
    count -= chunk;
  }
}

// Sets the inclusive bit range x1..x2. A byte-aligned run of at least 8 bits is filled by memset.
// For example, 3..20 sets bits 3..7 one at a time, memsets byte 1, then sets bits 16..20 one at a
// time.
void SetBits(uint8_t* row, int x1, int x2, bool on) {
  for (int x = x1; x <= x2; ++x) {
    if ((x & 7) == 0 && x + 7 <= x2) {
      const int bytes = (x2 - x + 1) / 8;
      std::memset(row + (x >> 3), on ? 0xFF : 0x00, static_cast<size_t>(bytes));
      x += bytes * 8 - 1;
      continue;
    }
    const auto mask = static_cast<uint8_t>(0x80 >> (x & 7));
    if (on)
      row[x >> 3] |= mask;
    else
      row[x >> 3] &= static_cast<uint8_t>(~mask);
  }
}

// One pixel of a fill, encoded for its format.
struct TFillPixel {
  // Holds up to 6 bytes, enough for imRGB48. size stays 0 for imBW1, which uses bit instead. white
  // records whether the fill is white, and FillWith copies it into allOpaque_.
  uint8_t bytes[6] = {};
  int size = 0;
  bool bit = false;
  bool white = false;
};

// Platform values keep red in the low byte, unlike PackRGB. For example, 0x0000FF yields pure red.
// Only a value whose high byte is exactly 0x80 goes through the resolver.
TImRGB ColorOfPlatformValue(int64_t value) {
  auto v = static_cast<uint32_t>(value);
  if ((v & 0xFF000000u) == 0x80000000u && TImBitmap::SystemColorResolver != nullptr)
    v = TImBitmap::SystemColorResolver(v);
  return TImRGB{static_cast<uint8_t>((v >> 16) & 0xFF), static_cast<uint8_t>((v >> 8) & 0xFF),
                static_cast<uint8_t>(v & 0xFF)};
}

// The value is truncated once. 8-bit formats take its low byte, and imGray16 its low 16 bits.
// im32f alone stores the double itself, and counts as white only at exactly 1.0.
TFillPixel EncodeFill(TImPixelLayout format, double value) {
  const int64_t v = TruncToInt64(value);
  TFillPixel p;
  switch (format) {
    case imBW1:
      p.bit = v != 0;
      p.white = p.bit;
      break;
    case imPal8:
    case imGray8:
      p.size = 1;
      p.bytes[0] = static_cast<uint8_t>(v & 0xFF);
      p.white = p.bytes[0] == 255;
      break;
    case imGray16:
      p.size = 2;
      Write16(p.bytes, static_cast<uint16_t>(v & 0xFFFF));
      p.white = (v & 0xFFFF) == 0xFFFF;
      break;
    case imRGB24: {
      const TImRGB c = ColorOfPlatformValue(v);
      p.size = 3;
      p.bytes[0] = c.b;
      p.bytes[1] = c.g;
      p.bytes[2] = c.r;
      p.white = IsWhite(c);
      break;
    }
    case im32f:
      p.size = 4;
      WriteFloat(p.bytes, static_cast<float>(value));
      p.white = value == 1.0;
      break;
    case imCMYK: {
      const TImRGB c = ColorOfPlatformValue(v);
      p.size = 4;
      RgbToCmyk(c, p.bytes);
      p.white = IsWhite(c);
      break;
    }
    case imRGB48: {
      const TImRGB c = ColorOfPlatformValue(v);
      p.size = 6;
      // Multiplying by 257 spreads 0..255 over 0..65535 (255 * 257 = 65535).
      Write16(p.bytes, static_cast<uint16_t>(c.r * 257));
      Write16(p.bytes + 2, static_cast<uint16_t>(c.g * 257));
      Write16(p.bytes + 4, static_cast<uint16_t>(c.b * 257));
      p.white = IsWhite(c);
      break;
    }
    case imNone:
      break;
  }
  return p;
}

// Returns 0 for imBW1 and imNone. Callers treat imBW1 bit by bit instead.
int BytesPerPixel(TImPixelLayout format) {
  switch (format) {
    case imPal8:
    case imGray8:
      return 1;
    case imGray16:
      return 2;
    case imRGB24:
      return 3;
    case im32f:
    case imCMYK:
      return 4;
    case imRGB48:
      return 6;
    default:
      return 0;
  }
}

// Only the three formats that ConvertPlatformBitmap rejects are named.
const char* FormatName(TImPixelLayout format) {
  switch (format) {
    case im32f:
      return "im32f";
    case imCMYK:
      return "imCMYK";
    case imRGB48:
      return "imRGB48";
    default:
      return "";
  }
}

// imGray16 is mapped to imGray8 before this is reached. Every layout other than 1-bit and 8-bit
// becomes 24-bit.
TPlatformPixelFormat PlatformFormatFor(TImPixelLayout format) {
  switch (format) {
    case imBW1:
      return TPlatformPixelFormat::pf1bit;
    case imPal8:
    case imGray8:
      return TPlatformPixelFormat::pf8bit;
    default:
      return TPlatformPixelFormat::pf24bit;
  }
}

}  // namespace

// --- reading

TImRGB TImBitmap::PixelRGB(int x, int y) {
  // Coordinates outside the image give black, the same as an empty image. For a temp-file image,
  // RowData may write back the row held before.
  if (IsEmpty() || x < 0 || y < 0 || x >= width_ || y >= height_) return kBlack;
  const uint8_t* row = RowData(y);
  if (row == nullptr) return kBlack;
  return DecodePixel(row, x, pixelFormat_, palette_.get(), paletteCount_);
}

// The rounding of the means is upward: one white pixel on black, or one black pixel on white,
// still puts the threshold strictly between the two, so a black-and-white image survives a
// round trip through 24 bits.
//
// An image of one colour has nothing to split: its mean is its own gray, so every pixel would
// come out white, black ones included. It keeps the side of mid-gray it is on instead.
int TImBitmap::MonoThreshold() {
  if (IsEmpty()) return 0;
  uint64_t sumR = 0, sumG = 0, sumB = 0;
  std::vector<TImRGB> rgb(static_cast<size_t>(width_));
  TImRGB first{};
  bool oneColour = true;
  const size_t rowBytes = static_cast<size_t>(width_) * 3;
  // The source is only read while its rows are scanned.
  TRowAccessScope reading(*this, imRead);
  for (int y = 0; y < height_; ++y) {
    const uint8_t* row = RowData(y);
    // An imRGB24 row is read in place. Other formats are decoded into rgb first.
    const TImRGB* pixels = reinterpret_cast<const TImRGB*>(row);
    if (pixelFormat_ != imRGB24) {
      DecodeRowRGB(row, width_, pixelFormat_, palette_.get(), paletteCount_, rgb.data());
      pixels = rgb.data();
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(pixels);
    if (oneColour) {
      // Every pixel equals the one before it when the row equals itself shifted by a pixel.
      if (y == 0) first = pixels[0];
      // For width 1 the compared length is 0, which counts as equal. Comparing pixels[0] with
      // first carries the check across rows.
      oneColour = pixels[0] == first && std::memcmp(bytes, bytes + 3, rowBytes - 3) == 0;
    }
    SumChannels(bytes, width_, sumB, sumG, sumR);
  }
  // With 128, a uniform image whose gray is at least 128 becomes all white and a darker one all
  // black.
  if (oneColour) return 128;
  const uint64_t count = static_cast<uint64_t>(width_) * static_cast<uint64_t>(height_);
  // For example, one white pixel among three black gives (255 + 3) / 4 = 64 per channel and
  // threshold 64. That still separates 0 from 255.
  auto mean = [count](uint64_t sum) { return static_cast<int>((sum + count - 1) / count); };
  return GrayOf(mean(sumR), mean(sumG), mean(sumB));
}

// --- conversion

void TImBitmap::SetPixelFormat(TImPixelLayout format) {
  // PixelFormat is virtual, so the format is read through the class's own accessor.
  if (format == PixelFormat()) return;
  if (location_ == imTBitmap && platformBitmap_ != nullptr) {
    ConvertPlatformBitmap(format);
    return;
  }
  if (location_ == imTBitmap) {
    // Nothing is stored yet; the format applies to the next allocation.
    pixelFormat_ = format;
    return;
  }
  // Memory and temp-file images are converted by rebuilding their storage.
  ConvertStored(format, false);
}

void TImBitmap::ConvertStored(TImPixelLayout format, bool whitenNearWhite) {
  const TImPixelLayout source = pixelFormat_;
  const bool empty = IsEmpty();
  // imBW1 and imGray8 map to palette indices directly. Every other non-empty source goes through
  // PaletteReducer.
  const bool reduce = format == imPal8 && !empty && source != imBW1 && source != imGray8;
  // Throwing before any storage changes leaves the image intact.
  if (reduce && PaletteReducer == nullptr)
    throw EImError("Cannot convert the image to imPal8: no colour quantizer is available");
  // The quantizer takes only 24 bits, so imGray16, im32f, imCMYK and imRGB48 are first converted
  // in place to imRGB24.
  if (reduce && source != imRGB24) ConvertStored(imRGB24, whitenNearWhite);
  // Computed before the swap, while this buffer still holds the rows being measured.
  const int threshold = (format == imBW1 && monoConversion_ == 1 && !empty) ? MonoThreshold() : 0;

  TImBitmap held;
  // Afterwards held owns the old image and this buffer is bare. The new storage is allocated in
  // the location the image had.
  SwapStorage(held);
  location_ = held.location_;
  try {
    AllocateBuffer(held.width_, held.height_, format);
    if (held.pixelFormat_ != imNone && !held.IsEmpty() && !IsEmpty()) {
      if (reduce)
        PaletteReducer(held, *this);
      else
        ConvertRowsFrom(held, threshold, whitenNearWhite);
    }
  } catch (...) {
    // The image stays as it was.
    DiscardImage(true);
    // On failure the half-built image is discarded and the old storage swapped back, so the caller
    // sees the image unchanged.
    SwapStorage(held);
    throw;
  }
  // The alpha plane does not depend on the pixel format and carries over. held frees the old
  // pixels when it goes out of scope.
  alpha_ = std::move(held.alpha_);
}

void TImBitmap::ConvertRowsFrom(TImBitmap& source, int threshold, bool whitenNearWhite) {
  const int width = width_;
  const TImPixelLayout from = source.pixelFormat_;
  const TImPixelLayout to = pixelFormat_;
  const TImRGB* palette = source.palette_.get();
  const int paletteCount = source.paletteCount_;
  // Whitening near-white pixels applies only to dithering and only when the caller asks, as
  // ConvertPlatformBitmap does.
  const bool needNearWhite = to == imBW1 && monoConversion_ == 0 && whitenNearWhite;
  std::vector<uint8_t> gray(static_cast<size_t>(width));
  std::vector<TImRGB> rgb(static_cast<size_t>(width));

  // A 1-bit source gets index 0 black and index 1 white. An 8-bit gray source gets the ramp i ->
  // (i, i, i), so copied indices keep their gray level.
  if (to == imPal8 && palette_) {
    for (int i = 0; i < paletteCount_; ++i) {
      const auto v = static_cast<uint8_t>(i);
      palette_[i] = from == imBW1 ? (i == 1 ? kWhite : kBlack) : TImRGB{v, v, v};
    }
  }

  TRowAccessScope reading(source, imRead);
  TRowAccessScope writing(*this, imWrite);
  for (int y = 0; y < height_; ++y) {
    const uint8_t* src = source.RowData(y);
    uint8_t* dst = RowData(y);
    // Decodes the source row to colours lazily, only for the targets that need it.
    auto sourceRgb = [&] {
      DecodeRowRGB(src, width, from, palette, paletteCount, rgb.data());
      return rgb.data();
    };
    switch (to) {
      case imBW1:
        if (from == imRGB24) {
          int limits[8];
          for (int i = 0; i < 8; ++i)
            limits[i] = monoConversion_ == 0 ? 400 * (kDither[i][y & 7] + 1) : 100 * threshold;
          if (needNearWhite)
            PackRgb24BlackWhite<true>(src, width, limits, dst);
          else
            PackRgb24BlackWhite<false>(src, width, limits, dst);
          break;
        }
        DecodeRowGray(src, width, from, palette, paletteCount, gray.data());
        PackBlackWhite(gray.data(), width, y, monoConversion_, threshold,
                       needNearWhite ? sourceRgb() : nullptr, dst);
        break;
      case imGray8:
        DecodeRowGray(src, width, from, palette, paletteCount, dst);
        break;
      case imPal8:  // from imBW1 or imGray8 only; the rest goes through the quantizer
        if (from == imBW1)
          for (int x = 0; x < width; ++x) dst[x] = BitAt(src, x) ? 1 : 0;
        else
          std::memcpy(dst, src, static_cast<size_t>(width));
        break;
      case imRGB24:
        DecodeRowRGB(src, width, from, palette, paletteCount, reinterpret_cast<TImRGB*>(dst));
        break;
      case imGray16:
        for (int x = 0; x < width; ++x) {
          int v;
          if (from == imGray8)
            v = src[x] * 257;
          else if (from == imRGB48)
            v = (212 * Read16(src + 6 * x) + 713 * Read16(src + 6 * x + 2) +
                 75 * Read16(src + 6 * x + 4)) /
                1000;
          else if (from == im32f)
            v = ScaleFloat(ReadFloat(src + 4 * x), 65535);
          else
            v = Gray16OfRgb24(DecodePixel(src, x, from, palette, paletteCount));
          Write16(dst + 2 * x, static_cast<uint16_t>(v));
        }
        break;
      case im32f:
        for (int x = 0; x < width; ++x) {
          float v;
          if (from == imGray8)
            v = src[x] / 255.0f;
          else if (from == imGray16)
            v = Read16(src + 2 * x) / 65535.0f;
          else
            v = FloatGrayOf(DecodePixel(src, x, from, palette, paletteCount));
          WriteFloat(dst + 4 * x, v);
        }
        break;
      case imCMYK: {
        const TImRGB* colors = sourceRgb();
        for (int x = 0; x < width; ++x) RgbToCmyk(colors[x], dst + 4 * x);
        break;
      }
      case imRGB48: {
        const TImRGB* colors = sourceRgb();
        for (int x = 0; x < width; ++x) {
          Write16(dst + 6 * x, static_cast<uint16_t>(colors[x].r * 257));
          Write16(dst + 6 * x + 2, static_cast<uint16_t>(colors[x].g * 257));
          Write16(dst + 6 * x + 4, static_cast<uint16_t>(colors[x].b * 257));
        }
        break;
      }
      case imNone:
        break;
    }
  }
}

// A platform bitmap holds 1, 8 or 24 bits. The pixels are converted in an ordinary buffer and
// written back into the same platform bitmap, which the viewer may own and keep drawing.
void TImBitmap::ConvertPlatformBitmap(TImPixelLayout format) {
  // These three formats are rejected with an EImError before anything changes.
  if (format == im32f || format == imCMYK || format == imRGB48)
    throw EImError(std::string(FormatName(format)) +
                   " pixel format not allowed when Location=imTBitmap");
  if (format == imNone) return;
  // A platform bitmap has no 16-bit gray, so 8-bit gray is used. The comparison is repeated
  // because the mapped format may already be the current one.
  if (format == imGray16) format = imGray8;
  if (format == pixelFormat_) return;
  TPlatformBitmap* bitmap = platformBitmap_;
  // An empty bitmap only changes its format. There are no pixels to convert.
  if (bitmap->Width() == 0 || bitmap->Height() == 0) {
    bitmap->SetPixelFormat(PlatformFormatFor(format));
    pixelFormat_ = format;
    AdoptPlatformFormat();
    return;
  }
  // The alpha plane is held aside and put back on both the failure path and the success path.
  std::unique_ptr<TImBitmap> savedAlpha = std::move(alpha_);
  TImBitmap work;
  work.location_ = imInMemory;
  work.monoConversion_ = monoConversion_;
  work.paletteColors_ = paletteColors_;
  try {
    work.CopyFrom(this);
    // The conversion is done in a memory copy. If it throws, the platform bitmap is untouched.
    work.ConvertStored(format, true);
  } catch (...) {
    alpha_ = std::move(savedAlpha);
    throw;
  }
  try {
    // The row table is cleared before the bitmap is resized, since its pointers refer to the old
    // pixels.
    rowTable_.clear();
    // The bitmap is shrunk to one pixel before its format changes, then grown to the converted
    // size.
    bitmap->SetSize(1, 1);
    bitmap->SetPixelFormat(PlatformFormatFor(format));
    bitmap->SetSize(work.width_, work.height_);
  } catch (const std::bad_alloc&) {
    // An allocation failure leaves this buffer empty and raises EImOutOfMemory with the size that
    // was needed.
    MakeEmptyAfterFailure();
    ThrowOutOfMemory(work.width_, work.height_,
                     static_cast<int64_t>(work.rowLength_) * work.height_);
  }
  pixelFormat_ = format;
  AdoptPlatformFormat();
  CopyRowsFrom(work);
  CopyPaletteFrom(work);
  allOpaque_ = false;
  alpha_ = std::move(savedAlpha);
}

// --- fills

void TImBitmap::FillWith(double value) {
  if (IsEmpty()) return;
  const TFillPixel pixel = EncodeFill(pixelFormat_, value);
  // One-byte-per-pixel formats fill whole rows with memset, padding included. imBW1 fills with
  // all-on or all-off bits.
  if (pixelFormat_ == imBW1 || pixelFormat_ == imPal8 || pixelFormat_ == imGray8) {
    const uint8_t byte = pixelFormat_ == imBW1 ? (pixel.bit ? 0xFF : 0x00) : pixel.bytes[0];
    TRowAccessScope writing(*this, imWrite);
    for (int y = 0; y < height_; ++y) std::memset(RowData(y), byte, rowLength_);
  } else {
    FillArea(0, 0, width_ - 1, height_ - 1, value);
  }
  // For example, FillWith(255) on imGray8 sets allOpaque_ to true. FillArea never changes it.
  allOpaque_ = pixel.white;
}

void TImBitmap::FillArea(int x1, int y1, int x2, int y2, double value) {
  if (IsEmpty()) return;
  // Corners are inclusive and clipped to the image. A rectangle that lies entirely outside the
  // image fills nothing.
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, width_ - 1);
  y2 = std::min(y2, height_ - 1);
  if (x1 > x2 || y1 > y2) return;
  const TFillPixel pixel = EncodeFill(pixelFormat_, value);
  const bool wholeRows = x1 == 0 && x2 == width_ - 1;
  // Partial rows also need read access, since pixels outside x1..x2 must keep their values.
  TRowAccessScope access(*this, wholeRows ? imWrite : imRead | imWrite);
  if (pixelFormat_ == imBW1) {
    for (int y = y1; y <= y2; ++y) SetBits(RowData(y), x1, x2, pixel.bit);
    return;
  }
  const int count = x2 - x1 + 1;
  // The encoded pixel is repeated across the span once, then copied into each row.
  std::vector<uint8_t> pattern(static_cast<size_t>(count) * pixel.size);
  for (size_t i = 0; i < pattern.size(); i += pixel.size)
    std::memcpy(pattern.data() + i, pixel.bytes, pixel.size);
  // For example, imRGB24 with x1 = 2 starts 6 bytes into the row.
  const int64_t offset = static_cast<int64_t>(x1) * pixel.size;
  for (int y = y1; y <= y2; ++y) std::memcpy(RowData(y) + offset, pattern.data(), pattern.size());
}

// --- rectangle copy

void TImBitmap::CopyRectInto(TImBitmap* dest, int sx, int sy, int dx, int dy, int w, int h) {
  if (dest == nullptr || IsEmpty() || dest->IsEmpty()) return;
  // A negative destination start moves the source start by the same amount and shortens the width.
  // For example, dx = -3, sx = 0 and w = 10 become sx = 3, w = 7 and dx = 0.
  if (dx < 0) {
    sx -= dx;
    w += dx;
    dx = 0;
  }
  if (dy < 0) {
    sy -= dy;
    h += dy;
    dy = 0;
  }
  sx = std::clamp(sx, 0, width_ - 1);
  sy = std::clamp(sy, 0, height_ - 1);
  dx = std::min(dx, dest->width_ - 1);
  dy = std::min(dy, dest->height_ - 1);
  // Width and height are cut to whatever fits in both the source and the destination.
  w = std::min({w, width_ - sx, dest->width_ - dx});
  h = std::min({h, height_ - sy, dest->height_ - dy});
  if (w <= 0 || h <= 0) return;

  const TImPixelLayout from = pixelFormat_;
  const TImPixelLayout to = dest->pixelFormat_;
  const bool bits = from == imBW1 && to == imBW1;
  const bool expand = from == imBW1 && to == imRGB24;
  const bool same = from == to && from != imBW1;
  // Only three pairs are copied: equal byte formats, imBW1 to imBW1, and imBW1 expanded to imRGB24
  // as 0 or 255. Any other pair copies nothing.
  if (!bits && !expand && !same) return;
  const int size = BytesPerPixel(from);

  // A buffer copying into itself holds one row at a time (a temp file maps only one), and
  // walks upward when the rows move down so that no source row is overwritten before use.
  const bool self = dest == this;
  std::vector<uint8_t> line;
  if (self) line.resize(static_cast<size_t>(rowLength_));
  const bool upward = self && dy > sy;
  TRowAccessScope access(*dest, imRead | imWrite);
  for (int i = 0; i < h; ++i) {
    // When the destination is lower in the same buffer, the rows are walked from the bottom.
    const int r = upward ? h - 1 - i : i;
    const uint8_t* src = RowData(sy + r);
    if (self) {
      // The source row is copied out before the destination row is requested from the same buffer.
      std::memcpy(line.data(), src, line.size());
      src = line.data();
    }
    uint8_t* dst = dest->RowData(dy + r);
    if (same) {
      std::memmove(dst + static_cast<int64_t>(dx) * size, src + static_cast<int64_t>(sx) * size,
                   static_cast<size_t>(w) * size);
    } else if (bits) {
      for (int x = 0; x < w; ++x) SetBits(dst, dx + x, dx + x, BitAt(src, sx + x));
    } else {
      for (int x = 0; x < w; ++x)
        std::memset(dst + 3 * static_cast<int64_t>(dx + x), BitAt(src, sx + x) ? 255 : 0, 3);
    }
  }
}
