#pragma once

// The capture of the browser's current page into the viewer, the same in both programs: the
// capture-size rule, the whole-page renderer, the copy into the viewer's buffer and the
// automatic selection, which the save later crops to.

#include <optional>

#include "capture/browserhost.h"
#include "capture/uhtmlrender.h"
#include "viewer/imageboxview.h"

// A rectangle of the capture in image pixels; right and bottom edges exclusive, as SelectRect
// takes them.
struct TSelectionRect {
  int X1 = 0;
  int Y1 = 0;
  int X2 = 0;
  int Y2 = 0;
  bool operator==(const TSelectionRect&) const = default;
};

// The size of what a save writes: the capture, or the part of it the selection covers
// (empty, 0 x 0, when the selection lies wholly outside the capture).
TPoint SelectedSize(TPoint capture, const std::optional<TSelectionRect>& selection);

// Renders the browser's whole page into `view` at PageCaptureSize, sets the selection base to
// the image and applies `autoSelect` when given. The viewer's previous image is cleared before
// the render (so the two are never in memory at once) but only once the page's size has been
// read: a page that cannot even be measured leaves the last capture in place. Returns the
// capture's size (the page's new size when it changed during the capture). Raises what
// PageCaptureSize and RenderWholePage raise.
TPoint CapturePageToView(IWebBrowser2& browser, TImageBoxView& view, const TCaptureOptions& options,
                         const std::optional<TSelectionRect>& autoSelect);
