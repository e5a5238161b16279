#pragma once

#include <vector>

#include "viewer/imageboxview.h"

// A viewer placed in a window of the given outer size, with the platform hooks recorded.
class TTestView : public TImageBoxView {
 public:
  explicit TTestView(int controlWidth = 272, int controlHeight = 340, bool parent = true);

  // Scroll position as the scroll bars would set it (the setter arrives with the mouse work).
  void SetScrollForTest(int x, int y);

  struct TBarState {
    bool shown = false;
    int page = 0;
    int position = 0;
  };
  TBarState hBar, vBar;
  int invalidations = 0;
  bool timerOn = false;

 protected:
  void ShowScrollBar(bool horizontal, bool show) override;
  void SetScrollBarValues(bool horizontal, int page, int position) override;
  void SetTimerActive(bool active) override { timerOn = active; }
  void InvalidateWindow() override { ++invalidations; }
};

// Colour of the test pattern at (x, y): distinct for neighbouring pixels.
TImRGB PatternAt(int x, int y);
// Gives the viewer's image the test pattern at the given size.
void LoadPattern(TImageBoxView& view, int width, int height);
// Fills an imRGB24 buffer with the test pattern.
void FillPattern(TImBitmap& image, int width, int height);
TImRGB CanvasRGB(TImCanvas& canvas, int x, int y);
TImRGB BitmapRGB(TImBitmap& image, int x, int y);
