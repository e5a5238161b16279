/*
 * Implements TTestView's platform hooks by recording them in plain fields, and the pattern helpers
 * shared by the viewer tests. PatternAt sets every pixel's colour from its coordinates, so a check
 * can name the exact image pixel it expects.
 */
#include "support/viewer_support.h"

TTestView::TTestView(int controlWidth, int controlHeight, bool parent) {
  SetControlSize(controlWidth, controlHeight);
  SetHasParent(parent);
}

void TTestView::SetScrollForTest(int x, int y) {
  scrollX_ = x;
  scrollY_ = y;
  // As a scroll does: lay out, then render at once (which refreshes the mapping).
  Update();
  backBufferDirty_ = true;
  Paint();
}

void TTestView::ShowScrollBar(bool horizontal, bool show) {
  (horizontal ? hBar : vBar).shown = show;
}

void TTestView::SetScrollBarValues(bool horizontal, int page, int position) {
  TBarState& bar = horizontal ? hBar : vBar;
  bar.page = page;
  bar.position = position;
}

// Red and green are the low bytes of x and y, and blue is (7x + 13y) mod 256; for example, (1, 2)
// gives (1, 2, 33).
TImRGB PatternAt(int x, int y) {
  return TImRGB{static_cast<uint8_t>(x & 0xFF), static_cast<uint8_t>(y & 0xFF),
                static_cast<uint8_t>((x * 7 + y * 13) & 0xFF)};
}

void FillPattern(TImBitmap& image, int width, int height) {
  image.AllocateBuffer(width, height, imRGB24);
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<TImRGB*>(image.RowData(y));
    for (int x = 0; x < width; ++x) row[x] = PatternAt(x, y);
  }
}

void LoadPattern(TImageBoxView& view, int width, int height) {
  // Update after the refill makes the view take up the new size.
  FillPattern(*view.ImBitmap(), width, height);
  view.Update();
}

TImRGB CanvasRGB(TImCanvas& canvas, int x, int y) { return ColorToRGB(canvas.Pixel(x, y)); }

TImRGB BitmapRGB(TImBitmap& image, int x, int y) {
  return reinterpret_cast<const TImRGB*>(image.RowData(y))[x];
}
