/*
 * Implements the platform-neutral viewer. It owns the image, works out zoom, scroll position and
 * where the image lands in the client area, renders into a 24-bit back buffer, and copies that
 * buffer onto a canvas that carries the selection outline and grips. Update runs LayoutPass, which
 * does the following: picks the zoom for the auto modes, sizes the selection mask, clamps
 * scrolling and configures the scroll bars through the platform hooks. Paint re-renders only when
 * the back buffer is marked dirty. Per-axis tables map zoomed pixels to image columns and back;
 * where the tables are absent, arithmetic does the same. setupLock_, updateLock_ and inLayout_
 * keep layout and painting from running at the wrong time.
 */
#include "viewer/imageboxview.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "viewer/imageboxproc.h"
#include "viewer/imnumeric.h"
#include "viewer/imrender.h"

namespace {

using namespace viewer_numeric;

// Integer halving toward zero.
int Div2(int v) { return v / 2; }
// Client positions far outside the window (huge zooms) pulled in just enough that the overlay's
// sums and offsets cannot overflow; nothing drawn there is seen anyway.
int NearWindow(int v) { return ClampTo(v, -(1 << 28), 1 << 28); }

}  // namespace

TImageBoxView::TImageBoxView() {
  // setupLock_ makes the Update inside BoundsChanged return at once, so the only layout during
  // construction is the Update at the end. loading_ makes the image take the control's size,
  // filled with the background.
  ++setupLock_;
  image_ = std::make_unique<TImBitmap>();
  image_->SetLocation(imTBitmap);
  polygon_.Animated = (selectionOptions_ & SelectionOptionBit(imsoAnimated)) != 0;
  polygon_.Sizeable = (selectionOptions_ & SelectionOptionBit(imsoSizeable)) != 0;
  // Until the form is built the image follows the control's size.
  loading_ = true;
  BoundsChanged();
  loading_ = false;
  --setupLock_;
  Update();
}

TImageBoxView::~TImageBoxView() {
  // The helpers go first. The processing helper unregisters itself from this viewer while the
  // viewer is still whole.
  imageIO_.reset();
  imageProc_.reset();
  SetTimerActive(false);
}

TPlatformBitmap* TImageBoxView::GetPlatformBitmap() { return image_->PlatformBitmap(); }

// Empty means both sides are below 2. A 1x1 image (as ClearImage leaves it) is empty; a 1x500 one
// is not.
bool TImageBoxView::IsEmpty() { return image_->Width() < 2 && image_->Height() < 2; }

void TImageBoxView::Assign(TPlatformBitmap* bitmap) {
  if (bitmap == nullptr) {
    // The literal nullptr selects the std::nullptr_t overload, which blanks the image in place; it
    // does not call this method again.
    Assign(nullptr);
    return;
  }
  image_->CopyFromPlatformBitmap(bitmap);
  // Any format other than 1-bit and 24-bit RGB is converted to 24-bit.
  if (image_->PixelFormat() != imBW1 && image_->PixelFormat() != imRGB24)
    image_->SetPixelFormat(imRGB24);
  Update();
  ImageChanged();
}

void TImageBoxView::Assign(std::unique_ptr<TPlatformBitmap> bitmap) {
  if (bitmap == nullptr) {
    Assign(nullptr);
    return;
  }
  image_->TakePlatformBitmap(bitmap.get());
  bitmap.reset();
  if (image_->PixelFormat() != imBW1 && image_->PixelFormat() != imRGB24)
    image_->SetPixelFormat(imRGB24);
  Update();
  ImageChanged();
}

void TImageBoxView::Assign(TImageBoxView* other) {
  if (other == nullptr) {
    Assign(nullptr);
    return;
  }
  // Assigning the viewer to itself does nothing.
  if (other == this) return;
  image_->CopyFrom(other->image_.get());
  // The base setter is called directly because this class's SetBackground would add its own Update
  // and ImageChanged, which already run below.
  TImView::SetBackground(other->Background());
  SetDPI(other->DpiX(), other->DpiY());
  Update();
  ImageChanged();
}

void TImageBoxView::Assign(std::nullptr_t) {
  // The image keeps its size; only the pixels are reset. Unlike the other overloads, this one
  // raises no ImageChanged.
  image_->FillWith(Background());
  image_->DropAlphaBuffer();
  Update();
}

void TImageBoxView::ClearImage() {
  // Shrinks the image to 1x1, which IsEmpty counts as empty.
  image_->SetWidth(1);
  image_->SetHeight(1);
  image_->FillWith(Background());
  image_->DropAlphaBuffer();
  Update();
}

void TImageBoxView::ImageChanged() {
  NotifyImageChange();
  if (OnImageChange) OnImageChange(this);
}

void TImageBoxView::EndUpdate() {
  TImView::EndUpdate();
  // Layout reruns only when the outermost lock is released.
  if (updateLock_ == 0) Update();
}

// ---------------------------------------------------------------- geometry

int TImageBoxView::ViewWidth() {
  // Without a parent, a fixed 50 is reported. Otherwise the frame and any shown bar are taken off.
  // Example: control 300 wide, edge 2, vertical bar 15 gives 300-4-15=281.
  if (!HasParent()) return 50;
  return std::max(0,
                  ControlWidth() - 2 * EdgeWidth() - (vBarShown_ ? ScrollBarThickness(false) : 0));
}

int TImageBoxView::ViewHeight() {
  if (!HasParent()) return 50;
  return std::max(0,
                  ControlHeight() - 2 * EdgeWidth() - (hBarShown_ ? ScrollBarThickness(true) : 0));
}

void TImageBoxView::BoundsChanged() {
  if (loading_) {
    // Only while loading: the image follows the control's size, at least 1x1.
    image_->AllocateBuffer(std::max(ControlWidth(), 1), std::max(ControlHeight(), 1), imRGB24);
    image_->FillWith(Background());
  }
  // Skipped inside a layout pass so the pass is not entered again.
  if (!inLayout_) Update();
}

