// Scrolling, zooming by mouse and wheel, and the interactive selection of the viewer.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "viewer/imageboxview.h"
#include "viewer/imnumeric.h"

namespace {

using namespace viewer_numeric;

// Where a click zooms to below 100%.
constexpr double kZoomSteps[] = {2, 5, 10, 25, 33, 50, 75, 100};

// The mouse stops zooming in where the zoomed image would need mapping tables of more than
// this many entries per axis, and in any case at kMaxMouseZoomPercent.
constexpr double kMaxZoomedExtent = 4194304.0;
constexpr double kMaxMouseZoomPercent = 25600.0;

// Any of these interaction bits makes a move with no button pressed look for grips and for the
// moveable selection, and set the cursor to match.
constexpr TImMouseInteract kSelectionItems =
    MouseInteractBit(miSelect) | MouseInteractBit(miSelectPolygon) |
    MouseInteractBit(miSelectCircle) | MouseInteractBit(miSelectZoom) |
    MouseInteractBit(miSelectMagicWand) | MouseInteractBit(miSelectLasso);

// An unknown button counts as not held, so a press recorded with it reads as released at the next
// event.
bool ButtonHeld(TShiftState shift, int button) {
  switch (button) {
    case mbLeft:
      return HasShift(shift, ssLeft);
    case mbRight:
      return HasShift(shift, ssRight);
    case mbMiddle:
      return HasShift(shift, ssMiddle);
    default:
      return false;
  }
}

}  // namespace

// While a handler runs, rectangles the handlers pass around are client coordinates; the
// application's own choice is put back when the handler ends (and while its events run).
class TImageBoxView::THandlerScope {
 public:
  // Only the outermost scope saves the application's base and switches to client coordinates.
  // Nested scopes only count the depth.
  explicit THandlerScope(TImageBoxView& view) : view_(view) {
    if (view_.handlerDepth_++ == 0) {
      view_.appSelectionBase_ = view_.SelectionBase;
      view_.SelectionBase = imsbClientArea;
    }
  }
  // The last scope to end restores the saved base, including any base an event chose while
  // RaiseAppEvent showed it the application's value.
  ~THandlerScope() {
    if (--view_.handlerDepth_ == 0) view_.SelectionBase = view_.appSelectionBase_;
  }
  // A copy would decrement the depth a second time and restore the base too early.
  THandlerScope(const THandlerScope&) = delete;
  THandlerScope& operator=(const THandlerScope&) = delete;

 private:
  TImageBoxView& view_;
};

template <class F>
void TImageBoxView::RaiseAppEvent(F&& raise) {
  // Outside any handler the event sees the base as the application left it. Inside one, it sees
  // the application's base only for its own duration.
  if (handlerDepth_ == 0) {
    raise();
    return;
  }
  SelectionBase = appSelectionBase_;
  raise();
  // A handler that chose another base keeps its choice after ours ends.
  appSelectionBase_ = SelectionBase;
  SelectionBase = imsbClientArea;
}

// ---------------------------------------------------------------- scrolling

void TImageBoxView::ScrollTo(int x, int y) {
  // Both the raw and the clamped comparison end early, so an unchanged position repaints nothing
  // and raises no view change.
  if (x == scrollX_ && y == scrollY_) return;
  int maxX, maxY;
  GetMaxScroll(maxX, maxY);
  // Taking the maximum with 0 means a negative maximum pins the position at 0.
  const int nx = ClampTo(x, 0, std::max(maxX, 0));
  const int ny = ClampTo(y, 0, std::max(maxY, 0));
  if (nx == scrollX_ && ny == scrollY_) return;
  scrollX_ = nx;
  scrollY_ = ny;
  // With a delayed zoom filter, every scroll restarts the countdown at 4. At 100% or with no
  // filter there is nothing to delay.
  if (delayZoomFilter_ && zoomFilter_ != rfNone && zoom_ != 100.0) delayCountdown_ = 4;
  outlinePause_ = 2;
  backBufferDirty_ = true;
  fullRepaint_ = true;
  // Conversions right after a scroll must see it even when nothing gets painted.
  ComputeVisibleRects();
  BuildTables();
  Paint();
  RaiseViewChange(0);
  if (hasSelection_) DrawSelectionOverlay();
  // Scroll bars count in their 0..65535 units, so zoomed pixels are divided by the scale. At
  // scaleX_ 2, scroll position 1000 becomes 500.
  if (HasParent()) {
    if (hBarShown_ && (scrollBars_ == ssHorizontal || scrollBars_ == ssBoth))
      SetScrollBarValues(true, Trunc(ViewWidth() / scaleX_), Trunc(scrollX_ / scaleX_));
    if (vBarShown_ && (scrollBars_ == ssVertical || scrollBars_ == ssBoth))
      SetScrollBarValues(false, Trunc(ViewHeight() / scaleY_), Trunc(scrollY_ / scaleY_));
  }
  // The countdown and outline pause just set may need the timer running.
  UpdateTimer();
}

