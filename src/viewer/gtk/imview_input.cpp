// Input wiring of the preview widget: pointer, wheel, keys and scroll bars.
#include <algorithm>
#include <cmath>

#include "viewer/gtk/imagebox.h"

void TImageBox::SetupInput() {}

void TImageBox::ScrollBarChange(bool horizontal, double value) {
  // Follow the thumb; the line and page steps of the bars come with the scrolling code.
  int maxX = 0, maxY = 0;
  GetMaxScroll(maxX, maxY);
  const double scale = horizontal ? scaleX_ : scaleY_;
  const int target = static_cast<int>(std::trunc(std::max(value, 0.0) * scale));
  int& position = horizontal ? scrollX_ : scrollY_;
  const int clamped = std::clamp(target, 0, horizontal ? maxX : maxY);
  if (clamped != position) {
    position = clamped;
    Update();
    Paint();
    RaiseViewChange(0);
  }
}