void TImageBoxView::BorderChanged() { Update(); }

void TImageBoxView::RaiseViewChange(int change) {
  if (OnViewChange) OnViewChange(this, change);
}

double TImageBoxView::FitZoom() {
  int ex = EdgeWidth(), ey = EdgeWidth();
  // The cropped styles use fixed margins of 2 or 5 pixels instead of the edge width. The smaller
  // of the two axis ratios wins. Example: control 400x300, edge 2, image 800x400: the height gives
  // 296/4=74 and the width gives 396/8=49.5, so the result is 49.5 %.
  if (backgroundStyle_ == imbsCropped) ex = ey = 2;
  if (backgroundStyle_ == imbsCropShadow) ex = ey = 5;
  const double w = image_->Width(), h = image_->Height();
  return std::min((ControlHeight() - 2 * ey) / (h / 100.0),
                  (ControlWidth() - 2 * ex) / (w / 100.0));
}

void TImageBoxView::ZoomToFit() {
  w_ = image_->Width();
  h_ = image_->Height();
  // A zero-sized image leaves the zoom as it is.
  if (w_ == 0 || h_ == 0) return;
  // The bars are hidden before zooming. The layout that SetZoom triggers shows them again only if
  // the fitted image still overflows.
  if (hBarShown_) {
    hBarShown_ = false;
    ShowScrollBar(true, false);
  }
  if (vBarShown_) {
    vBarShown_ = false;
    ShowScrollBar(false, false);
  }
  SetZoom(FitZoom());
}

void TImageBoxView::GetMaxScroll(int& maxX, int& maxY) {
  // a and b are the zoomed sizes. Example: a 1000-pixel image at 50 % gives a=500; with a
  // 400-pixel view, maxX is 100. maxX is set to 0 if it is negative or still maps to image column
  // 0.
  const int a = Trunc(w_ * z_), b = Trunc(h_ * z_);
  maxX = maxY = 0;
  if (a <= 0 || b <= 0) return;
  maxX = a - ViewWidth();
  maxY = b - ViewHeight();
  if (maxX < 0 || ClientToBitmapX(maxX) == 0) maxX = 0;
  if (maxY < 0 || ClientToBitmapY(maxY) == 0) maxY = 0;
  // This compares against the whole control, not the view. An image that fits the control without
  // bars never scrolls, even if shown bars make the view smaller.
  if (a <= ControlWidth() && b <= ControlHeight()) maxX = maxY = 0;
}

void TImageBoxView::Update() {
  if (setupLock_ > 0 || inLayout_) return;
  LayoutPass();
}

void TImageBoxView::LayoutPass() {
  inLayout_ = true;
  w_ = image_->Width();
  h_ = image_->Height();
  int cw = ViewWidth(), ch = ViewHeight();

  // Auto zoom runs only when one of the three auto flags is set and the image has no zero side.
  if ((autoFit_ || autoStretch_ || autoShrink_) && w_ != 0 && h_ != 0) {
    int mx, my;
    if (backgroundStyle_ == imbsCropped) {
      mx = my = 2;
    } else if (backgroundStyle_ == imbsCropShadow) {
      mx = my = 5;
    } else {
      // The margin is half of what frame and bars take. Example: control 300 wide with a 281-pixel
      // view gives mx=9.
      mx = Div2(ControlWidth() - cw);
      my = Div2(ControlHeight() - ch);
    }
    double zoom = 100.0;
    // Images under 2x2 stay at 100 %.
    if (!(w_ < 2 && h_ < 2)) {
      const int aw = cw - 2 * mx, ah = ch - 2 * my;
      if (aw != 0 && ah != 0) {
        const double rx = static_cast<double>(w_) / aw, ry = static_cast<double>(h_) / ah;
        // The axis with the larger ratio decides. Example: image 800x300 in a 400x400 area: rx=2 >
        // ry=0.75, and 800>400, so the image exceeds and shrink or fit applies FitZoom; a smaller
        // image would use stretch or fit instead.
        const bool exceeds = rx > ry ? w_ > aw : h_ > ah;
        if (exceeds)
          zoom = (autoShrink_ || autoFit_) ? FitZoom() : 100.0;
        else
          zoom = (autoStretch_ || autoFit_) ? FitZoom() : 100.0;
      }
    }
    // A finite zoom below 1 becomes 1. NaN or infinity becomes 100.
    if (!(zoom >= 1.0) || !std::isfinite(zoom)) zoom = std::isfinite(zoom) ? 1.0 : 100.0;
    zoom_ = zoom;
    z_ = zoom_ / 100.0;
    iz_ = 100.0 / zoom_;
    ComputeLayout();
    ComputeVisibleRects();
    BuildTables();
    RaiseViewChange(1);
    // Both counters are reset so the filter and the outline apply at once after an automatic zoom.
    delayCountdown_ = 0;
    outlinePause_ = 0;
  }

  // When the image size changes, the selection is dropped and the mask is reallocated. An alpha
  // buffer of a different size is replaced by a fully opaque one (255).
  if (w_ != prevW_ || h_ != prevH_) {
    prevW_ = w_;
    prevH_ = h_;
    if (hasSelection_) ClearSelection();
    mask_.Allocate(w_, h_, 1);
    if (image_->HasAlphaBuffer()) {
      TImBitmap* alpha = image_->AlphaBuffer();
      if (alpha->Width() != w_ || alpha->Height() != h_) {
        alpha->AllocateBuffer(w_, h_, imGray8);
        alpha->FillWith(255);
      }
    }
  }

  cachedCW_ = cw;
  cachedCH_ = ch;
  int maxX, maxY;
  GetMaxScroll(maxX, maxY);
  const int oldX = scrollX_, oldY = scrollY_;
  scrollX_ = std::min(scrollX_, maxX);
  scrollY_ = std::min(scrollY_, maxY);
  // The scroll position is clamped to the new maximum; view change 0 is raised only if the
  // position actually moved.
  if (scrollX_ != oldX || scrollY_ != oldY) RaiseViewChange(0);

  if (HasParent()) {
    try {
      // A maximum below 1 hides the bar. Otherwise the pixel range client+max is mapped onto 65536
      // units. Example: client 400, max 600 gives scale 1000/65536, page 26214 and position 300
      // becomes 19660.
      auto configure = [&](bool horizontal, int maxValue, int client, int pos, bool& shown,
                           double& scale) {
        if (maxValue < 1) {
          if (shown) {
            shown = false;
            ShowScrollBar(horizontal, false);
          }
          return;
        }
        shown = true;
        scale = (static_cast<double>(client) + maxValue) / 65536.0;
        SetScrollBarValues(horizontal, Trunc(client / scale), Trunc(pos / scale));
        ShowScrollBar(horizontal, true);
      };
      if (scrollBars_ == ssHorizontal || scrollBars_ == ssBoth)
        configure(true, maxX, cw, scrollX_, hBarShown_, scaleX_);
      if (scrollBars_ == ssVertical || scrollBars_ == ssBoth)
        configure(false, maxY, ch, scrollY_, vBarShown_, scaleY_);
    } catch (...) {
      // The next layout pass tries again.
    }
  }

  // Showing or hiding a bar changes the view size. One nested pass (relayoutDepth_ allows only
  // one) redoes the layout with the new size. inLayout_ is set again because the inner pass
  // cleared it.
  if ((ViewWidth() != cw || ViewHeight() != ch) && relayoutDepth_ == 0) {
    ++relayoutDepth_;
    LayoutPass();
    --relayoutDepth_;
    inLayout_ = true;
  }

  // Layout is recomputed for the final view size. The back buffer is marked dirty so the next
  // Paint renders it anew.
  ComputeLayout();
  backBufferDirty_ = true;
  fullRepaint_ = true;
  InvalidateWindow();
  inLayout_ = false;
}