void TImageBoxView::ScrollBarMessage(bool horizontal, TScrollCode code, int position) {
  const TImScrollBarParams& params = horizontal ? hScrollParams_ : vScrollParams_;
  // One image pixel in zoomed pixels, at least 1. At 400% a LineStep of 3 moves 12. A PageStep of
  // -1 moves one whole view.
  const long long step = std::max(Trunc(z_), 1);
  const long long line = params.LineStep != -1 ? step * params.LineStep : step;
  const long long page =
      params.PageStep == -1 ? (horizontal ? ViewWidth() : ViewHeight()) : step * params.PageStep;
  const long long current = horizontal ? scrollX_ : scrollY_;
  long long value = current;
  switch (code) {
    case scLineUp:
      value = current - line;
      break;
    case scLineDown:
      value = current + line;
      break;
    case scPageUp:
      value = current - page;
      break;
    case scPageDown:
      value = current + page;
      break;
    // Without live tracking, thumb drags are ignored. The final scPosition still applies.
    case scTrack:
      if (!params.LiveTracking) return;
      [[fallthrough]];
    case scPosition:
      // The bar's units are turned back into zoomed pixels by the same scale ScrollTo divides by.
      value = Trunc(position * (horizontal ? scaleX_ : scaleY_));
      break;
    case scTop:
      value = 0;
      break;
    case scBottom: {
      int maxX, maxY;
      GetMaxScroll(maxX, maxY);
      value = horizontal ? maxX : maxY;
      break;
    }
    case scEndScroll:
      return;
  }
  // SatInt keeps the long long sum inside int, and ScrollTo then clamps it to the scroll range.
  if (horizontal)
    ScrollTo(SatInt(value), scrollY_);
  else
    ScrollTo(scrollX_, SatInt(value));
}

// The image point under (x, y) is read before the zoom changes. It is then placed under the new
// z_. For example, with bx 100 and new z_ 2, the centred case with a 400-wide view scrolls to 200
// - 200 = 0, and the other case at x 50 scrolls to 200 - 50 + 2 = 152.
void TImageBoxView::ZoomAt(int x, int y, bool center, double zoom) {
  BeginUpdate();
  const int bx = ClientToBitmapX(x), by = ClientToBitmapY(y);
  SetZoom(zoom);
  if (center)
    ScrollTo(Trunc(bx * z_ - ViewWidth() / 2), Trunc(by * z_ - ViewHeight() / 2));
  else
    ScrollTo(Trunc(bx * z_ - x + z_), Trunc(by * z_ - y + z_));
  EndUpdate();
  // Recomputed after EndUpdate so that conversions right after the zoom use the new transform. The
  // view change is reported as a zoom (1).
  ComputeVisibleRects();
  BuildTables();
  RaiseViewChange(1);
}

// ---------------------------------------------------------------- zoom by mouse

double TImageBoxView::MaxMouseZoom() const {
  // The image must exist. An 8192-wide image allows 4194304 * 100 / 8192 = 51200, which is capped
  // at 25600. A 65536-wide image allows 6400. An empty image gets the fixed cap.
  const double side = std::max(image_->Width(), image_->Height());
  if (side <= 0) return kMaxMouseZoomPercent;
  return std::min(kMaxMouseZoomPercent, kMaxZoomedExtent * 100.0 / side);
}

double TImageBoxView::ClampMouseZoom(double zoom) const {
  // Never further in than the limit, but a zoom set by code above it is not pulled back.
  if (zoom > zoom_) return std::min(zoom, std::max(zoom_, MaxMouseZoom()));
  return zoom;
}

void TImageBoxView::ZoomByClick(bool zoomIn, int x, int y) {
  double zoom = zoom_;
  if (zoomIn) {
    // At or above 100% a click adds 100. Below it, the click goes to the first step above the
    // current zoom, so 30 goes to 33 and 99.5 goes to 100.
    if (zoom_ >= 100.0) {
      zoom = zoom_ + 100.0;
    } else {
      for (double s : kZoomSteps) {
        if (s > zoom_) {
          zoom = s;
          break;
        }
      }
    }
    // The handler sees the clamped value and may change it. Its result is not clamped again.
    zoom = ClampMouseZoom(zoom);
    RaiseAppEvent([&] {
      if (OnZoomIn) OnZoomIn(this, zoom);
    });
  } else {
    // At 200% and above a click subtracts 100. Below that it picks the largest step under the
    // zoom: 150 goes to 100 and 100 goes to 75. At or below 2 it stays at 2.
    if (zoom_ >= 200.0) {
      zoom = zoom_ - 100.0;
    } else {
      zoom = 2.0;
      for (auto it = std::rbegin(kZoomSteps); it != std::rend(kZoomSteps); ++it) {
        if (*it < zoom_) {
          zoom = *it;
          break;
        }
      }
    }
    RaiseAppEvent([&] {
      if (OnZoomOut) OnZoomOut(this, zoom);
    });
  }
  // An unchanged zoom skips ZoomAt, so no view change is raised.
  if (zoom != zoom_) ZoomAt(x, y, false, zoom);
}

