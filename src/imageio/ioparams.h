#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "image/imbitmap.h"

class TImageBoxIO;

// Progress event shared by the viewer and the input/output component: (Sender, per) with per
// in 0..100. Sender is the object that raised it (the component during a save).
using TImProgressEvent = std::function<void(void* Sender, int per)>;
// Event raised when an operation has finished; Sender as above.
using TImNotifyEvent = std::function<void(void* Sender)>;

// Signature of a GIF image-data encoder: (stream, height, width, interlaced, indices, bits).
using TGifLzwEncoder = std::function<void(std::ostream& stream, int height, int width,
                                          bool interlaced, const uint8_t* indices, int bits)>;
// Process-wide default encoder; parameter blocks copy it when they are reset. Defined next to
// the built-in LZW encoder in gif/, which it points at from start-up.
extern TGifLzwEncoder DefaultGifLzwEncoder;

// Process-wide default resolution, in dots per inch; the JPEG writer falls back to it when a
// block holds 0.
inline int32_t DefaultDpiX = 300;
inline int32_t DefaultDpiY = 300;

// One extra marker written into JPEG files: the marker code byte and its payload.
struct TImJpegMarker {
  uint8_t Code = 0;
  std::vector<uint8_t> Payload;
  bool operator==(const TImJpegMarker&) const = default;
};

// The settings of every writer. The application writes a few fields before a save; all others
// keep their defaults. Writers receive it by reference and may write into it (ColorMap,
// GifTransparent, BitsPerChannel/ChannelsPerPixel of PDF pages).
class TIOParamsVals {
 public:
  // owner: the component whose attached viewer follows resolution changes; may be null.
  explicit TIOParamsVals(TImageBoxIO* owner = nullptr);

  // Back to every default listed below; the GIF encoder is copied from DefaultGifLzwEncoder.
  void ResetToDefaults();
  TImageBoxIO* Owner() const { return owner_; }

  int32_t BitsPerChannel = 8;
  int32_t ChannelsPerPixel = 3;

  // Setting a resolution also sets it on the viewer the owner is attached to.
  int32_t HorizontalDpi() const { return horizontalDpi_; }
  int32_t VerticalDpi() const { return verticalDpi_; }
  void SetHorizontalDpi(int32_t dpi);
  void SetVerticalDpi(int32_t dpi);

  std::string GifSignature = "GIF89a";
  int32_t GifImageLeft = 0;
  int32_t GifImageTop = 0;
  int32_t GifDelayTime = 0;
  bool GifTransparent = false;
  TImRGB GifTransparentColor{};
  bool GifInterlaced = false;
  TImRGB GifBackgroundColor{};
  std::vector<std::string> GifComments;
  TGifLzwEncoder GifLzwEncoder;

  // 1 grey, 2 YCbCr, 3 CMYK, 4 YCCK, any other value RGB.
  uint8_t JpegColorSpace = 2;
  int32_t JpegQuality = 80;
  // 0 accurate integer, 1 fast integer, 2 floating point.
  uint8_t JpegDctMethod = 0;
  bool JpegOptimizeCoding = false;
  int32_t JpegSmoothing = 0;
  bool JpegProgressive = false;
  std::vector<TImJpegMarker> JpegMarkers;

  // 0 or 1: 40-byte header; 2: 12-byte core header; 3: 64-byte header.
  uint8_t BmpHeaderVersion = 1;
  // 0 none, 1 run-length for 4- and 8-bit files.
  uint8_t BmpCompression = 0;

  // zlib level 0..9 of PNG files (values outside are clamped); 3 measured best for page
  // captures, smaller and faster than zlib's usual 6.
  int32_t PngCompression = 3;

  int32_t PdfPageWidth = 595;
  int32_t PdfPageHeight = 842;
  // 0..5; 4 is JPEG, 5 LZW, the others raw samples for colour pages.
  uint8_t PdfCompression = 2;
  std::string PdfTitle;
  std::string PdfAuthor;
  std::string PdfSubject;
  std::string PdfKeywords;
  std::string PdfCreator;
  std::string PdfProducer;

  // The palette the BMP writer last wrote.
  std::vector<TImRGB> ColorMap;
  int32_t ColorMapCount = 0;

 private:
  friend class TImageBoxIO;
  // The member initialisers alone, without the process-wide defaults.
  struct TBare {};
  explicit TIOParamsVals(TBare) {}

  TImageBoxIO* owner_ = nullptr;
  int32_t horizontalDpi_ = 300;
  int32_t verticalDpi_ = 300;
};

// What a save hands to its writer besides the image and the parameter block. Writers reset
// RowsDone, set PercentPerRow and report through Progress(); Aborting points at the
// component's abort flag (or at a flag of the caller's own when no component is involved).
struct ProgressContext {
  TImProgressEvent Handler;  // the component's OnProgress at the time of the call; may be empty
  void* Sender = nullptr;
  int32_t RowsDone = 0;
  double PercentPerRow = 0;
  bool* Aborting = nullptr;

  bool Aborted() const { return Aborting != nullptr && *Aborting; }
  void Abort() {
    if (Aborting != nullptr) *Aborting = true;
  }
  void Progress(int per) const {
    if (Handler) Handler(Sender, per);
  }
  // per = trunc(RowsDone * PercentPerRow), the form every row-based writer reports.
  void ProgressRows() const { Progress(static_cast<int>(RowsDone * PercentPerRow)); }
};

// The one routine writers send their bytes through: a stream that does not take all of them
// sets the abort flag. Returns false then.
bool WriteChecked(std::ostream& stream, const void* data, size_t count, ProgressContext& progress);