void TImageBoxView::ComputeLayout() {
  const int cw = ViewWidth(), ch = ViewHeight();
  // The visible part is the zoomed size clipped to the view. With centering, half of the leftover
  // space goes before the image. Example: zoomed 300 in a 401 view gives imageLeft 50.
  zoomedWidth_ = Round(w_ * z_);
  zoomedHeight_ = Round(h_ * z_);
  imageLeft_ = imageTop_ = 0;
  visibleWidth_ = std::min(zoomedWidth_, cw);
  visibleHeight_ = std::min(zoomedHeight_, ch);
  if (center_) {
    if (visibleWidth_ < cw) imageLeft_ = Div2(cw - visibleWidth_);
    if (visibleHeight_ < ch) imageTop_ = Div2(ch - visibleHeight_);
  }
}

// Snaps a zoomed coordinate back to the first zoomed pixel of its image column, through Z (zoomed
// to column) and then C (column to first pixel). Example at 300 %: Z[7]=2 and C[2]=6, so 7 becomes
// 6. Negative values give 0. Values outside the tables come back unchanged.
int TImageBoxView::SnapX(int p) const {
  if (p < 0) return 0;
  if (tablesExist_ && p < zoomedWidth_ && p < static_cast<int>(tx_.Z.size())) {
    const int c = tx_.Z[p];
    if (c < static_cast<int>(tx_.C.size())) return tx_.C[c];
  }
  return p;
}

int TImageBoxView::SnapY(int p) const {
  if (p < 0) return 0;
  if (tablesExist_ && p < zoomedHeight_ && p < static_cast<int>(ty_.Z.size())) {
    const int c = ty_.Z[p];
    if (c < static_cast<int>(ty_.C.size())) return ty_.C[c];
  }
  return p;
}

void TImageBoxView::ComputeVisibleRects() {
  if (zoomedWidth_ != 0) {
    // r is image pixels per zoomed pixel. The source starts at the snapped scroll position so it
    // begins on a whole column. A source running one past the image is shortened by one.
    const double r = static_cast<double>(w_) / zoomedWidth_;
    sourceX_ = Round(SnapX(scrollX_) * r);
    sourceWidth_ = Round(r * visibleWidth_);
    if (sourceX_ + sourceWidth_ > w_) --sourceWidth_;
  }
  if (zoomedHeight_ != 0) {
    const double r = static_cast<double>(h_) / zoomedHeight_;
    sourceY_ = Round(SnapY(scrollY_) * r);
    sourceHeight_ = Round(r * visibleHeight_);
    if (sourceY_ + sourceHeight_ > h_) --sourceHeight_;
  }
  if (zoom_ <= 100.0) {
    targetWidth_ = visibleWidth_;
    targetHeight_ = visibleHeight_;
  } else {
    // Above 100 % the target may fall short of the visible size, and then one more column is
    // taken. Example: zoom 300, visible 400: the source is Round(133.3)=133, the target 399 < 400,
    // so the source becomes 134 and the target 402.
    targetWidth_ = Trunc(sourceWidth_ * z_);
    if (targetWidth_ < visibleWidth_ && sourceX_ + sourceWidth_ + 1 <= w_) {
      ++sourceWidth_;
      targetWidth_ = Trunc(sourceWidth_ * z_);
    }
    targetHeight_ = Trunc(sourceHeight_ * z_);
    if (targetHeight_ < visibleHeight_ && sourceY_ + sourceHeight_ + 1 <= h_) {
      ++sourceHeight_;
      targetHeight_ = Trunc(sourceHeight_ * z_);
    }
  }
}