bool TImageBoxView::MouseWheel(TShiftState shift, int delta, int x, int y) {
  // Returning false tells the caller the wheel was not used.
  if (wheelParams_.WheelAction == 0 || autoFit_ || delta == 0) return false;
  THandlerScope scope(*this);
  // Only the sign of delta counts, so each call moves one step. A turn away from the user (e > 0
  // before reversing) scrolls up or zooms out.
  int e = delta > 0 ? -1 : 1;
  if (wheelParams_.WheelReverse) e = -e;
  const long long step = wheelParams_.WheelStep;
  if (wheelParams_.WheelAction == 1) {
    int maxX, maxY;
    GetMaxScroll(maxX, maxY);
    // Ctrl turns the wheel horizontal. So does an image that can scroll only horizontally.
    const bool horizontal = HasShift(shift, ssCtrl) || (maxX > 0 && maxY == 0);
    long long by;
    // A percent step is a share of the view, at least 1: step 8 over a 500-pixel view moves 40. An
    // absolute step counts image pixels, converted to zoomed pixels.
    if (wheelParams_.WheelStepKind == 1)
      by = std::max(Round((horizontal ? ViewWidth() : ViewHeight()) * (step / 100.0)), 1);
    else
      by = step * std::max(Trunc(z_), 1);
    if (horizontal)
      ScrollTo(SatInt(scrollX_ + e * by), scrollY_);
    else
      ScrollTo(scrollX_, SatInt(scrollY_ + e * by));
  } else if (wheelParams_.WheelAction == 2) {
    double zoom;
    if (wheelParams_.WheelStepKind == 0)
      zoom = zoom_ + e * static_cast<double>(step);
    else
      zoom = zoom_ + e * static_cast<double>(std::max(Round(step * zoom_ / 100.0), 1));
    // Clamped before the events, so a handler can still pick a zoom past the mouse limit.
    zoom = ClampMouseZoom(zoom);
    if (zoom > zoom_) {
      RaiseAppEvent([&] {
        if (OnZoomIn) OnZoomIn(this, zoom);
      });
    } else if (zoom < zoom_) {
      RaiseAppEvent([&] {
        if (OnZoomOut) OnZoomOut(this, zoom);
      });
    }
    if (wheelParams_.WheelZoomAtCursor)
      ZoomAt(x, y, false, zoom);
    else
      SetZoom(zoom);
  }
  return true;
}

// ---------------------------------------------------------------- keys and cursors

bool TImageBoxView::SpecialKey(int key, TShiftState shift) {
  bool handled = false;
  // The application decides first. The navigation keys are then claimed from focus navigation and
  // handed to KeyDown, which does nothing with them.
  if (OnSpecialKey) OnSpecialKey(this, key, handled);
  if (handled) return true;
  switch (key) {
    case vkPrior:
    case vkNext:
    case vkEnd:
    case vkHome:
    case vkLeft:
    case vkUp:
    case vkRight:
    case vkDown:
      KeyDown(key, shift);
      return true;
    default:
      return false;
  }
}

void TImageBoxView::KeyDown(int key, TShiftState /*shift*/) {
  // The keys themselves do not scroll; only the Shift cursor follows them.
  if (key == vkShift && shownCursor_ == cursor_) ShowCursor(DefaultCursor(ShiftBit(ssShift)));
}

void TImageBoxView::KeyUp(int key, TShiftState /*shift*/) {
  // Only the add cursor that Shift brought up is taken back.
  if (key == vkShift && shownCursor_ == crImCrossAdd) ShowCursor(cursor_);
}

void TImageBoxView::ShowCursor(int cursor) {
  // Without a parent nothing is recorded, so the first call after the window exists still sets the
  // cursor.
  if (!HasParent() || cursor == shownCursor_) return;
  shownCursor_ = cursor;
  SetWindowCursor(cursor);
}

int TImageBoxView::DefaultCursor(TShiftState shift) const {
  // The add cursor needs Shift, MultiSelect, the plain cross cursor and the select interaction,
  // all together.
  if (HasShift(shift, ssShift) && MultiSelect && cursor_ == crImCross &&
      (mouseInteract_ & MouseInteractBit(miSelect)))
    return crImCrossAdd;
  return cursor_;
}

// ---------------------------------------------------------------- the mouse frame

int TImageBoxView::ClampMouseX(int x) const {
  // The range includes the position just past the image's last visible pixel, which MouseEdgeX
  // relies on.
  return ClampTo(x, imageLeft_, imageLeft_ + visibleWidth_);
}

int TImageBoxView::ClampMouseY(int y) const {
  return ClampTo(y, imageTop_, imageTop_ + visibleHeight_);
}

// Below 100% the far edge sits where the rounded zoomed extent ends, and the plain mapping
// of that client position falls a few columns short of the image's end (at 2.98% a 1280-wide
// page ends at column 1275), so no drag could reach the last columns. Where the view shows the
// far edge, a pointer at or beyond it stands for the end of the image.
int TImageBoxView::MouseEdgeX(int cx) {
  int maxX = 0, maxY = 0;
  GetMaxScroll(maxX, maxY);
  // Only when scrolled fully to that side. Otherwise the edge belongs to the view, and the plain
  // mapping is used.
  if (cx >= imageLeft_ + visibleWidth_ && scrollX_ >= maxX) return image_->Width();
  return ClientToBitmapX(cx);
}

int TImageBoxView::MouseEdgeY(int cy) {
  int maxX = 0, maxY = 0;
  GetMaxScroll(maxX, maxY);
  if (cy >= imageTop_ + visibleHeight_ && scrollY_ >= maxY) return image_->Height();
  return ClientToBitmapY(cy);
}

