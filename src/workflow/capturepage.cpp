/*
 * Computes the size a save writes and fills the viewer with a fresh capture of the page.
 */
#include "workflow/capturepage.h"

#include <algorithm>
#include <memory>
#include <utility>

TPoint SelectedSize(TPoint capture, const std::optional<TSelectionRect>& selection) {
  if (!selection) return capture;
  // The selection is clipped to the capture: a capture of 800 x 600 with selection (-10, 50)-(900,
  // 700) gives 800 x 550.
  const int width = std::min(selection->X2, capture.X) - std::max(selection->X1, 0);
  const int height = std::min(selection->Y2, capture.Y) - std::max(selection->Y1, 0);
  if (width <= 0 || height <= 0) return {0, 0};
  return {width, height};
}

TPoint CapturePageToView(IWebBrowser2& browser, TImageBoxView& view, const TCaptureOptions& options,
                         const std::optional<TSelectionRect>& autoSelect) {
  const TPoint size = PageCaptureSize(browser);
  view.ClearImage();
  std::unique_ptr<TPlatformBitmap> image = RenderWholePage(browser, size, options);
  // A page that changed size during the capture is captured at its new size.
  const TPoint captured{image->Width(), image->Height()};
  view.Assign(std::move(image));
  // The base is set before SelectRect, so the automatic rectangle is taken in image pixels.
  view.SelectionBase = imsbBitmap;
  if (autoSelect)
    view.SelectRect(autoSelect->X1, autoSelect->Y1, autoSelect->X2, autoSelect->Y2, imsmReplace);
  return captured;
}
