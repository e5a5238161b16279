#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "image/imbitmap.h"
#include "support/gif_test_support.h"

// Test-side helpers for the JPEG and PDF output: small images with known pixels, and the
// Debian decoders (djpeg, pdftoppm, qpdf) that check what the writers produced.
namespace jpegtest {

using giftest::ParsePnm;
using giftest::TRgbImage;

// An imRGB24 image whose pixel (x, y) has the colour pixel(x, y) as (r, g, b).
struct TRgb {
  uint8_t r, g, b;
};
void FillRgb(TImBitmap& image, int width, int height, const std::function<TRgb(int, int)>& pixel);
// An imBW1 image; white(x, y) gives bit 1.
void FillBw(TImBitmap& image, int width, int height, const std::function<bool(int, int)>& white);

// djpeg's decoding of a JPEG (file or bytes); empty image when djpeg fails.
TRgbImage DecodeJpeg(const std::vector<uint8_t>& jpeg);
// pdftoppm's rendering of one page at 72 dpi (one pixel per point).
TRgbImage RenderPdfPage(const std::string& pdfPath, int page);
// qpdf --check; returns its exit status and puts its output into *report.
int QpdfCheck(const std::string& pdfPath, std::string* report = nullptr);
// The decoded data of an object's stream, as qpdf's own filters decode it.
std::vector<uint8_t> QpdfStreamData(const std::string& pdfPath, int object);

// Colour at (x, y) of a decoded raster.
TRgb At(const TRgbImage& image, int x, int y);
// Each channel within tolerance of the expected colour.
bool Near(TRgb actual, TRgb expected, int tolerance);

std::vector<uint8_t> Bytes(const std::string& text);
std::string Text(const std::vector<uint8_t>& bytes);
// Offset of the first occurrence of needle in haystack at or after from; npos when absent.
size_t Find(const std::vector<uint8_t>& haystack, const std::vector<uint8_t>& needle,
            size_t from = 0);

}  // namespace jpegtest
