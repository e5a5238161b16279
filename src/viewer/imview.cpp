/*
 * Holds the viewer control's platform-independent state: border, listeners, resolution, update
 * lock, size and the alpha plane. Setters that change a value call the matching protected hook
 * (BorderChanged, BoundsChanged, ImageChanged) so a derived widget can react. An unchanged value
 * returns early and fires no hook.
 */
#include "viewer/imview.h"

#include <algorithm>

TImView::TImView() = default;

TImView::~TImView() {
  // Listeners may unregister while being told; work on a copy.
  auto listeners = listeners_;
  // Each listener receives event 1 before the list is emptied.
  for (auto& l : listeners) l.callback(l.listener, this, 1);
  listeners_.clear();
}

void TImView::SetBorderStyle(TBorderStyle value) {
  if (value == borderStyle_) return;
  borderStyle_ = value;
  BorderChanged();
}

void TImView::SetCtl3D(bool value) {
  if (value == ctl3D_) return;
  ctl3D_ = value;
  BorderChanged();
}

void TImView::RegisterListener(void* listener, TListenerCallback callback) {
  listeners_.push_back({listener, std::move(callback)});
}

void TImView::UnregisterListener(void* listener) {
  std::erase_if(listeners_, [listener](const TListener& l) { return l.listener == listener; });
}

void TImView::NotifyListeners(int event) {
  auto listeners = listeners_;
  for (auto& l : listeners) l.callback(l.listener, this, event);
}

void TImView::SetDpiX(int value) {
  // A zero resolution is ignored and the previous value is kept; any other value, negative ones
  // included, is stored.
  if (value != 0) dpiX_ = value;
}

void TImView::SetDpiY(int value) {
  if (value != 0) dpiY_ = value;
}

void TImView::SetDPI(int x, int y) {
  SetDpiX(x);
  SetDpiY(y);
}

TImBitmap* TImView::GetAlphaChannel() {
  TImBitmap* image = GetImBitmap();
  return image ? image->AlphaBuffer() : nullptr;
}

bool TImView::HasAlphaChannel() {
  TImBitmap* image = GetImBitmap();
  return image && image->HasAlphaBuffer();
}

void TImView::RemoveAlphaChannel(bool merge) {
  TImBitmap* image = GetImBitmap();
  if (!image || !image->HasAlphaBuffer()) return;
  // Only imRGB24 images are blended; for any other format the alpha plane is dropped without
  // merging.
  if (merge && image->PixelFormat() == imRGB24) {
    const TImRGB bg = ColorToRGB(background_);
    TImBitmap* alpha = image->AlphaBuffer();
    for (int y = 0; y < image->Height(); ++y) {
      uint8_t* p = image->RowData(y);
      const uint8_t* a = alpha->RowData(y);
      for (int x = 0; x < image->Width(); ++x, p += 3) {
        // Byte 0 is blended with bg.b, so pixels are read as blue, green, red. Each channel
        // becomes bg + (p - bg) * a / 255, truncated toward zero: bg 240, p 0, a 128 gives 240 -
        // 120 = 120.
        p[0] = static_cast<uint8_t>(bg.b + (p[0] - bg.b) * a[x] / 255);
        p[1] = static_cast<uint8_t>(bg.g + (p[1] - bg.g) * a[x] / 255);
        p[2] = static_cast<uint8_t>(bg.r + (p[2] - bg.r) * a[x] / 255);
      }
    }
  }
  image->DropAlphaBuffer();
  ImageChanged();
}

// The lock is clamped at zero, so an EndUpdate without a BeginUpdate leaves it at 0 instead of
// going negative.
void TImView::EndUpdate() { updateLock_ = std::max(updateLock_ - 1, 0); }

void TImView::EndUpdateNoRefresh() { updateLock_ = std::max(updateLock_ - 1, 0); }

void TImView::SetControlSize(int width, int height) {
  // Negative sizes are stored as 0.
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (width == controlWidth_ && height == controlHeight_) return;
  controlWidth_ = width;
  controlHeight_ = height;
  BoundsChanged();
}

void TImView::SetHasParent(bool value) {
  if (value == hasParent_) return;
  hasParent_ = value;
  BoundsChanged();
}

int TImView::EdgeWidth() const {
  if (borderStyle_ == bsNone) return 0;
  return ctl3D_ ? 2 : 1;
}