// Scrolling by (dx, dy) moves every stored press and previous position along, so they stay on the
// same image point.
void TImageBoxView::ShiftMousePositions(int dx, int dy) {
  pressX_ += dx;
  pressY_ += dy;
  rawPressX_ += dx;
  rawPressY_ += dy;
  prevMouseX_ += dx;
  prevMouseY_ += dy;
}

void TImageBoxView::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  // Raised before anything else, even for presses that are then ignored.
  if (OnMouseDown) OnMouseDown(this, button, shift, x, y);
  TakeFocus();
  // A release the window never delivered: the button is no longer held.
  if (pressButton_ >= 0 && !ButtonHeld(shift, pressButton_)) MouseCaptureLost();
  // One press at a time; a second button while one is down is ignored, and so is its release.
  if (pressButton_ >= 0) return;
  // A right press while the left button is held is ignored. Presses of other buttons need the zoom
  // interaction.
  if (button == mbRight && HasShift(shift, ssLeft)) return;
  if (button != mbLeft && !(mouseInteract_ & MouseInteractBit(miZoom))) return;

  THandlerScope scope(*this);
  // The filter is restored at the release or at capture loss. Without scrolling and with a delayed
  // filter, it is off for the whole press.
  savedZoomFilter_ = zoomFilter_;
  if (!(mouseInteract_ & MouseInteractBit(miScroll)) && delayZoomFilter_) SetZoomFilter(rfNone);
  pressButton_ = button;
  rawPressX_ = x;
  rawPressY_ = y;
  // The press is pulled into the visible image. The raw position stays for the grip hit test and
  // for drag detection.
  pressX_ = ClampMouseX(x);
  pressY_ = ClampMouseY(y);
  pressScrollX_ = scrollX_;
  pressScrollY_ = scrollY_;
  prevMouseX_ = pressX_;
  prevMouseY_ = pressY_;
  lastMouseX_ = x;
  lastMouseY_ = y;
  lastShift_ = shift;
  // DragMove measures its steps in image pixels from here.
  prevImgX_ = ClientToBitmapX(pressX_);
  prevImgY_ = ClientToBitmapY(pressY_);
  dragged_ = false;
  scrollDrag_ = false;
  // A press of any other button only records state, so its release can zoom out.
  if (button != mbLeft) return;

  int maxX, maxY;
  GetMaxScroll(maxX, maxY);
  // Scroll dragging wins over selection whenever the image can scroll on either axis.
  if ((mouseInteract_ & MouseInteractBit(miScroll)) && (maxX > 0 || maxY > 0)) {
    scrollDrag_ = true;
    ShowCursor(crImHand);
  } else if (mouseInteract_ & MouseInteractBit(miSelect)) {
    SelectPress(shift);
  }
}

void TImageBoxView::MouseMove(TShiftState shift, int x, int y) {
  if (OnMouseMove) OnMouseMove(this, shift, x, y);
  // The lost release is handled before anything else, so this move sees no press.
  if (pressButton_ >= 0 && !ButtonHeld(shift, pressButton_)) MouseCaptureLost();
  THandlerScope scope(*this);
  lastMouseX_ = x;
  lastMouseY_ = y;
  lastShift_ = shift;
  // Once set, dragged_ stays set even if the pointer comes back.
  if (pressButton_ >= 0 && (x != rawPressX_ || y != rawPressY_)) dragged_ = true;

  if (pressButton_ == mbLeft) {
    if (scrollDrag_)
      ScrollToDragPosition(x, y);
    else if (mouseInteract_ & MouseInteractBit(miSelect))
      SelectDrag(shift, x, y);
  } else if (pressButton_ < 0 && (mouseInteract_ & kSelectionItems)) {
    // Shift suppresses grips, because a Shift press adds a new rectangle. The event is raised on
    // every move with no button pressed, with 0 away from grips.
    const int grip = HasShift(shift, ssShift) ? 0 : GripAt(x, y);
    RaiseAppEvent([&] {
      if (OnMouseInResizingGrip) OnMouseInResizingGrip(this, grip);
    });
    // Indexed by grip number: 1..4 are the corners (x1,y1), (x2,y1), (x2,y2), (x1,y2); 5 and 6 are
    // the left and right edges; 7 and 8 are the top and bottom.
    static constexpr int kGripCursors[] = {
        0,         crImMoveDiag1, crImMoveDiag2, crImMoveDiag1, crImMoveDiag2,
        crImMoveX, crImMoveX,     crImMoveY,     crImMoveY};
    if (grip != 0)
      ShowCursor(kGripCursors[grip]);
    else if (OverMoveableSelection(shift, ClampMouseX(x), ClampMouseY(y)))
      ShowCursor(crImMove);
    else
      ShowCursor(DefaultCursor(shift));
  }

  const int cx = ClampMouseX(x), cy = ClampMouseY(y);
  // Raised on any move over the mask, with or without a press.
  if (hasSelection_ && mask_.IsPointInside(ClientToBitmapX(cx), ClientToBitmapY(cy)))
    RaiseAppEvent([&] {
      if (OnMouseInSel) OnMouseInSel(this);
    });
  prevMouseX_ = cx;
  prevMouseY_ = cy;
}

