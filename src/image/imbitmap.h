#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/platform_bitmap.h"

// Pixel formats of an image buffer. Stored in one byte; the values are part of the model.
enum TImPixelLayout : uint8_t {
  imNone = 0,
  imBW1 = 1,
  imPal8 = 2,
  imGray8 = 3,
  imGray16 = 4,
  imRGB24 = 5,
  im32f = 6,
  imCMYK = 7,
  imRGB48 = 8,
};

// Where a buffer keeps its rows.
enum TImLocation : uint8_t {
  imInMemory = 0,
  imTempFile = 1,
  imTBitmap = 2,
};

// A colour triple in memory order blue, green, red.
struct TImRGB {
  uint8_t b = 0;
  uint8_t g = 0;
  uint8_t r = 0;
  bool operator==(const TImRGB&) const = default;
};
static_assert(sizeof(TImRGB) == 3);

// Packs a colour the way it travels between buffer, quantizer and writers.
inline int32_t PackRGB(const TImRGB& c) { return (c.r << 16) | (c.g << 8) | c.b; }
inline TImRGB UnpackRGB(int32_t v) {
  return TImRGB{static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>((v >> 8) & 0xFF),
                static_cast<uint8_t>((v >> 16) & 0xFF)};
}
// Gray level with the system's integer weights.
inline int GrayOf(int r, int g, int b) { return (21 * r + 71 * g + 8 * b) / 100; }

// Flags of RowAccess.
enum TImRowAccessFlag : uint8_t { imRead = 1, imWrite = 2 };

// The generic error of the image model (messages are shown to the user as they stand).
class EImError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// Raised when an allocation cannot be satisfied; the buffer is left empty.
class EImOutOfMemory : public EImError {
 public:
  using EImError::EImError;
};

class TImFileBuffer;

// The operations every image buffer offers.
class TImBaseBitmap {
 public:
  virtual ~TImBaseBitmap() = default;
  virtual uint8_t* RowData(int row) = 0;
  virtual int BitsPerPixel() = 0;
  virtual int Height() = 0;
  virtual int Width() = 0;
  virtual TImPixelLayout PixelFormat() = 0;
  virtual int RowLength() = 0;
  virtual TImRGB GetPaletteEntry(int index) = 0;
  virtual void SetPaletteEntry(int index, int32_t color) = 0;
  virtual int PaletteCount() = 0;
  virtual void AllocateBuffer(int width, int height, TImPixelLayout format) = 0;
  virtual void CopyFrom(TImBaseBitmap* source) = 0;
};

// The raster container of the whole system: rows in memory, in a temp file, or in a
// platform bitmap (see Location). Row 0 is the top row everywhere.
class TImBitmap : public TImBaseBitmap {
 public:
  TImBitmap();
  ~TImBitmap() override;
  TImBitmap(const TImBitmap&) = delete;
  TImBitmap& operator=(const TImBitmap&) = delete;

  // --- base operations
  // For an image in a temp file the row is a copy; asking for another row writes the previous
  // one back (when write access is on), and raises EImError when the disk does not take it.
  uint8_t* RowData(int row) override;
  int BitsPerPixel() override;
  int Height() override;
  int Width() override;
  TImPixelLayout PixelFormat() override;
  int RowLength() override;
  TImRGB GetPaletteEntry(int index) override;
  void SetPaletteEntry(int index, int32_t color) override;
  int PaletteCount() override;
  void AllocateBuffer(int width, int height, TImPixelLayout format) override;
  // Accepts a TImBitmap; anything else is ignored (platform bitmaps have their own overload).
  void CopyFrom(TImBaseBitmap* source) override;
  void CopyFrom(TPlatformBitmap* source) { CopyFromPlatformBitmap(source); }

  // --- queries
  bool IsEmpty();
  // Pointer to a palette entry for writers that fill a whole colour map; null without palette.
  TImRGB* Palette();
  uint8_t RowAccess() const { return rowAccess_; }
  void SetRowAccess(uint8_t flags) { rowAccess_ = flags; }
  bool IsAlphaBuffer() const { return isAlphaBuffer_; }
  bool AllOpaque() const { return allOpaque_; }
  void SetAllOpaque(bool v) { allOpaque_ = v; }
  int MonoConversion() const { return monoConversion_; }
  void SetMonoConversion(int v) { monoConversion_ = static_cast<uint8_t>(v); }
  int PaletteColors() const { return paletteColors_; }
  void SetPaletteColors(int v) { paletteColors_ = v; }
  int RowAlignment() const { return rowAlignment_; }
  // The threshold (bytes) taken at construction; images larger than it go to a temp file.
  int64_t Threshold() const { return threshold_; }
  // Name of the backing temp file, empty unless Location is imTempFile.
  std::string TempFileName() const;

