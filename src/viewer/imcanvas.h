#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "viewer/imview_types.h"

// What the viewer's window shows: 24-bit pixels, blue-green-red, top row first. The back
// buffer is copied onto it 1:1 and the selection overlay is drawn straight onto it; the
// toolkit widget only uploads it. Keeping the window's pixels ourselves lets the overlay be
// drawn "on the window" as the control always did, and lets tests read what the user sees.
class TImCanvas {
 public:
  int Width() const { return width_; }
  int Height() const { return height_; }
  int Stride() const { return stride_; }
  // Keeps nothing when the size changes; new pixels are black.
  void SetSize(int width, int height);
  uint8_t* Row(int y) { return pixels_.data() + static_cast<size_t>(y) * stride_; }
  const uint8_t* Row(int y) const { return pixels_.data() + static_cast<size_t>(y) * stride_; }
  const uint8_t* Data() const { return pixels_.data(); }

  // All drawing is clipped to the surface.
  void SetPixel(int x, int y, TColor color);
  TColor Pixel(int x, int y) const;
  // Rectangle with exclusive right and bottom.
  void FillRect(const TImRect& rect, TColor color);
  void FrameRect(const TImRect& rect, TColor color);
  // Visits every pixel of the line from (x0, y0) to (x1, y1), both ends included.
  static void LinePixels(int x0, int y0, int x1, int y1, const std::function<void(int, int)>& fn);

 private:
  int width_ = 0;
  int height_ = 0;
  int stride_ = 0;
  std::vector<uint8_t> pixels_;
};
