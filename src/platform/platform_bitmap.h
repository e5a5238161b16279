#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

// Our stand-in for the desktop platform's device-independent bitmap: plain memory,
// rows stored bottom-up and padded to 4 bytes, so that one block copy moves a whole image
// between two bitmaps of the same geometry. It is only turned into a toolkit surface
// (cairo, GdkTexture) at the moment it is shown.
enum class TPlatformPixelFormat : uint8_t {
  pfDevice,  // the display's default; behaves as 32 bits per pixel
  pf1bit,
  pf4bit,
  pf8bit,
  pf15bit,  // 5-5-5, little-endian 16-bit words
  pf16bit,  // 5-6-5, little-endian 16-bit words
  pf24bit,  // blue, green, red
  pf32bit,  // blue, green, red, unused
  pfCustom,
};

struct TPaletteEntry {
  uint8_t Red = 0;
  uint8_t Green = 0;
  uint8_t Blue = 0;
  bool operator==(const TPaletteEntry&) const = default;
};

// Asks the system to back a large block (a page capture is tens of megabytes) with huge
// pages, so that its first writes cost a few dozen page faults instead of tens of thousands.
// Only a hint: small blocks and refusals are let be.
void AdviseHugePages(void* block, int64_t size);

class TPlatformBitmap {
 public:
  TPlatformBitmap();
  TPlatformBitmap(int width, int height, TPlatformPixelFormat format);
  TPlatformBitmap(const TPlatformBitmap&) = delete;
  TPlatformBitmap& operator=(const TPlatformBitmap&) = delete;

  int Width() const { return width_; }
  int Height() const { return height_; }
  // Resizing keeps the overlapping top-left pixels; new pixels are black (palette index 0).
  // Raises std::bad_alloc, leaving the bitmap as it was, when the memory cannot be had.
  void SetWidth(int width) { SetSize(width, height_); }
  void SetHeight(int height) { SetSize(width_, height); }
  void SetSize(int width, int height);

  TPlatformPixelFormat PixelFormat() const { return format_; }
  // Changing the format converts the present pixels through their colour.
  void SetPixelFormat(TPlatformPixelFormat format);
  int BitsPerPixel() const { return BitsOf(format_); }
  static int BitsOf(TPlatformPixelFormat format);

  // A 1-bit bitmap whose two palette entries are black and white.
  bool Monochrome() const;

  // Bytes per row: ((width * bits + 31) / 32) * 4.
  int64_t RowStride() const;
  // Address of row `row`, 0 = top. Rows are bottom-up in memory: ScanLine(Height()-1) is the
  // lowest address, and the block is contiguous.
  uint8_t* ScanLine(int row);
  const uint8_t* ScanLine(int row) const;
  // Lowest row address (that of the bottom row), or null when empty.
  uint8_t* Bits();
  const uint8_t* Bits() const;

  // 2, 16 or 256 entries for 1-, 4- and 8-bit bitmaps, 0 otherwise.
  int PaletteSize() const { return static_cast<int>(palette_.size()); }
  TPaletteEntry GetPaletteEntry(int index) const;
  void SetPaletteEntry(int index, TPaletteEntry entry);

  // Colour of one pixel in whatever format, as red, green, blue.
  TPaletteEntry PixelColor(int x, int y) const;
  void SetPixelColor(int x, int y, TPaletteEntry color);

  // Exchanges everything with `other`: size, format, pixels and palette.
  void Swap(TPlatformBitmap& other) noexcept;

  // Draws `source` onto this bitmap with its top-left corner at (0, 0), clipped, converting
  // pixels through their colour when the formats differ.
  void Draw(const TPlatformBitmap& source);

 private:
  void SetDefaultPalette();
  uint8_t NearestIndex(TPaletteEntry color) const;

  int width_ = 0;
  int height_ = 0;
  TPlatformPixelFormat format_ = TPlatformPixelFormat::pfDevice;
  struct TFreePixels {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  // Allocated with calloc: a failure comes back as null (also under the sanitizers) and is
  // raised as std::bad_alloc, and a huge bitmap gets lazily zeroed pages.
  std::unique_ptr<uint8_t[], TFreePixels> pixels_;
  std::vector<TPaletteEntry> palette_;
};
