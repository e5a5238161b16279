/*
 * Builds small images with known pixels and checks JPEG and PDF output with outside tools run
 * through giftest::RunCommand. djpeg and pdftoppm rasters are parsed with ParsePnm, and qpdf
 * checks a file's structure and extracts its stream data. Byte helpers convert between text and
 * bytes and search written files.
 */
#include "support/jpeg_test_support.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>

namespace jpegtest {

namespace {

// A process-wide atomic counter gives each call its own name in the shared temp folder, even
// across threads.
std::string UniqueTempPath(const std::string& suffix) {
  static std::atomic<int> counter{0};
  return giftest::TempPath("jpegtest_" + std::to_string(counter++) + suffix);
}

}  // namespace

// Pixels are stored blue, green, red, while callers give colours as r, g, b.
void FillRgb(TImBitmap& image, int width, int height, const std::function<TRgb(int, int)>& pixel) {
  image.AllocateBuffer(width, height, imRGB24);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = image.RowData(y);
    for (int x = 0; x < width; ++x) {
      const TRgb c = pixel(x, y);
      row[3 * x] = c.b;
      row[3 * x + 1] = c.g;
      row[3 * x + 2] = c.r;
    }
  }
}

// Each row is zeroed first, including padding past the width, and bits are then set most
// significant first: x = 9 sets 0x40 in byte 1.
void FillBw(TImBitmap& image, int width, int height, const std::function<bool(int, int)>& white) {
  image.AllocateBuffer(width, height, imBW1);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = image.RowData(y);
    std::fill(row, row + image.RowLength(), 0);
    for (int x = 0; x < width; ++x) {
      if (white(x, y)) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
  }
}

// djpeg writes the PNM to stdout, which RunCommand captures. The input file is removed whatever
// the result.
TRgbImage DecodeJpeg(const std::vector<uint8_t>& jpeg) {
  const std::string in = UniqueTempPath(".jpg");
  giftest::WriteFile(in, jpeg);
  std::string pnm;
  const int status = giftest::RunCommand("djpeg -pnm '" + in + "' 2>/dev/null", &pnm, 60);
  std::filesystem::remove(in);
  if (status != 0) return {};
  return ParsePnm(std::vector<uint8_t>(pnm.begin(), pnm.end()));
}

// -f and -l both name the page, so only that page is rendered, and the PPM is taken from the
// captured stdout.
TRgbImage RenderPdfPage(const std::string& pdfPath, int page) {
  const std::string p = std::to_string(page);
  std::string ppm;
  if (giftest::RunCommand("pdftoppm -r 72 -f " + p + " -l " + p + " '" + pdfPath + "' 2>/dev/null",
                          &ppm, 60) != 0) {
    return {};
  }
  return ParsePnm(std::vector<uint8_t>(ppm.begin(), ppm.end()));
}

int QpdfCheck(const std::string& pdfPath, std::string* report) {
  return giftest::RunCommand("qpdf --check '" + pdfPath + "' 2>&1", report, 60);
}

// Any failure gives an empty vector, just like an empty stream.
std::vector<uint8_t> QpdfStreamData(const std::string& pdfPath, int object) {
  std::string data;
  if (giftest::RunCommand("qpdf --show-object=" + std::to_string(object) +
                              " --filtered-stream-data '" + pdfPath + "' 2>/dev/null",
                          &data, 60) != 0) {
    return {};
  }
  return std::vector<uint8_t>(data.begin(), data.end());
}

// at() throws for coordinates past the raster instead of reading outside it.
TRgb At(const TRgbImage& image, int x, int y) {
  const size_t i = (static_cast<size_t>(y) * image.width + x) * 3;
  return TRgb{image.rgb.at(i), image.rgb.at(i + 1), image.rgb.at(i + 2)};
}

// The channels are promoted to int before subtracting, so differences can be negative before abs.
bool Near(TRgb actual, TRgb expected, int tolerance) {
  return std::abs(actual.r - expected.r) <= tolerance &&
         std::abs(actual.g - expected.g) <= tolerance &&
         std::abs(actual.b - expected.b) <= tolerance;
}

std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

std::string Text(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// A from past the end gives npos, and so does a from equal to the size, since the searched range
// is then empty.
size_t Find(const std::vector<uint8_t>& haystack, const std::vector<uint8_t>& needle, size_t from) {
  if (from > haystack.size()) return std::string::npos;
  const auto it = std::search(haystack.begin() + static_cast<std::ptrdiff_t>(from), haystack.end(),
                              needle.begin(), needle.end());
  return it == haystack.end() ? std::string::npos : static_cast<size_t>(it - haystack.begin());
}

}  // namespace jpegtest