void TImageBoxView::BuildTables() {
  // The tables are rebuilt only when zoom, target size or image size changed. The client-relative
  // offsets below are refreshed on every call.
  if (zoom_ != tablesZoom_ || targetWidth_ != tablesTW_ || targetHeight_ != tablesTH_ ||
      w_ != tablesW_ || h_ != tablesH_) {
    tablesZoom_ = zoom_;
    tablesTW_ = targetWidth_;
    tablesTH_ = targetHeight_;
    tablesW_ = w_;
    tablesH_ = h_;
    // The tables span the whole zoomed image. At absurd zooms (a single image pixel covering
    // hundreds of screen pixels on a page capture) they would take gigabytes; the conversions
    // and the renderer then work by arithmetic, as they do outside the tables anyway.
    constexpr int64_t kMaxTableEntries = int64_t{1} << 22;
    // The limit is 2^22 entries per axis, counting zoomed plus target pixels.
    const int64_t nx = int64_t{zoomedWidth_} + targetWidth_;
    const int64_t ny = int64_t{zoomedHeight_} + targetHeight_;
    tablesExist_ = targetWidth_ > 0 && targetHeight_ > 0 && w_ > 0 && h_ > 0 &&
                   nx <= kMaxTableEntries && ny <= kMaxTableEntries;
    auto build = [&](TAxisTables& t, int zoomed, int target, int size) {
      t.Z.clear();
      t.C.clear();
      if (!tablesExist_) return;
      const int n = zoomed + target;
      // cCount is the number of image columns that cover n+1 zoomed pixels. Both tables get two
      // spare entries.
      const int cCount = Trunc((n + 1.0) * iz_);
      t.Z.assign(static_cast<size_t>(n) + 2, 0);
      t.C.assign(static_cast<size_t>(cCount) + 2, 0);
      const int last = std::max(size - 1, 0);
      // Above 100 %, zoomed pixels are walked downward, so C[c] ends on the smallest pixel of
      // column c. Up to 100 %, columns are walked downward, so Z[p] keeps the lowest column that
      // lands on p. Example at 50 %: columns 5 and 4 both map to p=2, and Z[2] ends as 4.
      if (zoom_ > 100.0) {
        for (int p = n; p >= 0; --p) {
          const int c = Trunc(p * iz_);
          t.C[c] = p;
          t.Z[p] = std::min(c, last);
        }
      } else {
        for (int c = cCount; c >= 0; --c) {
          const int p = Trunc(c * z_);
          t.C[c] = p;
          if (p <= n + 1) t.Z[p] = std::min(c, last);
        }
      }
      // The number of image columns the target spans. BitmapToClient uses the table only below
      // this count.
      t.fastCount = Trunc(target * iz_);
    };
    build(tx_, zoomedWidth_, targetWidth_, w_);
    build(ty_, zoomedHeight_, targetHeight_, h_);
  }
  // Client-relative views for the current scroll position.
  auto relate = [](TAxisTables& t, int a, int source) {
    // zc is the snapped first visible zoomed pixel, clamped into Z, so Z[zc+d] is the column at
    // client offset d. cc is how far that column lies past sourceX_, never negative.
    if (t.Z.empty()) return;
    a = ClampTo(a, 0, static_cast<int>(t.Z.size()) - 1);
    t.zc = a;
    t.cc = std::max(0, t.Z[a] - source);
  };
  relate(tx_, SnapX(scrollX_), sourceX_);
  relate(ty_, SnapY(scrollY_), sourceY_);
}

int TImageBoxView::ClientToBitmapX(int x) {
  const int d = x - imageLeft_;
  // Inside the target, with tables present, the lookup is used. Elsewhere the conversion is
  // arithmetic. Example at 200 % with sourceX_ 50: d=11 gives Trunc(5.5+50)=55.
  if (d >= 0 && d < targetWidth_ && tablesExist_) {
    const size_t i = static_cast<size_t>(tx_.zc) + d;
    if (i < tx_.Z.size()) return tx_.Z[i];
  }
  return Trunc(d * iz_ + sourceX_);
}

int TImageBoxView::ClientToBitmapY(int y) {
  const int d = y - imageTop_;
  if (d >= 0 && d < targetHeight_ && tablesExist_) {
    const size_t i = static_cast<size_t>(ty_.zc) + d;
    if (i < ty_.Z.size()) return ty_.Z[i];
  }
  return Trunc(d * iz_ + sourceY_);
}

int TImageBoxView::BitmapToClientX(int x) {
  const int d = x - sourceX_;
  if (tablesExist_ && d >= 0 && d < tx_.fastCount) {
    const size_t i = static_cast<size_t>(tx_.cc) + d;
    if (i < tx_.C.size()) return tx_.C[i] + imageLeft_;
  }
  // The fallback turns the snapped scroll into image units first. Example: zoom 200, scroll 100
  // gives 50, so column 60 maps to 20 plus imageLeft_.
  return Round((x - Round(SnapX(scrollX_) * iz_)) * z_ + imageLeft_);
}

int TImageBoxView::BitmapToClientY(int y) {
  const int d = y - sourceY_;
  if (tablesExist_ && d >= 0 && d < ty_.fastCount) {
    const size_t i = static_cast<size_t>(ty_.cc) + d;
    if (i < ty_.C.size()) return ty_.C[i] + imageTop_;
  }
  return Round((y - Round(SnapY(scrollY_) * iz_)) * z_ + imageTop_);
}

