/*
 * Keeps the window's own 24-bit pixel surface, with rows padded to four bytes. SetPixel, Pixel and
 * FillRect clip to that surface, FrameRect builds outlines from four one-pixel FillRect strips,
 * and LinePixels hands the caller each point of a line.
 */
#include "viewer/imcanvas.h"

#include <algorithm>
#include <cstdlib>

void TImCanvas::SetSize(int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (width == width_ && height == height_) return;
  width_ = width;
  height_ = height;
  // Rows are padded to a multiple of four bytes: width 5 needs 15 bytes, rounded up to 16.
  stride_ = ((width * 3) + 3) & ~3;
  pixels_.assign(static_cast<size_t>(stride_) * height_, 0);
}

void TImCanvas::SetPixel(int x, int y, TColor color) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  uint8_t* p = Row(y) + x * 3;
  p[0] = static_cast<uint8_t>((color >> 16) & 0xFF);
  p[1] = static_cast<uint8_t>((color >> 8) & 0xFF);
  p[2] = static_cast<uint8_t>(color & 0xFF);
}

TColor TImCanvas::Pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  const uint8_t* p = Row(y) + x * 3;
  // Reassembles the three bytes in the reverse of the order SetPixel split them.
  return p[2] | (p[1] << 8) | (p[0] << 16);
}

void TImCanvas::FillRect(const TImRect& rect, TColor color) {
  // Right and bottom are exclusive, so clipping them to width_ and height_ still keeps the last
  // column and row.
  const int x1 = std::max(rect.Left, 0), x2 = std::min(rect.Right, width_);
  const int y1 = std::max(rect.Top, 0), y2 = std::min(rect.Bottom, height_);
  if (x1 >= x2 || y1 >= y2) return;
  const TImRGB c = ColorToRGB(color);
  for (int y = y1; y < y2; ++y) {
    uint8_t* p = Row(y) + x1 * 3;
    for (int x = x1; x < x2; ++x, p += 3) {
      p[0] = c.b;
      p[1] = c.g;
      p[2] = c.r;
    }
  }
}

void TImCanvas::FrameRect(const TImRect& rect, TColor color) {
  if (rect.Right <= rect.Left || rect.Bottom <= rect.Top) return;
  // Top, bottom, left and right strips; corners are drawn twice, which changes nothing.
  FillRect({rect.Left, rect.Top, rect.Right, rect.Top + 1}, color);
  FillRect({rect.Left, rect.Bottom - 1, rect.Right, rect.Bottom}, color);
  FillRect({rect.Left, rect.Top, rect.Left + 1, rect.Bottom}, color);
  FillRect({rect.Right - 1, rect.Top, rect.Right, rect.Bottom}, color);
}

void TImCanvas::LinePixels(int x0, int y0, int x1, int y1,
                           const std::function<void(int, int)>& fn) {
  const int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
  const int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
  // Integer line stepping over all octants: for (0,0) to (3,1), dx is 3, dy is -1 and err starts
  // at 2, giving the visits (0,0), (1,0), (2,1), (3,1).
  int err = dx + dy;
  for (;;) {
    fn(x0, y0);
    if (x0 == x1 && y0 == y1) break;
    const int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x0 += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y0 += sy;
    }
  }
}