  // --- storage
  void DiscardImage(bool withAlpha);
  TImLocation Location() const { return location_; }
  void SetLocation(TImLocation location);
  TPlatformBitmap* PlatformBitmap();
  void WrapPlatformBitmap(TPlatformBitmap* bitmap, bool discardFirst);
  void AdoptMemory(uint8_t* data, int width, int height, TImPixelLayout format, bool discardFirst);
  void CopyFromPlatformBitmap(TPlatformBitmap* bitmap);
  // As CopyFromPlatformBitmap, but a buffer kept in a platform bitmap takes the pixels over
  // instead of copying them: `bitmap` is left with what this buffer held. A page capture is
  // hundreds of megabytes, and a copy of it costs as much as its capture's own copying.
  void TakePlatformBitmap(TPlatformBitmap* bitmap);
  // Exchanges the images (pixels, palette, alpha plane) of two buffers kept alike (the same
  // location, each owning its storage); answers false, changing nothing, when they are not.
  bool ExchangeWith(TImBitmap& other);

  // --- geometry
  void SetWidth(int width);
  void SetHeight(int height);

  // --- alpha plane
  TImBitmap* AlphaBuffer();
  bool HasAlphaBuffer() const { return alpha_ != nullptr; }
  void DropAlphaBuffer();
  uint8_t AlphaAt(int x, int y);
  void SetAlphaAt(int x, int y, uint8_t value);
  void CheckAllOpaque();

  // --- conversions and fills
  void SetPixelFormat(TImPixelLayout format);
  TImRGB PixelRGB(int x, int y);
  void FillWith(double value);
  void FillArea(int x1, int y1, int x2, int y2, double value);
  void CopyRectInto(TImBitmap* dest, int sx, int sy, int dx, int dy, int w, int h);

  // Process-wide settings read by every buffer.
  static std::string TempFolder;        // empty: the system's temporary folder
  static int64_t FileBackingThreshold;  // -1: automatic (half the free physical memory)

  // Reads the free physical memory in bytes (0 when the platform cannot tell) for the
  // automatic threshold. Replaceable so that machines of other sizes can be stood in for.
  using TAvailableMemoryReader = int64_t (*)();
  static TAvailableMemoryReader AvailableMemoryReader;
  static int64_t SystemAvailableMemory();

  // Bytes of storage an image of this size and format takes: RowLength * Height, in 64 bits.
  static int64_t ImageSize(int width, int height, TImPixelLayout format);

  // The imRGB24 -> imPal8 step of SetPixelFormat, registered by the colour quantizer. It gets
  // the 24-bit image and the destination, already allocated as imPal8 with 256 palette entries,
  // and fills the destination's palette and indices (using dest.PaletteColors() colours).
  // Until one is registered that conversion raises EImError and leaves the image as it was.
  using TPaletteReducer = void (*)(TImBitmap& source, TImBitmap& dest);
  static TPaletteReducer PaletteReducer;

  // Turns a platform system colour (high byte 0x80, the colour's index in the low byte) into a
  // plain colour value (red in the low byte, then green, then blue); registered by the toolkit
  // layer. Unset, or for plain colours, the low 24 bits are used as they are.
  using TSystemColorResolver = uint32_t (*)(uint32_t color);
  static TSystemColorResolver SystemColorResolver;

  static int BitsPerPixelOf(TImPixelLayout format);

 private:
  void SwapStorage(TImBitmap& other);
  void MakeEmptyAfterFailure();
  [[noreturn]] void ThrowOutOfMemory(int width, int height, int64_t bytes);
  void RecomputeGeometry();
  void AllocatePalette();
  void PushPaletteToPlatform();
  void BuildRowTable();
  void ConfigurePlatformBitmap(TImPixelLayout format, int width, int height);
  TPlatformBitmap* EnsurePlatformBitmap();
  void AdoptPlatformFormat();
  void SyncWithPlatformBitmap();
  uint8_t* MapFileRow(int row);
  void CopyRowsFrom(TImBitmap& source);
  void CopyPaletteFrom(const TImBitmap& source);
  void ResizeTo(int width, int height);
  void ConvertStored(TImPixelLayout format, bool whitenNearWhite);
  void ConvertRowsFrom(TImBitmap& source, int threshold, bool whitenNearWhite);
  void ConvertPlatformBitmap(TImPixelLayout format);
  int MonoThreshold();

  uint8_t rowAccess_ = imRead | imWrite;
  std::unique_ptr<TImFileBuffer> fileBuffer_;
  uint8_t* mappedRow_ = nullptr;
  std::unique_ptr<TImRGB[]> palette_;
  int paletteCount_ = 0;
  std::unique_ptr<TImBitmap> alpha_;
  uint8_t* dataStart_ = nullptr;
  uint8_t* rawBlock_ = nullptr;
  int64_t blockSize_ = 0;  // bytes of rawBlock_ when it is ours
  TPlatformBitmap* platformBitmap_ = nullptr;
  std::vector<uint8_t*> rowTable_;
  int width_ = 0;
  int height_ = 0;
  int bitsPerPixel_ = 0;
  int rowLength_ = 0;
  TImPixelLayout pixelFormat_ = imNone;
  bool isAlphaBuffer_ = false;
  TImLocation location_ = imTempFile;
  bool allOpaque_ = false;
  bool platformBitmapNotOwned_ = false;
  bool memoryNotOwned_ = false;
  int64_t threshold_ = 0;
  uint8_t monoConversion_ = 1;
  int paletteColors_ = 256;
  int rowAlignment_ = 32;
};