void TImageBoxView::SetZoom(double value) {
  // Zero, negative, NaN, infinite or unchanged zooms are ignored.
  if (!(value > 0.0) || !std::isfinite(value) || value == zoom_) return;
  // With a delayed filter, the next four timer ticks render nearest-pixel; the outline pauses for
  // two ticks.
  if (delayZoomFilter_ && zoomFilter_ != rfNone && zoom_ != 100.0) delayCountdown_ = 4;
  outlinePause_ = 2;
  BeginUpdate();
  int maxX, maxY;
  GetMaxScroll(maxX, maxY);
  const int hx = Div2(ViewWidth()), hy = Div2(ViewHeight());
  // Keeps the image point under the view's center in place. Example: view 400 (hx 200), scroll
  // 100, zoom 100 gives cx=300; at 200 % the new scroll is 600-200=400, then clamped to 0..max.
  const int cx = Round((hx + scrollX_ - imageLeft_) * iz_);
  const int cy = Round((hy + scrollY_ - imageTop_) * iz_);
  const int nx = Trunc(cx * value / 100.0 - hx);
  const int ny = Trunc(cy * value / 100.0 - hy);
  scrollX_ = ClampTo(nx, 0, maxX);
  scrollY_ = ClampTo(ny, 0, maxY);
  zoom_ = value;
  z_ = value / 100.0;
  iz_ = 100.0 / value;
  Update();
  Update();
  ComputeVisibleRects();
  BuildTables();
  // The lock is released without EndUpdate's Update, and the view is painted directly.
  EndUpdateNoRefresh();
  Paint();
  RaiseViewChange(1);
  UpdateTimer();
}

// ---------------------------------------------------------------- properties

void TImageBoxView::SetCenter(bool value) {
  center_ = value;
  Update();
}

void TImageBoxView::SetZoomFilter(TResampleFilter value) {
  if (value == zoomFilter_) return;
  zoomFilter_ = value;
  Update();
}

void TImageBoxView::SetScrollBars(TScrollStyle value) {
  const bool keepH = value == ssHorizontal || value == ssBoth;
  const bool keepV = value == ssVertical || value == ssBoth;
  if (!keepH && hBarShown_) {
    hBarShown_ = false;
    ShowScrollBar(true, false);
  }
  if (!keepV && vBarShown_) {
    vBarShown_ = false;
    ShowScrollBar(false, false);
  }
  scrollBars_ = value;
  Update();
}

void TImageBoxView::SetFlatScrollBars(bool value) {
  flatScrollBars_ = value;
  Update();
}

void TImageBoxView::SetBackgroundStyle(TImBackgroundStyle value) {
  backgroundStyle_ = value;
  Update();
}

void TImageBoxView::SetBackground(TColor value) {
  TImView::SetBackground(value);
  Update();
  ImageChanged();
}

void TImageBoxView::SetGradientEndColor(TColor value) {
  gradientEndColor_ = value;
  Update();
}

void TImageBoxView::SetEnableAlphaChannel(bool value) {
  enableAlphaChannel_ = value;
  Update();
}

void TImageBoxView::SetAutoFit(bool value) {
  autoFit_ = value;
  Update();
}

void TImageBoxView::SetAutoStretch(bool value) {
  autoStretch_ = value;
  Update();
}

void TImageBoxView::SetAutoShrink(bool value) {
  autoShrink_ = value;
  Update();
}

void TImageBoxView::SetCursor(int value) {
  cursor_ = value;
  shownCursor_ = value;
  SetWindowCursor(value);
}

// ---------------------------------------------------------------- painting

void TImageBoxView::Paint() {
  try {
    const int cw = ViewWidth(), ch = ViewHeight();
    // Nothing is painted without a parent or with a view that has no area.
    if (!HasParent() || cw <= 0 || ch <= 0) return;
    // While updateLock_ is held, the buffer and canvas are left alone; DrawSelectionOverlay
    // returns early as well.
    if (updateLock_ == 0) {
      if (backBuffer_.Width() != cw || backBuffer_.Height() != ch ||
          backBuffer_.PixelFormat() != TPlatformPixelFormat::pf24bit) {
        backBuffer_.SetSize(1, 1);
        backBuffer_.SetPixelFormat(TPlatformPixelFormat::pf24bit);
        backBuffer_.SetSize(cw, ch);
        backRows_.resize(static_cast<size_t>(ch));
        // The row pointers are refreshed after every reallocation, and the new buffer is marked
        // dirty.
        for (int y = 0; y < ch; ++y) backRows_[y] = backBuffer_.ScanLine(y);
        backBufferDirty_ = true;
      }
      // Rendering happens only when the buffer is dirty. The canvas copy below runs on every
      // paint, so each overlay is drawn on a fresh picture and old outlines vanish.
      if (backBufferDirty_) {
        RenderBackBuffer();
        if (OnDrawBackBuffer) OnDrawBackBuffer(this);
        backBufferDirty_ = false;
      }
      // The window shows the buffer 1:1; the whole client area is copied every time.
      canvas_.SetSize(cw, ch);
      for (int y = 0; y < ch; ++y)
        std::copy_n(backRows_[y], static_cast<size_t>(cw) * 3, canvas_.Row(y));
      if (OnDrawCanvas) OnDrawCanvas(this, canvas_, TImRect{0, 0, cw, ch});
    }
    fullRepaint_ = false;
    DrawSelectionOverlay();
    if (OnPaint) OnPaint(this);
    CanvasChanged();
  } catch (...) {
    // The next paint pass tries again.
  }
}