void TImageBoxView::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  if (OnMouseUp) OnMouseUp(this, button, shift, x, y);
  // A release of a button other than the pressed one is ignored, but OnMouseUp has already run.
  if (pressButton_ < 0 || button != pressButton_) return;
  THandlerScope scope(*this);
  StopAutoScroll();
  pressButton_ = -1;
  lastMouseX_ = x;
  lastMouseY_ = y;
  lastShift_ = shift;
  const int cx = ClampMouseX(x), cy = ClampMouseY(y);
  // A press that went somewhere and came back is a drag, not a click: its selection is kept.
  const bool click = (mouseInteract_ & MouseInteractBit(miZoom)) && !dragged_ && x == pressX_ &&
                     y == pressY_ && !IsEmpty();
  if (click) {
    const bool interacting = InteractionRunning();
    // A fixed box placed at the press is kept, so outline and mask agree.
    if (rubberBand_ && SelectionAspect == 0) {
      mask_.Clear();
      RasterizeSelection();
      backBufferDirty_ = true;
    }
    ResetInteraction();
    // Repainting is needed only when an outline or band was on screen.
    if (interacting) Paint();
    if (button == mbLeft) {
      // Takes back the cursor the scroll interaction may have changed.
      if (mouseInteract_ & MouseInteractBit(miScroll)) ShowCursor(cursor_);
      ZoomByClick(true, x, y);
    } else if (button == mbRight) {
      ZoomByClick(false, x, y);
    }
  } else if (button == mbLeft) {
    // The scroll drag ends at the release position. A selection is committed through
    // SelectRelease.
    if (scrollDrag_) {
      ScrollToDragPosition(x, y);
      ShowCursor(cursor_);
    } else if (mouseInteract_ & MouseInteractBit(miSelect)) {
      SelectRelease(shift, cx, cy, false);
    }
  }
  scrollDrag_ = false;
  // Runs for every handled release, including clicks.
  SetZoomFilter(savedZoomFilter_);
}

void TImageBoxView::MouseCaptureLost() {
  // With no press there is nothing to end. pressButton_ is cleared before SelectRelease, so events
  // raised from there see no press.
  if (pressButton_ < 0) return;
  THandlerScope scope(*this);
  StopAutoScroll();
  const int button = pressButton_;
  pressButton_ = -1;
  if (button == mbLeft) {
    if (scrollDrag_)
      ShowCursor(cursor_);
    else if (mouseInteract_ & MouseInteractBit(miSelect))
      SelectRelease(lastShift_, ClampMouseX(lastMouseX_), ClampMouseY(lastMouseY_), true);
  }
  scrollDrag_ = false;
  SetZoomFilter(savedZoomFilter_);
}

// ---------------------------------------------------------------- scrolling during a drag

void TImageBoxView::ScrollToDragPosition(int x, int y) {
  // The content follows the pointer. Moving 10 pixels right from the press scrolls 10 left of the
  // scroll position at the press.
  ScrollTo(SatInt(static_cast<long long>(pressScrollX_) + pressX_ - x),
           SatInt(static_cast<long long>(pressScrollY_) + pressY_ - y));
}

bool TImageBoxView::AutoScrollStep(int x, int y) {
  int sx = 0, sy = 0;
  // The step is the pointer's distance outside the visible image: 30 pixels past the right edge
  // scrolls 30 zoomed pixels per step.
  if (x < imageLeft_)
    sx = x - imageLeft_;
  else if (x > imageLeft_ + visibleWidth_)
    sx = x - (imageLeft_ + visibleWidth_);
  if (y < imageTop_)
    sy = y - imageTop_;
  else if (y > imageTop_ + visibleHeight_)
    sy = y - (imageTop_ + visibleHeight_);
  if (sx == 0 && sy == 0) {
    StopAutoScroll();
    return false;
  }
  const int oldX = scrollX_, oldY = scrollY_;
  // The flag is set only for the duration of this ScrollTo.
  autoScrolling_ = true;
  ScrollTo(SatInt(static_cast<long long>(scrollX_) + sx),
           SatInt(static_cast<long long>(scrollY_) + sy));
  autoScrolling_ = false;
  const int ax = scrollX_ - oldX, ay = scrollY_ - oldY;
  // At the scroll limit nothing moved, so the timer stops.
  if (ax == 0 && ay == 0) {
    StopAutoScroll();
    return false;
  }
  // The press stays on the same image point.
  ShiftMousePositions(-ax, -ay);
  // Keep going while the pointer stays out there, even without further moves.
  if (!autoScrollOn_) {
    autoScrollOn_ = true;
    SetAutoScrollTimer(true);
  }
  return true;
}

void TImageBoxView::StopAutoScroll() {
  if (!autoScrollOn_) return;
  autoScrollOn_ = false;
  SetAutoScrollTimer(false);
}

void TImageBoxView::AutoScrollTick() {
  // The tick continues only during a left-button rubber band, grip drag or move. It replays the
  // last pointer position so the drag handler scrolls and redraws again.
  if (pressButton_ != mbLeft || scrollDrag_ || !(rubberBand_ || grip_ != 0 || moving_ >= 0)) {
    StopAutoScroll();
    return;
  }
  THandlerScope scope(*this);
  SelectDrag(lastShift_, lastMouseX_, lastMouseY_);
}

// ---------------------------------------------------------------- interactive selection

