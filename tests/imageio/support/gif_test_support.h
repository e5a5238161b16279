#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Test-side helpers for GIF output: an LZW decoder written from the GIF format description
// (independent of the encoder under test), and runners for the Debian decoders.
namespace giftest {

// One code as it appeared in the stream.
struct TCode {
  int value;
  int width;
};

struct TDecoded {
  std::vector<uint8_t> indices;      // pixels in stream order
  std::vector<TCode> codes;          // every code, ClearCode and EOFCode included
  std::vector<int> subBlockLengths;  // length byte of every data sub-block
  size_t bytesUsed = 0;              // code-size byte through block terminator
  std::string error;                 // empty when the stream was well-formed
};

// Decodes image data starting at the minimum code size byte.
TDecoded DecodeImageData(const std::vector<uint8_t>& data, size_t start = 0);

// Rows in the order an interlaced GIF stores them.
std::vector<int> InterlacedRowOrder(int height);

// A minimal GIF89a around image data: gray-ramp global table of 2^bits entries.
std::vector<uint8_t> WrapInGif(const std::vector<uint8_t>& imageData, int width, int height,
                               int bits, bool interlaced);

std::string TempPath(const std::string& name);
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFile(const std::string& path);

// Runs a shell command with a time limit; returns its exit status and stdout.
int RunCommand(const std::string& command, std::string* output = nullptr, int seconds = 120);

// An RGB raster from an independent decoder.
struct TRgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // red, green, blue per pixel, top-down
};

// Reads a binary PBM, PGM or PPM (maxval 255) into RGB; empty image on anything else.
TRgbImage ParsePnm(const std::vector<uint8_t>& bytes);

// gif2rgb (giflib): decodes a GIF into one RGB raster. Empty image on failure.
TRgbImage DecodeWithGiflib(const std::string& gifPath);
// ImageMagick's /usr/bin/convert, via a binary PPM.
TRgbImage DecodeWithMagick(const std::string& gifPath);
// netpbm's giftopnm, via a binary PPM.
TRgbImage DecodeWithNetpbm(const std::string& gifPath);

}  // namespace giftest

namespace giftest {

// The blocks of a single-image GIF89a file as a decoder sees them, parsed from the format
// description without trusting the writer's layout beyond it.
struct TGifFile {
  std::string signature;
  int screenWidth = 0, screenHeight = 0;
  int packed = 0, background = 0, aspect = 0;
  std::vector<uint8_t> colourTable;  // red, green, blue per entry
  bool hasControl = false;
  std::vector<uint8_t> control;  // the 4 bytes of the graphic control block
  int left = 0, top = 0, width = 0, height = 0, imagePacked = 0;
  std::vector<uint8_t> indices;            // pixels in top-down row order (interlace undone)
  std::vector<std::string> commentBlocks;  // each comment sub-block's bytes
  bool hasComment = false;
  bool trailer = false;
  size_t imageDataOffset = 0;  // of the code size byte
  std::string error;           // empty for a complete, well-formed file

  int Entries() const { return static_cast<int>(colourTable.size() / 3); }
  // Colour of palette entry `index` as red, green, blue.
  const uint8_t* Entry(int index) const { return &colourTable[static_cast<size_t>(index) * 3]; }
};

TGifFile ParseGif(const std::vector<uint8_t>& bytes);

}  // namespace giftest