void TImageBoxView::RenderBackBuffer() {
  // The size, rects and tables are re-read because scrolling may have moved since the last layout.
  w_ = image_->Width();
  h_ = image_->Height();
  ComputeVisibleRects();
  BuildTables();
  const int bw = backBuffer_.Width(), bh = backBuffer_.Height();
  TImRows dest{backRows_.data(), bw, bh};
  TImBackground bg;
  bg.Style = backgroundStyle_;
  bg.Color = Background();
  bg.GradientEnd = gradientEndColor_;
  bg.ChessboardSize = chessboardSize_;
  bg.ImageRect = {imageLeft_, imageTop_, imageLeft_ + targetWidth_, imageTop_ + targetHeight_};
  // An image without pixels is not drawn; the buffer still gets the background.
  if (w_ == 0 || h_ == 0 || (w_ < 2 && h_ < 2) || targetWidth_ == 0 || targetHeight_ == 0) {
    PaintBackground(dest, bg);
    return;
  }
  const bool alphaUsed =
      enableAlphaChannel_ && image_->HasAlphaBuffer() && !image_->AlphaBuffer()->AllOpaque();
  // The background is skipped only when an opaque image fills the whole buffer from its top-left
  // corner.
  const bool covers =
      imageLeft_ == 0 && imageTop_ == 0 && targetWidth_ >= bw && targetHeight_ >= bh && !alphaUsed;
  if (!covers) PaintBackground(dest, bg);

  // The filter applies only after the zoom delay has run out and away from 100 %; until then
  // rendering is nearest-pixel.
  const TResampleFilter filter = (delayCountdown_ < 1 && zoom_ != 100.0) ? zoomFilter_ : rfNone;
  TImPlacement place{targetWidth_, targetHeight_, imageLeft_, imageTop_, {0, 0, bw, bh}};
  const bool sameSize = sourceWidth_ == targetWidth_ && sourceHeight_ == targetHeight_;
  if (filter != rfNone && !sameSize && image_->PixelFormat() == imRGB24 && !alphaUsed) {
    // Every filter other than the nearest pixel is served by the fast linear one.
    RenderFastLinear(*image_, SourceRect(), place, dest);
  } else {
    // Nearest pixel through the client-relative tables, or by arithmetic without them.
    // Without tables only the target pixels that land in the buffer are worked out: at huge
    // zooms the target is far larger than the buffer.
    auto indices = [](const TAxisTables& t, int target, int source, int sourceSize, int limit,
                      int needed, std::vector<int>& own) -> const int* {
      // The table is used when it holds zc..zc+target. Otherwise only the pixels that can land in
      // the buffer are computed. Example: target 1,000,000 with an 800-pixel buffer and imageLeft_
      // 0 gives 800 entries.
      if (!t.Z.empty() && static_cast<size_t>(t.zc) + target <= t.Z.size())
        return t.Z.data() + t.zc;
      needed = std::clamp(needed, 0, target);
      own.resize(static_cast<size_t>(needed));
      for (int d = 0; d < needed; ++d)
        own[d] = ClampTo(Trunc(static_cast<double>(d) * sourceSize / target + source), 0, limit);
      return own.data();
    };
    std::vector<int> ownCols, ownRows;
    const int* cols =
        indices(tx_, targetWidth_, sourceX_, sourceWidth_, w_ - 1, bw - imageLeft_, ownCols);
    const int* rows =
        indices(ty_, targetHeight_, sourceY_, sourceHeight_, h_ - 1, bh - imageTop_, ownRows);
    RenderNearest(*image_, cols, rows, place, dest, alphaUsed ? image_->AlphaBuffer() : nullptr);
  }

  // The selection inversion reads the tables, so it is done only when they exist.
  if ((selectionOptions_ & SelectionOptionBit(imsoFilled)) && hasSelection_ && tablesExist_) {
    // The selected area inverted in the buffer.
    for (int e = 0; e < targetHeight_ && imageTop_ + e < bh; ++e) {
      if (imageTop_ + e < 0) continue;
      const int row = ty_.Z[static_cast<size_t>(ty_.zc) + e];
      uint8_t* out = backRows_[imageTop_ + e];
      for (int d = 0; d < targetWidth_ && imageLeft_ + d < bw; ++d) {
        if (imageLeft_ + d < 0 || !mask_.IsPointInside(tx_.Z[static_cast<size_t>(tx_.zc) + d], row))
          continue;
        uint8_t* p = out + (imageLeft_ + d) * 3;
        // Each color byte is inverted, for example 32 becomes 223.
        p[0] = ~p[0];
        p[1] = ~p[1];
        p[2] = ~p[2];
      }
    }
  }
}

void TImageBoxView::UpdateTimer() {
  // The timer is needed during the filter delay, during the outline pause, or while an animated
  // polygon is visible. The hook is called only when this need changes.
  const bool need =
      delayCountdown_ > 0 || outlinePause_ > 0 || (polygon_.Visible && polygon_.Animated);
  if (need != timerActive_) {
    timerActive_ = need;
    SetTimerActive(need);
  }
}

void TImageBoxView::TimerTick() {
  // The dash phase cycles through 10 steps. It stands still while a drag or other interaction
  // runs.
  if ((selectionOptions_ & SelectionOptionBit(imsoAnimated)) && !InteractionRunning()) {
    polygon_.Phase = (polygon_.Phase + 1) % 10;
    ++maskPhase_;
  }
  DrawSelectionOverlay();
  if (delayCountdown_ > 0) {
    --delayCountdown_;
    // When the countdown reaches zero, Update runs so the filtered render finally appears.
    if (delayCountdown_ == 0) Update();
  }
  if (outlinePause_ > 0) --outlinePause_;
  UpdateTimer();
}

void TImageBoxView::DrawSelectionOverlay() {
  if (updateLock_ > 0 || autoScrolling_ || !HasParent()) return;
  if (canvas_.Width() == 0 || canvas_.Height() == 0) return;
  // The mask outline is shown only for a settled selection, with no rubber band, grip, move or
  // polygon in progress.
  if (hasSelection_ && !mask_.IsEmpty() && !rubberBand_ && grip_ == 0 && !rectMove_ &&
      !polygonSelecting_) {
    if (outlinePause_ <= 0) {
      const TImRect target{imageLeft_, imageTop_, imageLeft_ + targetWidth_,
                           imageTop_ + targetHeight_};
      mask_.DrawOutline(canvas_, SourceRect(), target, w_, h_, maskPhase_, maskColor1_,
                        maskColor2_);
    }
  } else if (polygon_.Visible) {
    DrawPolygonOutline();
  }
  // Grips last, so the outline does not run through them.
  if (polygon_.Visible && polygon_.Sizeable && polygon_.IsRectangle() && !rubberBand_ &&
      moving_ < 0)
    DrawGrips();
  // Lets the platform widget show the changed canvas.
  CanvasChanged();
}

