/*
 * Builds RGB test images and runs the BMP writer into memory, reading back its bytes, abort flag
 * and colour map. Little-endian field readers, a size-capped stream buffer that acts like a full
 * disk, and a PSNR measure help check the writer's and the quantizer's output.
 */
#include "support/io_test_support.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <utility>

#include "imageio/imwriters.h"

namespace iotest {

std::unique_ptr<TImBitmap> MakeRgb(int width, int height,
                                   const std::function<TImRGB(int x, int y)>& colour) {
  auto image = std::make_unique<TImBitmap>();
  image->AllocateBuffer(width, height, imRGB24);
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<TImRGB*>(image->RowData(y));
    for (int x = 0; x < width; ++x) row[x] = colour(x, y);
  }
  return image;
}

TImRGB RgbAt(TImBitmap& image, int x, int y) {
  return reinterpret_cast<TImRGB*>(image.RowData(y))[x];
}

// The abort flag points at a local, so result.aborted shows whether the writer raised it. The
// colour map is read from params after the write, so it holds whatever the writer left there.
TBmpResult WriteBmp(TImBitmap& image, const std::function<void(TIOParamsVals&)>& setup) {
  TIOParamsVals params;
  if (setup) setup(params);
  std::ostringstream out;
  bool aborting = false;
  ProgressContext progress;
  progress.Aborting = &aborting;
  WriteBmpStream(out, image, params, progress);
  TBmpResult result;
  std::string s = out.str();
  result.bytes.assign(s.begin(), s.end());
  result.aborted = aborting;
  result.colorMap = params.ColorMap;
  return result;
}

// at() makes a read past the end throw std::out_of_range. The top byte is widened first so
// shifting it by 24 stays unsigned.
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  return b.at(at) | (b.at(at + 1) << 8) | (b.at(at + 2) << 16) |
         (static_cast<uint32_t>(b.at(at + 3)) << 24);
}

uint16_t U16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b.at(at) | (b.at(at + 1) << 8));
}

// Records the requested size even when only part of it fits, and returns how much was taken, which
// is 0 once full. With capacity 10, two writes of 6 keep 10 bytes and record 6 and 6.
std::streamsize TLimitedBuf::xsputn(const char* s, std::streamsize n) {
  writes.push_back(static_cast<size_t>(n));
  const size_t taken = std::min(static_cast<size_t>(n), capacity_ - data.size());
  data.insert(data.end(), s, s + taken);
  return static_cast<std::streamsize>(taken);
}

TLimitedBuf::int_type TLimitedBuf::overflow(int_type ch) {
  // EOF is only a flush request, so success is returned without storing anything.
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  char c = traits_type::to_char_type(ch);
  return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
}

// Averages squared differences over r, g and b. A mean squared error of 1 gives 10*log10(65025),
// about 48.1 dB.
double Psnr(TImBitmap& source, TImBitmap& approx) {
  double sum = 0;
  for (int y = 0; y < source.Height(); ++y) {
    for (int x = 0; x < source.Width(); ++x) {
      const TImRGB a = source.PixelRGB(x, y), b = approx.PixelRGB(x, y);
      for (const auto& [u, v] : {std::pair{a.r, b.r}, std::pair{a.g, b.g}, std::pair{a.b, b.b}}) {
        const double d = static_cast<double>(u) - v;
        sum += d * d;
      }
    }
  }
  const double mse = sum / (3.0 * source.Width() * source.Height());
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace iotest