int TImageBoxView::GripAt(int x, int y) {
  // Grips exist only on a visible, sizeable, rectangular selection, and not during a rubber band.
  // Corners are tested before edges, each as a square of half-side gripSize_ around the vertex.
  if (!polygon_.Visible || !polygon_.Sizeable || !polygon_.IsRectangle() || rubberBand_) return 0;
  const int x1 = BitmapToClientX(polygon_.x1), y1 = BitmapToClientY(polygon_.y1);
  const int x2 = BitmapToClientX(polygon_.x2), y2 = BitmapToClientY(polygon_.y2);
  const int vx[4] = {x1, x2, x2, x1}, vy[4] = {y1, y1, y2, y2};
  for (int k = 0; k < 4; ++k)
    if (std::llabs(static_cast<long long>(x) - vx[k]) <= gripSize_ &&
        std::llabs(static_cast<long long>(y) - vy[k]) <= gripSize_)
      return k + 1;
  const double px = x, py = y;
  // Distance from the pointer to a segment: the projection parameter is clamped to the segment,
  // and a zero-length segment uses its start.
  auto distance = [&](double ax, double ay, double bx, double by) {
    const double dx = bx - ax, dy = by - ay;
    const double len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? ((px - ax) * dx + (py - ay) * dy) / len2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
  };
  // An edge counts within 3 pixels. Where two are near, left wins, then right, top and bottom.
  if (distance(x1, y1, x1, y2) < 3) return 5;
  if (distance(x2, y1, x2, y2) < 3) return 6;
  if (distance(x1, y1, x2, y1) < 3) return 7;
  if (distance(x1, y2, x2, y2) < 3) return 8;
  return 0;
}

bool TImageBoxView::OverMoveableSelection(TShiftState shift, int cx, int cy) {
  // Shift never moves, since a Shift press adds a selection.
  return !HasShift(shift, ssShift) && (selectionOptions_ & SelectionOptionBit(imsoMoveable)) &&
         !mask_.IsEmpty() && mask_.IsPointInside(ClientToBitmapX(cx), ClientToBitmapY(cy));
}

void TImageBoxView::SelectPress(TShiftState shift) {
  // Raised before the press is sorted out. The order is: a grip at the raw press, then moving the
  // selection (only when nothing else is running), else a new rubber band.
  RaiseAppEvent([&] {
    if (OnBeforeSelectionChange) OnBeforeSelectionChange(this);
  });
  const int grip = HasShift(shift, ssShift) ? 0 : GripAt(rawPressX_, rawPressY_);
  if (grip != 0) {
    grip_ = grip;
    gripStart_ = {polygon_.x1, polygon_.y1, polygon_.x2, polygon_.y2};
    return;
  }
  if (!InteractionRunning() && OverMoveableSelection(shift, pressX_, pressY_)) {
    moving_ = 0;
    rectMove_ = polygon_.IsRectangle();
    return;
  }
  rubberBand_ = true;
  // Add drags cut the polygon back to this length on each step, dropping only what this drag
  // added.
  pointsAtPress_ = polygon_.Count();
  // With SelectionAspect 0 a fixed-size box appears at the press itself.
  if (SelectionAspect == 0)
    PlaceFixedBox(pressX_, pressY_, HasShift(shift, ssShift) && MultiSelect);
  RaiseAppEvent([&] {
    if (OnSelectionChanging) OnSelectionChanging(this);
  });
}

void TImageBoxView::SelectDrag(TShiftState shift, int x, int y) {
  if (rubberBand_)
    DragRubberBand(shift, x, y);
  else if (grip_ != 0)
    DragGrip(shift, x, y);
  else if (moving_ >= 0)
    DragMove(x, y);
}

void TImageBoxView::DragRectangle(int x1, int y1, int x2, int y2, bool add, bool square,
                                  bool keepInside) {
  // Each call rebuilds this drag's rectangle from scratch instead of editing the previous one.
  if (add) {
    // The rectangle this drag added before goes, back to the separator.
    const int keep = std::min(pointsAtPress_, polygon_.Count());
    polygon_.Points.resize(static_cast<size_t>(keep));
    polygon_.UpdateBox();
  }
  if (x1 == x2 || y1 == y2) {
    // A band folded back into the column (or row) of its press encloses nothing. Of the bands
    // this drag drew before, none may stay behind to be filled in at the release.
    if (!add) {
      polygon_.Clear();
      pointsAtPress_ = 0;
    }
  } else {
    hasSelection_ = true;
    // Added rectangles follow the earlier ones after a separator. Otherwise the polygon starts
    // anew.
    if (add && polygon_.Count() > 0) {
      if (!polygon_.LastIsSeparator()) polygon_.AddSeparator();
    } else {
      polygon_.Clear();
      // What was there before this drag is gone; later add steps start from nothing.
      pointsAtPress_ = 0;
    }
    AddShapedRectangle(x1, y1, x2, y2, true, square, keepInside);
  }
  // Replace mode empties the mask on every step. A filled selection is drawn in the back buffer,
  // so that must be redrawn.
  if (!add) {
    mask_.Clear();
    if (selectionOptions_ & SelectionOptionBit(imsoFilled)) backBufferDirty_ = true;
  }
  // The window is repainted from the back buffer, which takes the previous band away.
  Paint();
  UpdateTimer();
}

