#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "image/imbitmap.h"
#include "imageio/ioparams.h"

// Test-side helpers for the input/output component, the BMP writer and the quantizer.
namespace iotest {

// An imRGB24 image whose pixel (x, y) has colour(x, y).
std::unique_ptr<TImBitmap> MakeRgb(int width, int height,
                                   const std::function<TImRGB(int x, int y)>& colour);

// Colour of one pixel of an imRGB24 image.
TImRGB RgbAt(TImBitmap& image, int x, int y);

// Runs the BMP writer on a memory stream with a fresh parameter block adjusted by `setup`.
struct TBmpResult {
  std::vector<uint8_t> bytes;
  bool aborted = false;
  std::vector<TImRGB> colorMap;
};
TBmpResult WriteBmp(TImBitmap& image, const std::function<void(TIOParamsVals&)>& setup = {});

// Little-endian fields of a written file.
uint32_t U32(const std::vector<uint8_t>& b, size_t at);
uint16_t U16(const std::vector<uint8_t>& b, size_t at);

// Accepts the first `capacity` bytes and refuses the rest, like a full disk. Keeps what it
// took and the size of every write asked of it.
class TLimitedBuf : public std::streambuf {
 public:
  explicit TLimitedBuf(size_t capacity) : capacity_(capacity) {}
  std::vector<uint8_t> data;
  std::vector<size_t> writes;

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int_type overflow(int_type ch) override;

 private:
  size_t capacity_;
};

// Peak signal-to-noise ratio of `approx` against `source` (same size, any pixel layout), in dB;
// 99 for identical pixels.
double Psnr(TImBitmap& source, TImBitmap& approx);

}  // namespace iotest
