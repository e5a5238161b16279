#pragma once

#include <cstdint>
#include <vector>

#include "image/imbitmap.h"
#include "viewer/imview_types.h"

// The drawing of an image buffer, zoomed, into the viewer's back buffer. These are the
// viewer's own routines; they only read the image through RowData.

// A 24-bit (blue, green, red) destination addressed by a row table, row 0 at the top.
struct TImRows {
  uint8_t* const* Rows = nullptr;
  int Width = 0;
  int Height = 0;
};

// Where a zoomed picture goes: target size, its top-left corner in the destination, and the
// part of the destination that may be written (exclusive right and bottom).
struct TImPlacement {
  int TargetWidth = 0;
  int TargetHeight = 0;
  int Left = 0;
  int Top = 0;
  TImRect Clip;
};

// Nearest pixel: target column d shows image column cols[d], target row e image row rows[e].
// With `alpha` (an imGray8 plane of the image) the pixels are blended over what the
// destination holds.
void RenderNearest(TImBitmap& image, const int* cols, const int* rows, const TImPlacement& place,
                   TImRows dest, TImBitmap* alpha = nullptr);

// The two-pass fixed-point (17-bit fraction) linear resampling of a 24-bit source rectangle to
// the target size, written straight into the clipped destination.
void RenderFastLinear(TImBitmap& image, const TImRect& source, const TImPlacement& place,
                      TImRows dest);

// The same, into a new imRGB24 buffer of the target size.
void ResampleFastLinear(TImBitmap& image, const TImRect& source, int targetWidth, int targetHeight,
                        TImBitmap& result);

struct TImBackground {
  TImBackgroundStyle Style = imbsSolid;
  TColor Color = clBtnFace;
  TColor GradientEnd = 0xFF0000;
  int ChessboardSize = 16;
  // The image's rectangle in the destination (used by the cropped styles).
  TImRect ImageRect;
};
void PaintBackground(TImRows dest, const TImBackground& bg);
