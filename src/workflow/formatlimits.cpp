/*
 * Checks whether a capture's size fits the chosen output format and builds a readable message when
 * it does not. An empty string means no problem. Also maps a file name's extension to a format.
 */
#include "workflow/formatlimits.h"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace {

// 65500 -> "65,500": limits are read by people.
std::string Grouped(int64_t value) {
  std::string digits = std::to_string(value);
  // Commas are inserted from the right every three digits: 1234567 gets one at index 4, then at
  // index 1, giving "1,234,567".
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(i, ",");
  return digits;
}

std::string SideProblem(const char* name, int maxSide, int width, int height) {
  const std::string size = std::to_string(width) + " x " + std::to_string(height) + " pixels";
  const std::string instead = "; save it as PNG or PDF instead.";
  // Height is checked first, so a capture too large in both directions is reported by its rows.
  if (height > maxSide)
    return "The capture is " + size + ", taller than " + name + " file can hold (at most " +
           Grouped(maxSide) + " rows)" + instead;
  if (width > maxSide)
    return "The capture is " + size + ", wider than " + name + " file can hold (at most " +
           Grouped(maxSide) + " columns)" + instead;
  return "";
}

}  // namespace

std::string FormatLimitProblem(TOutputFormat format, int width, int height) {
  switch (format) {
    case TOutputFormat::ofJpeg:
      return SideProblem("a JPEG", kJpegMaxSide, width, height);
    case TOutputFormat::ofGif:
      return SideProblem("a GIF", kGifMaxSide, width, height);
    case TOutputFormat::ofBmp: {
      // The file header keeps the file's size in 32 bits; rows of 24-bit pixels are padded
      // to 4 bytes.
      const uint64_t row = (static_cast<uint64_t>(width) * 3 + 3) / 4 * 4;
      if (row * static_cast<uint64_t>(height) + 54 > UINT32_MAX)
        return "The capture is " + std::to_string(width) + " x " + std::to_string(height) +
               " pixels, larger than a BMP file can hold (4 GB); save it as PNG or PDF instead.";
      return "";
    }
    case TOutputFormat::ofPng:
    case TOutputFormat::ofPdf:
    case TOutputFormat::ofNone:
      // These formats have no size check here and fall through to the empty answer.
      break;
  }
  return "";
}

TOutputFormat FormatFromFileName(const std::string& fileName) {
  std::string ext = std::filesystem::path(fileName).extension().string();
  // Only ASCII letters are lowered, so "PHOTO.JPEG" maps to ofJpeg.
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (ext == ".png") return TOutputFormat::ofPng;
  if (ext == ".jpg" || ext == ".jpeg") return TOutputFormat::ofJpeg;
  if (ext == ".bmp") return TOutputFormat::ofBmp;
  if (ext == ".gif") return TOutputFormat::ofGif;
  if (ext == ".pdf") return TOutputFormat::ofPdf;
  return TOutputFormat::ofNone;
}
