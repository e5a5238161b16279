#pragma once

#include <cstdint>
#include <vector>

#include "image/imbitmap.h"
#include "imageio/imwriters.h"

// WriteBmpStream (declared in imwriters.h) writes the file; these are the pieces of it that
// other writers and the tests use on their own.

// Result of looking for an image of exactly two colours (scanning stops at the third).
struct TImTwoColors {
  int Count = 0;         // distinct colours seen: 1, 2, or 3 for "more than two"
  TImRGB Colors[2];      // with Count = 2: the darker colour first
  bool Swapped = false;  // the first colour met in the image is the lighter one (bit 1)
};
// Scans an imRGB24 image row by row, left to right.
TImTwoColors DetectTwoColors(TImBitmap& image);

// Run-length encodes one row of indices (one per byte; 4-bit indices for rle4), appending the
// codes and the end-of-line escape to `out`.
void EncodeBmpRleRow(const uint8_t* indices, int count, bool rle4, std::vector<uint8_t>& out);