void TImageBoxView::DrawGrips() {
  // Positions are pulled near the window so that the grip sums cannot overflow. Each grip is a
  // square of 2*gripSize_+1 pixels, for example 7x7 for a size of 3.
  const int x1 = NearWindow(BitmapToClientX(polygon_.x1));
  const int y1 = NearWindow(BitmapToClientY(polygon_.y1));
  const int x2 = NearWindow(BitmapToClientX(polygon_.x2));
  const int y2 = NearWindow(BitmapToClientY(polygon_.y2));
  auto grip = [&](int x, int y) {
    const TImRect r{x - gripSize_, y - gripSize_, x + gripSize_ + 1, y + gripSize_ + 1};
    canvas_.FillRect(r, gripFill_);
    canvas_.FrameRect(r, gripBorder_);
  };
  grip(x1, y1);
  grip(x2, y1);
  grip(x2, y2);
  grip(x1, y2);
  if (edgeGrips_) {
    const int mx = Div2(x1 + x2), my = Div2(y1 + y2);
    grip(x1, my);
    grip(x2, my);
    grip(mx, y1);
    grip(mx, y2);
  }
}

void TImageBoxView::DrawPolygonOutline() {
  auto side = [&](int ax, int ay, int bx, int by) {
    int counter = 0;
    const int64_t dx = int64_t{bx} - ax, dy = int64_t{by} - ay;
    // steps is the side's length along its longer axis.
    const int64_t steps = std::max(std::abs(dx), std::abs(dy));
    if (steps > 65536) {
      // A side far longer than any window (huge zooms): walk only the part that crosses the
      // window, keeping the dash phase it has there.
      double t0 = 0.0, t1 = 1.0;
      // Parametric clipping against the window widened by one pixel, -1..w and -1..h. The function
      // returns false once the visible interval is empty.
      auto clip = [&](double p, double q) {
        if (p == 0.0) return q >= 0.0;
        const double t = q / p;
        if (p < 0.0)
          t0 = std::max(t0, t);
        else
          t1 = std::min(t1, t);
        return t0 <= t1;
      };
      const double w = canvas_.Width(), h = canvas_.Height();
      if (!clip(-static_cast<double>(dx), ax + 1.0) || !clip(static_cast<double>(dx), w - ax) ||
          !clip(-static_cast<double>(dy), ay + 1.0) || !clip(static_cast<double>(dy), h - ay))
        return;
      // counter = k0 & 7 keeps the dash pattern (4 pixels of Color1, 4 of Color2) aligned as if
      // the side had been walked from its start.
      const int64_t k0 = static_cast<int64_t>(std::floor(t0 * steps));
      const int64_t k1 = static_cast<int64_t>(std::ceil(t1 * steps));
      auto at = [&](int64_t k, int64_t a, int64_t d) {
        return static_cast<int>(a + std::llround(static_cast<double>(d) * k / steps));
      };
      counter = static_cast<int>(k0 & 7);
      const int ox = ax, oy = ay;
      ax = at(k0, ox, dx);
      bx = at(k1, ox, dx);
      ay = at(k0, oy, dy);
      by = at(k1, oy, dy);
    }
    TImCanvas::LinePixels(ax, ay, bx, by, [&](int x, int y) {
      canvas_.SetPixel(x, y, counter < 4 ? polygon_.Color1 : polygon_.Color2);
      counter = (counter + 1) & 7;
    });
  };
  auto cx = [this](int x) { return NearWindow(BitmapToClientX(x)); };
  auto cy = [this](int y) { return NearWindow(BitmapToClientY(y)); };
  if (polygon_.IsRectangle()) {
    const int x1 = cx(polygon_.x1), y1 = cy(polygon_.y1);
    // The polygon's right and bottom are exclusive ends, so the drawn edge sits one pixel inside
    // them.
    const int x2 = cx(polygon_.x2) - 1, y2 = cy(polygon_.y2) - 1;
    side(x1, y1, x2, y1);
    side(x2, y1, x2, y2);
    side(x2, y2, x1, y2);
    side(x1, y2, x1, y1);
    return;
  }
  const auto& pts = polygon_.Points;
  size_t start = 0;
  // The loop runs to pts.size() inclusive so that the last run, with no separator after it, is
  // drawn too.
  for (size_t i = 0; i <= pts.size(); ++i) {
    if (i < pts.size() && !(pts[i] == kPolygonSeparator)) continue;
    const size_t count = i - start;
    for (size_t k = 0; k + 1 < count; ++k)
      side(cx(pts[start + k].x), cy(pts[start + k].y), cx(pts[start + k + 1].x),
           cy(pts[start + k + 1].y));
    // Closed unless it is the one still being drawn.
    const bool open = polygonSelecting_ && i == pts.size();
    // Only runs of more than 2 points get a closing side.
    if (count > 2 && !open)
      side(cx(pts[i - 1].x), cy(pts[i - 1].y), cx(pts[start].x), cy(pts[start].y));
    start = i + 1;
  }
}

// ---------------------------------------------------------------- selection

void TImageBoxView::EmptyPolygon() {
  polygon_.Clear();
  // Repaints only while no update lock is held.
  if (updateLock_ == 0) Paint();
}

