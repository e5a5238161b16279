/*
 * Resets the parameter block while keeping its owner, passes resolution changes on to the owner's
 * attached viewer, and supplies WriteChecked, which turns a stream that refused bytes into an
 * abort.
 */
#include "imageio/ioparams.h"

#include "imageio/imageboxio.h"

TIOParamsVals::TIOParamsVals(TImageBoxIO* owner) : owner_(owner) { ResetToDefaults(); }

void TIOParamsVals::ResetToDefaults() {
  // The whole-object assignment below would reset the owner to null, so it is saved first and put
  // back afterwards.
  TImageBoxIO* owner = owner_;
  *this = TIOParamsVals(TBare{});
  owner_ = owner;
  horizontalDpi_ = DefaultDpiX;
  verticalDpi_ = DefaultDpiY;
  GifLzwEncoder = DefaultGifLzwEncoder;
}

void TIOParamsVals::SetHorizontalDpi(int32_t dpi) {
  horizontalDpi_ = dpi;
  if (owner_ != nullptr && owner_->AttachedImageBox() != nullptr) {
    owner_->AttachedImageBox()->SetIODpiX(dpi);
  }
}

void TIOParamsVals::SetVerticalDpi(int32_t dpi) {
  verticalDpi_ = dpi;
  if (owner_ != nullptr && owner_->AttachedImageBox() != nullptr) {
    owner_->AttachedImageBox()->SetIODpiY(dpi);
  }
}

bool WriteChecked(std::ostream& stream, const void* data, size_t count, ProgressContext& progress) {
  stream.write(static_cast<const char*>(data), static_cast<std::streamsize>(count));
  // A failed stream stays failed, so every later WriteChecked on it also returns false.
  if (!stream) {
    progress.Abort();
    return false;
  }
  return true;
}
