/*
 * Points the processing component at the right pixel buffer and crops that buffer to the viewer's
 * selection. While attached, it edits the viewer's own image and follows it through a listener:
 * event 0 means the viewer swapped its buffer, event 1 means the viewer is going away. Detached,
 * it falls back to a bitmap it owns. Before a crop, SaveUndo copies the image into a bounded list.
 * The crop copies the mask's bounding box through the mask, with the background elsewhere, and
 * then tells the viewer to lay out again and announce the change.
 */
#include "viewer/imageboxproc.h"

#include "viewer/imageboxview.h"

TImageBoxProc::TImageBoxProc() : ownImage_(std::make_unique<TImBitmap>()) {
  image_ = ownImage_.get();
}

TImageBoxProc::~TImageBoxProc() { Detach(); }

void TImageBoxProc::Detach() {
  // Unregistering first keeps the viewer from calling back into an object that no longer follows
  // it.
  if (view_ != nullptr) view_->UnregisterListener(this);
  view_ = nullptr;
}

void TImageBoxProc::ViewNotification(void* listener, TImView* view, int event) {
  auto* self = static_cast<TImageBoxProc*>(listener);
  if (event == 0) {
    // The viewer replaced its image buffer: work on the new one.
    if (self->view_ != nullptr) self->image_ = self->view_->ImBitmap();
  } else if (event == 1) {
    // When the viewer goes away, the component falls back to its own buffer, recreating it because
    // attaching had released it.
    view->UnregisterListener(self);
    self->view_ = nullptr;
    if (!self->ownImage_) self->ownImage_ = std::make_unique<TImBitmap>();
    self->image_ = self->ownImage_.get();
  }
}

void TImageBoxProc::SetAttachedImageBox(TImageBoxView* view) {
  Detach();
  if (view == nullptr) {
    if (!ownImage_) ownImage_ = std::make_unique<TImBitmap>();
    image_ = ownImage_.get();
    return;
  }
  view_ = view;
  image_ = view->ImBitmap();
  // While attached, no buffer of its own is kept.
  ownImage_.reset();
  view->RegisterListener(this, &TImageBoxProc::ViewNotification);
}

TColor TImageBoxProc::Background() const { return view_ ? view_->Background() : background_; }

void TImageBoxProc::SetBackground(TColor value) {
  if (view_)
    view_->SetBackground(value);
  else
    background_ = value;
}

void TImageBoxProc::ClearUndo() {
  undo_.clear();
  undoCaptions_.clear();
}

void TImageBoxProc::SaveUndo(const std::string& caption) {
  // The oldest copies are dropped first. The list keeps at most max(UndoLimit, 1) entries, so with
  // the default of 1 each save replaces the previous one.
  while (!undo_.empty() && static_cast<int>(undo_.size()) >= UndoLimit) {
    undo_.erase(undo_.begin());
    undoCaptions_.erase(undoCaptions_.begin());
  }
  auto copy = std::make_unique<TImBitmap>();
  copy->CopyFrom(image_);
  undo_.push_back(std::move(copy));
  undoCaptions_.push_back(caption);
}

void TImageBoxProc::CropToSelection() {
  if (image_ == nullptr) return;
  TImBitmap& image = *image_;
  // Images under 2x2 get no undo copy.
  if (AutoUndo && image.Width() >= 2 && image.Height() >= 2) SaveUndo("CropSel");

  if (view_ != nullptr && view_->HasSelection() && !view_->SelectionMask().IsEmpty()) {
    const TImMask& mask = view_->SelectionMask();
    // A mask of another size than the image (the image was changed behind the viewer's back
    // and no layout pass has run yet) must not steer the copy outside the image.
    if (mask.Width() == image.Width() && mask.Height() == image.Height()) {
      TImBitmap cropped;
      // The mask bounds are inclusive. Example: X1 10 and X2 19 give a width of 10.
      cropped.AllocateBuffer(mask.X2 - mask.X1 + 1, mask.Y2 - mask.Y1 + 1, image.PixelFormat());
      for (int i = 0; i < image.PaletteCount() && i < cropped.PaletteCount(); ++i)
        cropped.SetPaletteEntry(i, PackRGB(image.GetPaletteEntry(i)));
      // Pixels that the mask leaves out keep the background.
      cropped.FillWith(Background());
      mask.CopyThrough(image, cropped);
      image.CopyFrom(&cropped);
      // An alpha buffer that came out fully opaque is dropped.
      if (image.HasAlphaBuffer()) {
        TImBitmap* alpha = image.AlphaBuffer();
        alpha->CheckAllOpaque();
        if (alpha->AllOpaque()) image.DropAlphaBuffer();
      }
    }
  }
  // This runs even when no crop took place.
  if (view_ != nullptr) {
    view_->Update();
    view_->ImageChanged();
  }
}