void TImageBoxView::PlaceFixedBox(int cx, int cy, bool add) {
  // The box is centred on the pointer's image position: width 100 at image x 300 spans 250..350.
  const int bx = ClientToBitmapX(cx) - SelectionBoxWidth / 2;
  const int by = ClientToBitmapY(cy) - SelectionBoxHeight / 2;
  // A non-sizeable selection keeps the box inside the image, and a fixed box is never squared.
  DragRectangle(bx, by, bx + SelectionBoxWidth, by + SelectionBoxHeight, add, false,
                !(selectionOptions_ & SelectionOptionBit(imsoSizeable)));
}

void TImageBoxView::DragRubberBand(TShiftState shift, int x, int y) {
  AutoScrollStep(x, y);
  const int cx = ClampMouseX(x), cy = ClampMouseY(y);
  const bool add = HasShift(shift, ssShift) && MultiSelect;
  if (SelectionAspect == 0) {
    PlaceFixedBox(cx, cy, add);
  } else {
    const bool square = HasShift(shift, ssAlt) || SquareSelection;
    const bool keepInside = !(selectionOptions_ & SelectionOptionBit(imsoSizeable));
    // The press goes through MouseEdge too. Auto scrolling shifts pressX_ so that it stays on the
    // same image point.
    DragRectangle(MouseEdgeX(pressX_), MouseEdgeY(pressY_), MouseEdgeX(cx), MouseEdgeY(cy), add,
                  square, keepInside);
  }
  RaiseAppEvent([&] {
    if (OnSelectionChanging) OnSelectionChanging(this);
  });
}

void TImageBoxView::DragGrip(TShiftState shift, int x, int y) {
  AutoScrollStep(x, y);
  const int W = image_->Width(), H = image_->Height();
  // At the far edge this is one past the last column, which the right grip turns into the
  // image's end like any position beyond it.
  int px = MouseEdgeX(ClampMouseX(x)), py = MouseEdgeY(ClampMouseY(y));
  int x1 = polygon_.x1, y1 = polygon_.y1, x2 = polygon_.x2, y2 = polygon_.y2;
  int g = grip_;
  // The aspect is kept with Alt, with SquareSelection, or with a positive SelectionAspect.
  const bool keepAspect = HasShift(shift, ssAlt) || SquareSelection || SelectionAspect > 0;
  double r = 1.0;
  if (keepAspect) {
    const int X1 = gripStart_.Left, Y1 = gripStart_.Top;
    const int X2 = gripStart_.Right, Y2 = gripStart_.Bottom;
    // r is width over height: either the inverse of SelectionAspect, or the box at the press. A
    // start box 0,0,199,99 gives 200 / 100 = 2. A non-positive or infinite r falls back to 1.
    r = SelectionAspect > 0 ? 1.0 / SelectionAspect
                            : static_cast<double>(X2 - X1 + 1) / (Y2 - Y1 + 1);
    if (!(r > 0) || !std::isfinite(r)) r = 1.0;
    // With the aspect kept, the pointer's x sets y (for edges 7 and 8 the pointer's y sets x).
    // Edges 5 and 7 act as corner 1, and 6 and 8 as corner 3. For corner 3 with X1 = Y1 = 0, r 2
    // and px 299: py = Round(-1 + 300 / 2) = 149.
    switch (g) {
      case 1:
      case 5:
        py = Round(Y2 + 1 + (px - X2 - 1) / r);
        g = 1;
        break;
      case 2:
        py = Round(Y2 + (X1 - px - 1) / r);
        break;
      case 3:
      case 6:
        py = Round(Y1 - 1 + (px - X1 + 1) / r);
        g = 3;
        break;
      case 4:
        py = Round(Y1 + 1 + (X2 - px + 1) / r);
        break;
      case 7:
        px = Round(X2 + 1 + r * (py - Y2 - 1));
        g = 1;
        break;
      case 8:
        px = Round(X1 - 1 + r * (py - Y1 + 1));
        g = 3;
        break;
      default:
        break;
    }
  }
  // Left and top edges take the pointer's pixel; right and bottom take one past it. Equal edges
  // are pushed one apart, so the box never has zero width or height.
  if (g == 1 || g == 4 || g == 5) x1 = px == x2 ? px - 1 : px;
  if (g == 2 || g == 3 || g == 6) {
    x2 = px + 1;
    if (x2 == x1) x2 = px + 2;
  }
  if (g == 1 || g == 2 || g == 7) y1 = py == y2 ? py - 1 : py;
  if (g == 3 || g == 4 || g == 8) {
    y2 = py + 1;
    if (y2 == y1) y2 = py + 2;
  }
  // Dragged across the opposite edge: from now on the grip is the one on the other side.
  if (x2 < x1) {
    // Swaps 1↔2, 3↔4 and 5↔6; the top and bottom edges stay.
    static constexpr int kFlipH[] = {0, 2, 1, 4, 3, 6, 5, 7, 8};
    g = kFlipH[g];
  }
  if (y2 < y1) {
    // Swaps 1↔4, 2↔3 and 7↔8; the left and right edges stay.
    static constexpr int kFlipV[] = {0, 4, 3, 2, 1, 5, 6, 8, 7};
    g = kFlipV[g];
  }
  grip_ = g;
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  // Where the box leaves the image, the other side is recomputed from the clipped one. Only the
  // first overflow is handled, in the order bottom, top, right, left. With y1 50, H 100 and r 2:
  // x2 = x1 + 49 * 2.
  if (keepAspect) {
    if (y2 >= H)
      x2 = Round(x1 + (H - y1 - 1) * r);
    else if (y1 < 0)
      x1 = Round(x2 - y2 * r);
    else if (x2 >= W)
      y2 = Round(y1 + (W - x1 - 1) / r);
    else if (x1 < 0)
      y1 = Round(y2 - x2 / r);
  }
  // Edges range over 0..W and 0..H, the far value being one past the last pixel.
  x1 = ClampTo(x1, 0, W);
  x2 = ClampTo(x2, 0, W);
  y1 = ClampTo(y1, 0, H);
  y2 = ClampTo(y2, 0, H);
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  // Only the outline changes while dragging. The mask is rasterized at the release.
  polygon_.Clear();
  polygon_.AddPoint(x1, y1);
  polygon_.AddPoint(x2, y1);
  polygon_.AddPoint(x2, y2);
  polygon_.AddPoint(x1, y2);
  polygon_.Visible = true;
  Paint();
  RaiseAppEvent([&] {
    if (OnSelectionChanging) OnSelectionChanging(this);
  });
}

