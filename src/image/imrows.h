#pragma once

#include <cstdint>

#include "image/imbitmap.h"

// Sets RowAccess for the span of one loop and restores it afterwards, so that a temp-file
// buffer read by a copy is not written back, and one only written is not read first.
class TRowAccessScope {
 public:
  TRowAccessScope(TImBitmap& bitmap, uint8_t flags) : bitmap_(bitmap), saved_(bitmap.RowAccess()) {
    bitmap_.SetRowAccess(flags);
  }
  ~TRowAccessScope() { bitmap_.SetRowAccess(saved_); }
  TRowAccessScope(const TRowAccessScope&) = delete;
  TRowAccessScope& operator=(const TRowAccessScope&) = delete;

 private:
  TImBitmap& bitmap_;
  uint8_t saved_;
};