// Shared by SelectRect and the rubber band: the rectangle is shaped as a drag shapes it (aspect,
// square, kept inside), clamped to the image and appended to the polygon.
void TImageBoxView::AddShapedRectangle(int x1, int y1, int x2, int y2, bool shaped, bool square,
                                       bool keepInside) {
  const int W = image_->Width(), H = image_->Height();
  if (shaped) {
    if (SelectionAspect > 0) {
      const double aspect = SelectionAspect;
      // The height follows the width. Example: aspect 0.5 with x from 0 to 100 and y1 0 gives
      // y2=50. If the image is only 40 high, x2 becomes Round(39/0.5)=78, and y2 is clamped
      // further down.
      y2 = Round((x2 - x1) * aspect) + y1;
      if (y2 >= H) x2 = Round((H - y1 - 1 + x1 * aspect) / aspect);
      if (y2 < 0) x2 = Round((x1 * aspect - y1) / aspect);
    } else if (square) {
      y2 = y1 + (x2 - x1);
    }
    // The rectangle is shifted back inside the image, keeping its size, instead of being cut.
    if (keepInside) {
      if (x1 < 0) {
        x2 -= x1;
        x1 = 0;
      }
      if (y1 < 0) {
        y2 -= y1;
        y1 = 0;
      }
      if (x2 >= W) {
        x1 -= x2 - (W - 1);
        x2 = W - 1;
      }
      if (y2 >= H) {
        y1 -= y2 - (H - 1);
        y2 = H - 1;
      }
    }
  }
  // After ordering, the start is clamped to 0..W-1 and the end to 0..W, since the end is
  // exclusive.
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  x1 = ClampTo(x1, 0, W - 1);
  y1 = ClampTo(y1, 0, H - 1);
  x2 = ClampTo(x2, 0, W);
  y2 = ClampTo(y2, 0, H);
  polygon_.AddPoint(x1, y1);
  polygon_.AddPoint(x2, y1);
  polygon_.AddPoint(x2, y2);
  polygon_.AddPoint(x1, y2);
  polygon_.Visible = true;
}

void TImageBoxView::SelectRect(int x1, int y1, int x2, int y2, TImSelectMode mode) {
  SelectRectEx(x1, y1, x2, y2, mode, false, false, false);
}

void TImageBoxView::SelectRectEx(int x1, int y1, int x2, int y2, TImSelectMode mode, bool fromMouse,
                                 bool square, bool keepInside) {
  // A rectangle with zero width or height builds no polygon, but the mask is still rasterized and
  // the view repainted.
  if (x1 != x2 && y1 != y2) {
    if (SelectionBase == imsbClientArea) {
      x1 = ClientToBitmapX(x1);
      y1 = ClientToBitmapY(y1);
      x2 = ClientToBitmapX(x2);
      y2 = ClientToBitmapY(y2);
    }
    hasSelection_ = true;
    // In add mode a separator starts a new run. Any other mode begins a new polygon.
    if (mode == imsmAdd && polygon_.Count() > 0) {
      if (!polygon_.LastIsSeparator()) polygon_.AddSeparator();
    } else {
      EmptyPolygon();
    }
    if (mode == imsmReplace) mask_.Clear();
    AddShapedRectangle(x1, y1, x2, y2, fromMouse, square, keepInside);
    DrawSelectionOverlay();
  }
  if (mode == imsmReplace) mask_.Clear();
  RasterizeSelection();
  backBufferDirty_ = true;
  Paint();
  UpdateTimer();
}

void TImageBoxView::RasterizeSelection() {
  // Every run of the polygon is filled into the mask. An empty mask drops the selection entirely.
  mask_.FillPolygons(selectionIntensity_, polygon_.Points.data(), polygon_.Count());
  if (mask_.IsEmpty()) {
    hasSelection_ = false;
    polygon_.Visible = false;
    EmptyPolygon();
  }
  UpdateTimer();
}

void TImageBoxView::AddSelectionPoint(int x, int y) {
  hasSelection_ = true;
  polygon_.AddPoint(x, y);
}

// During an interaction the bounds come from the polygon, with its exclusive ends reduced by one.
// Otherwise they are the mask's inclusive bounds.
int TImageBoxView::SelectionLeft() const { return InteractionRunning() ? polygon_.x1 : mask_.X1; }
int TImageBoxView::SelectionTop() const { return InteractionRunning() ? polygon_.y1 : mask_.Y1; }
int TImageBoxView::SelectionRight() const {
  return InteractionRunning() ? polygon_.x2 - 1 : mask_.X2;
}
int TImageBoxView::SelectionBottom() const {
  return InteractionRunning() ? polygon_.y2 - 1 : mask_.Y2;
}

void TImageBoxView::ResetInteraction() {
  rubberBand_ = false;
  grip_ = 0;
  moving_ = -1;
  rectMove_ = false;
  polygonSelecting_ = false;
  circleSelecting_ = false;
}

void TImageBoxView::ClearSelection() {
  // Repaints only if a selection existed. The polygon, mask, interaction state and cursor are
  // reset either way.
  if (hasSelection_) {
    hasSelection_ = false;
    polygon_.Visible = false;
    if (updateLock_ == 0) Paint();
  }
  EmptyPolygon();
  mask_.Clear();
  ResetInteraction();
  shownCursor_ = cursor_;
  SetWindowCursor(cursor_);
  Update();
  UpdateTimer();
}

void TImageBoxView::SetSelectionOptions(TImSelectionOptions value) {
  selectionOptions_ = value;
  polygon_.Animated = (value & SelectionOptionBit(imsoAnimated)) != 0;
  polygon_.Sizeable = (value & SelectionOptionBit(imsoSizeable)) != 0;
  Update();
  UpdateTimer();
}

TImageBoxProc* TImageBoxView::ImageProc() {
  // The helper is created on first use, attached to this viewer and given the current progress
  // handler.
  if (!imageProc_) {
    imageProc_ = std::make_unique<TImageBoxProc>();
    imageProc_->SetAttachedImageBox(this);
    imageProc_->OnProgress = onProgress_;
  }
  return imageProc_.get();
}

TImageBoxIO* TImageBoxView::ImageIO() {
  if (!imageIO_) {
    imageIO_ = std::make_unique<TImageBoxIO>();
    imageIO_->SetAttachedImageBox(this);
    imageIO_->OnProgress = onProgress_;
  }
  return imageIO_.get();
}

void TImageBoxView::SetOnProgress(TImProgressEvent handler) {
  onProgress_ = std::move(handler);
  // A new handler also reaches helpers that already exist.
  if (imageIO_) imageIO_->OnProgress = onProgress_;
  if (imageProc_) imageProc_->OnProgress = onProgress_;
}