void TImageBoxView::DragMove(int x, int y) {
  // Auto scrolling during a move needs the can-scroll option.
  if (selectionOptions_ & SelectionOptionBit(imsoCanScroll)) AutoScrollStep(x, y);
  const int ix = ClientToBitmapX(ClampMouseX(x)), iy = ClientToBitmapY(ClampMouseY(y));
  // Deltas are in image pixels since the previous move. They are zero while the pointer stays
  // inside one zoomed pixel.
  int dx = ix - prevImgX_, dy = iy - prevImgY_;
  prevImgX_ = ix;
  prevImgY_ = iy;
  if (dx == 0 && dy == 0) return;
  const int W = image_->Width(), H = image_->Height();
  const bool cut = (selectionOptions_ & SelectionOptionBit(imsoCutBorders)) != 0;
  if (!rectMove_) {
    // Any other shape moves its pixels at once; a rectangle is rebuilt at the release.
    int mdx = dx, mdy = dy;
    // The mask moves by the whole delta, with the cut option passed along.
    mask_.Translate(mdx, mdy, cut);
    backBufferDirty_ = true;
  }
  // Limits d so that the span lo+d..hi+d stays inside 0..size. With lo 10 and d -15, d becomes
  // -10.
  auto keepWithin = [](int& d, int lo, int hi, int size) {
    if (lo + d < 0) d = -lo;
    if (hi + d > size) d = size - hi;
  };
  // Without cut, the outline's box stays wholly inside the image. With cut, it is only kept from
  // leaving the image altogether, and each point is clamped on its own below.
  if (!cut) {
    keepWithin(dx, polygon_.x1, polygon_.x2, W);
    keepWithin(dy, polygon_.y1, polygon_.y2, H);
  } else {
    if (polygon_.x2 + dx <= 0 || polygon_.x1 + dx >= W) keepWithin(dx, polygon_.x1, polygon_.x2, W);
    if (polygon_.y2 + dy <= 0 || polygon_.y1 + dy >= H) keepWithin(dy, polygon_.y1, polygon_.y2, H);
  }
  for (TImPoint& p : polygon_.Points) {
    // Separators keep their marker value.
    if (p == kPolygonSeparator) continue;
    p.x = ClampTo(p.x + dx, 0, W);
    p.y = ClampTo(p.y + dy, 0, H);
  }
  polygon_.UpdateBox();
  Paint();
  RaiseAppEvent([&] {
    if (OnSelectionChanging) OnSelectionChanging(this);
  });
}

void TImageBoxView::SelectRelease(TShiftState shift, int cx, int cy, bool lost) {
  // Both positions are clamped, so a release beyond the press's side of the image counts as at the
  // image edge.
  const bool moved = cx != pressX_ || cy != pressY_;
  const bool commit = moved || grip_ != 0 || moving_ >= 0 || (lost && dragged_);
  if (lost && !commit) {
    // Nothing was drawn yet; the press simply ends.
    ResetInteraction();
    Paint();
    UpdateTimer();
    return;
  }
  if (commit) {
    // A rubber band or grip replaces the mask unless Shift adds with MultiSelect. A moved
    // rectangle is rasterized again at its new place; other shapes were translated during the
    // drag.
    if (rubberBand_ || grip_ != 0) {
      if (!(HasShift(shift, ssShift) && MultiSelect)) mask_.Clear();
      RasterizeSelection();
    } else if (rectMove_) {
      mask_.Clear();
      RasterizeSelection();
    }
    ResetInteraction();
    Update();
    backBufferDirty_ = true;
    Paint();
  } else {
    // A click beside the image (the press was pulled onto its edge, the release was not).
    ClearSelection();
  }
  UpdateTimer();
  // Raised after every release that reaches here, including the one that cleared the selection.
  RaiseAppEvent([&] {
    if (OnSelectionChange) OnSelectionChange(this);
  });
}
