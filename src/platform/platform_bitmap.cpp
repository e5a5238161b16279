/*
 * Holds a bottom-up bitmap: row 0 is stored last in the buffer, and each row is padded to a
 * multiple of 4 bytes. Pixels are 1, 4, 8, 15/16, 24 or 32 bits, and the formats up to 8 bits
 * index a palette. PixelColor and SetPixelColor convert between a pixel and an RGB entry. SetSize
 * reallocates and keeps the overlapping area. SetPixelFormat converts by drawing into a temporary
 * bitmap of the new format and taking its buffer and palette. Draw copies bytes directly when both
 * bitmaps share format and palette, and goes pixel by pixel otherwise.
 */
#include "platform_bitmap.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace {

// The bytes of 15- and 16-bit pixels are read and written least significant first.
uint16_t ReadWord(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

void WriteWord(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

// Only whole 2 MiB pages inside the block are advised. The start is rounded up and the end rounded
// down. For a 5 MiB block that begins 1 MiB past a boundary, this advises the 4 MiB from the next
// boundary. Blocks under 4 MiB are skipped.
void AdviseHugePages(void* block, int64_t size) {
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  if (block == nullptr || size < static_cast<int64_t>(2 * kHuge)) return;
  const auto first = reinterpret_cast<uintptr_t>(block);
  const uintptr_t start = (first + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t end = (first + static_cast<uintptr_t>(size)) & ~(kHuge - 1);
  if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

TPlatformBitmap::TPlatformBitmap() = default;

TPlatformBitmap::TPlatformBitmap(int width, int height, TPlatformPixelFormat format) {
  // The format is set before SetSize, because the buffer size depends on its bit count.
  format_ = format;
  SetDefaultPalette();
  SetSize(width, height);
}

int TPlatformBitmap::BitsOf(TPlatformPixelFormat format) {
  switch (format) {
    case TPlatformPixelFormat::pf1bit:
      return 1;
    case TPlatformPixelFormat::pf4bit:
      return 4;
    case TPlatformPixelFormat::pf8bit:
      return 8;
    case TPlatformPixelFormat::pf15bit:
    case TPlatformPixelFormat::pf16bit:
      return 16;
    case TPlatformPixelFormat::pf24bit:
      return 24;
    case TPlatformPixelFormat::pfDevice:
    case TPlatformPixelFormat::pf32bit:
    case TPlatformPixelFormat::pfCustom:
      return 32;
  }
  return 32;
}

int64_t TPlatformBitmap::RowStride() const {
  // Rows round up to whole 32-bit words. At 24 bits, width 10 needs 30 bytes and gets 32. At 1
  // bit, width 10 gets 4 bytes.
  return ((static_cast<int64_t>(width_) * BitsPerPixel() + 31) / 32) * 4;
}

uint8_t* TPlatformBitmap::ScanLine(int row) {
  if (!pixels_) return nullptr;
  return pixels_.get() + RowStride() * (static_cast<int64_t>(height_) - row - 1);
}

const uint8_t* TPlatformBitmap::ScanLine(int row) const {
  if (!pixels_) return nullptr;
  return pixels_.get() + RowStride() * (static_cast<int64_t>(height_) - row - 1);
}

uint8_t* TPlatformBitmap::Bits() { return pixels_.get(); }
const uint8_t* TPlatformBitmap::Bits() const { return pixels_.get(); }

bool TPlatformBitmap::Monochrome() const {
  // True only for 1-bit pixels with exactly a black entry followed by a white one.
  return format_ == TPlatformPixelFormat::pf1bit && palette_.size() == 2 &&
         palette_[0] == TPaletteEntry{0, 0, 0} && palette_[1] == TPaletteEntry{255, 255, 255};
}

void TPlatformBitmap::SetDefaultPalette() {
  palette_.clear();
  switch (format_) {
    case TPlatformPixelFormat::pf1bit:
      palette_ = {{0, 0, 0}, {255, 255, 255}};
      break;
    case TPlatformPixelFormat::pf4bit:
      palette_.resize(16);
      for (int i = 0; i < 16; ++i) {
        // The factor 17 spreads the 16 grey levels from 0 up to 15 * 17 = 255.
        auto v = static_cast<uint8_t>(i * 17);
        palette_[i] = {v, v, v};
      }
      break;
    case TPlatformPixelFormat::pf8bit:
      palette_.resize(256);
      for (int i = 0; i < 256; ++i) {
        auto v = static_cast<uint8_t>(i);
        palette_[i] = {v, v, v};
      }
      break;
    default:
      break;
  }
}

TPaletteEntry TPlatformBitmap::GetPaletteEntry(int index) const {
  if (index < 0 || index >= PaletteSize()) return {};
  return palette_[index];
}

void TPlatformBitmap::SetPaletteEntry(int index, TPaletteEntry entry) {
  if (index < 0 || index >= PaletteSize()) return;
  palette_[index] = entry;
}

// Takes the first entry with the smallest squared RGB distance, and stops early on an exact match.
// An empty palette gives index 0.
uint8_t TPlatformBitmap::NearestIndex(TPaletteEntry c) const {
  int best = 0;
  int bestDistance = std::numeric_limits<int>::max();
  for (int i = 0; i < PaletteSize(); ++i) {
    const auto& p = palette_[i];
    int dr = p.Red - c.Red, dg = p.Green - c.Green, db = p.Blue - c.Blue;
    int d = dr * dr + dg * dg + db * db;
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
      if (d == 0) break;
    }
  }
  return static_cast<uint8_t>(best);
}

TPaletteEntry TPlatformBitmap::PixelColor(int x, int y) const {
  const uint8_t* row = ScanLine(y);
  switch (format_) {
    case TPlatformPixelFormat::pf1bit:
      // Pixels within a byte run most significant bit first. In 4-bit rows, even x is the high
      // nibble.
      return GetPaletteEntry((row[x >> 3] >> (7 - (x & 7))) & 1);
    case TPlatformPixelFormat::pf4bit:
      return GetPaletteEntry((x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4));
    case TPlatformPixelFormat::pf8bit:
      return GetPaletteEntry(row[x]);
    case TPlatformPixelFormat::pf15bit: {
      uint16_t w = ReadWord(row + 2 * x);
      // Five-bit channels are shifted left by 3, so full intensity reads as 248 rather than 255.
      // In 16-bit pixels, green has 6 bits and is shifted by 2.
      return {static_cast<uint8_t>(((w >> 10) & 31) << 3),
              static_cast<uint8_t>(((w >> 5) & 31) << 3), static_cast<uint8_t>((w & 31) << 3)};
    }
    case TPlatformPixelFormat::pf16bit: {
      uint16_t w = ReadWord(row + 2 * x);
      return {static_cast<uint8_t>(((w >> 11) & 31) << 3),
              static_cast<uint8_t>(((w >> 5) & 63) << 2), static_cast<uint8_t>((w & 31) << 3)};
    }
    case TPlatformPixelFormat::pf24bit:
      // Colour bytes are stored blue, green, red.
      return {row[3 * x + 2], row[3 * x + 1], row[3 * x]};
    default:
      return {row[4 * x + 2], row[4 * x + 1], row[4 * x]};
  }
}

void TPlatformBitmap::SetPixelColor(int x, int y, TPaletteEntry c) {
  uint8_t* row = ScanLine(y);
  switch (format_) {
    case TPlatformPixelFormat::pf1bit: {
      uint8_t mask = static_cast<uint8_t>(0x80 >> (x & 7));
      // Any colour whose nearest entry is not index 0 sets the bit.
      if (NearestIndex(c))
        row[x >> 3] |= mask;
      else
        row[x >> 3] &= static_cast<uint8_t>(~mask);
      break;
    }
    case TPlatformPixelFormat::pf4bit: {
      uint8_t i = NearestIndex(c);
      uint8_t& b = row[x >> 1];
      b = (x & 1) ? static_cast<uint8_t>((b & 0xF0) | i)
                  : static_cast<uint8_t>((b & 0x0F) | (i << 4));
      break;
    }
    case TPlatformPixelFormat::pf8bit:
      row[x] = NearestIndex(c);
      break;
    case TPlatformPixelFormat::pf15bit:
      WriteWord(row + 2 * x, static_cast<uint16_t>(((c.Red >> 3) << 10) | ((c.Green >> 3) << 5) |
                                                   (c.Blue >> 3)));
      break;
    case TPlatformPixelFormat::pf16bit:
      WriteWord(row + 2 * x, static_cast<uint16_t>(((c.Red >> 3) << 11) | ((c.Green >> 2) << 5) |
                                                   (c.Blue >> 3)));
      break;
    case TPlatformPixelFormat::pf24bit:
      row[3 * x] = c.Blue;
      row[3 * x + 1] = c.Green;
      row[3 * x + 2] = c.Red;
      break;
    default:
      row[4 * x] = c.Blue;
      row[4 * x + 1] = c.Green;
      row[4 * x + 2] = c.Red;
      row[4 * x + 3] = 0;
      break;
  }
}

void TPlatformBitmap::SetSize(int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  // An unchanged size returns early and keeps the current buffer and pixels.
  if (width == width_ && height == height_) return;
  const int64_t newStride = ((static_cast<int64_t>(width) * BitsPerPixel() + 31) / 32) * 4;
  const int64_t size = newStride * height;
  std::unique_ptr<uint8_t[], TFreePixels> fresh;
  if (size > 0) {
    // calloc zeroes the new buffer, so new area starts black. A size of zero leaves the buffer
    // null.
    fresh.reset(static_cast<uint8_t*>(std::calloc(static_cast<size_t>(size), 1)));
    if (!fresh) throw std::bad_alloc();
    AdviseHugePages(fresh.get(), size);
  }
  // This must be read before width_ changes, because RowStride uses the current width.
  const int64_t oldStride = RowStride();
  const int64_t copyBytes =
      (static_cast<int64_t>(std::min(width, width_)) * BitsPerPixel() + 7) / 8;
  // Bits of a shared last byte beyond the kept width are padding; new pixels start black.
  const int tailBits =
      static_cast<int>((static_cast<int64_t>(std::min(width, width_)) * BitsPerPixel()) % 8);
  // For 1-bit pixels with a kept width of 10, copyBytes is 2 and tailBits is 2, so the mask
  // becomes 0xC0. That keeps the two real pixels of the second byte.
  const auto tailMask = static_cast<uint8_t>(tailBits ? 0xFF00 >> tailBits : 0xFF);
  const int rows = (fresh && pixels_ && copyBytes > 0) ? std::min(height, height_) : 0;
  for (int r = 0; r < rows; ++r) {
    // Both bitmaps are addressed from the top, so the top rows are kept when the height shrinks.
    const uint8_t* src = pixels_.get() + oldStride * (static_cast<int64_t>(height_) - r - 1);
    uint8_t* dst = fresh.get() + newStride * (static_cast<int64_t>(height) - r - 1);
    std::memcpy(dst, src, static_cast<size_t>(copyBytes));
    dst[copyBytes - 1] &= tailMask;
  }
  pixels_.swap(fresh);
  width_ = width;
  height_ = height;
}

void TPlatformBitmap::SetPixelFormat(TPlatformPixelFormat format) {
  if (format == format_) return;
  TPlatformBitmap converted(width_, height_, format);
  // Draw converts each pixel through SetPixelColor into the new format's default palette. The
  // buffer swapped out is then freed along with the temporary.
  converted.Draw(*this);
  pixels_.swap(converted.pixels_);
  palette_.swap(converted.palette_);
  format_ = format;
}

void TPlatformBitmap::Swap(TPlatformBitmap& other) noexcept {
  std::swap(width_, other.width_);
  std::swap(height_, other.height_);
  std::swap(format_, other.format_);
  std::swap(pixels_, other.pixels_);
  std::swap(palette_, other.palette_);
}

void TPlatformBitmap::Draw(const TPlatformBitmap& source) {
  const int w = std::min(width_, source.width_);
  const int h = std::min(height_, source.height_);
  if (w <= 0 || h <= 0) return;
  // Palette formats need identical palettes, because the index bytes are copied as they stand.
  const bool samePixels =
      format_ == source.format_ && (PaletteSize() == 0 || palette_ == source.palette_);
  if (samePixels) {
    const int64_t bytes = (static_cast<int64_t>(w) * BitsPerPixel()) / 8;
    const int tailBits = static_cast<int>((static_cast<int64_t>(w) * BitsPerPixel()) % 8);
    for (int y = 0; y < h; ++y) {
      std::memcpy(ScanLine(y), source.ScanLine(y), static_cast<size_t>(bytes));
      // Only whole bytes are copied. Pixels in a partly used last byte are set one by one, so bits
      // past w keep their value. At 1 bit with w 10, this sets x 8 and 9.
      for (int x = static_cast<int>(bytes * 8 / BitsPerPixel()); tailBits && x < w; ++x)
        SetPixelColor(x, y, source.PixelColor(x, y));
    }
    return;
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) SetPixelColor(x, y, source.PixelColor(x, y));
}
