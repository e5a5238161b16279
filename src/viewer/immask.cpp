/*
 * Holds a selection mask of one or eight bits per pixel together with a box X1..Y2 that bounds its
 * set pixels, which the readers use to limit their work. Polygons are stored in
 * TImSelectionPolygon with kPolygonSeparator between sub-polygons, and FillPolygons fills them row
 * by row through DrawHorizontalLine. Translate moves the selected pixels, CopyThrough copies the
 * selected part of one bitmap into another whose origin is the box corner, and DrawOutline draws
 * the selection's edge onto a TImCanvas at any zoom. Clear and Free call ResetBox after wiping the
 * pixels, so the box is emptied along with them.
 */
#include "viewer/immask.h"

#include <algorithm>
#include <cstring>

void TImMask::Allocate(int width, int height, int bitsPerPixel) {
  Free();
  // Any depth other than 8 becomes one bit per pixel; the depth is set even when the size is
  // empty.
  bitsPerPixel_ = bitsPerPixel == 8 ? 8 : 1;
  if (width <= 0 || height <= 0) return;
  width_ = width;
  height_ = height;
  // Rows are padded to whole 32-bit words: width 10 takes 4 bytes at one bit per pixel and 12
  // bytes at eight.
  rowLength_ = static_cast<int>(((static_cast<int64_t>(width) * bitsPerPixel_ + 31) / 32) * 4);
  bits_.assign(static_cast<size_t>(rowLength_) * height_, 0);
}

void TImMask::Free() {
  bits_.clear();
  bits_.shrink_to_fit();
  zoomed_.clear();
  zoomedWidth_ = zoomedHeight_ = 0;
  width_ = height_ = rowLength_ = 0;
  ResetBox();
}

void TImMask::ResetBox() {
  X1 = Y1 = kEmptyBox;
  X2 = Y2 = 0;
}

int TImMask::GetPixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  const uint8_t* row = ScanLine(y);
  // At one bit per pixel the leftmost pixel of each byte is its highest bit, so x 10 is bit 0x20
  // of byte 1.
  if (bitsPerPixel_ == 1) return (row[x >> 3] & (0x80 >> (x & 7))) != 0 ? 1 : 0;
  return row[x];
}

void TImMask::SetPixel(int x, int y, int value) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  if (value != 0) {
    // Only nonzero values grow the box; clearing a pixel leaves the box as it was, so the box can
    // be larger than the set pixels.
    X1 = std::clamp(std::min(X1, x), 0, width_ - 1);
    Y1 = std::clamp(std::min(Y1, y), 0, height_ - 1);
    X2 = std::clamp(std::max(X2, x), 0, width_ - 1);
    Y2 = std::clamp(std::max(Y2, y), 0, height_ - 1);
  }
  uint8_t* row = ScanLine(y);
  if (bitsPerPixel_ == 1) {
    if (value != 0)
      row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    else
      row[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
  } else {
    row[x] = static_cast<uint8_t>(value);
  }
}

void TImMask::Fill(uint8_t value) { std::fill(bits_.begin(), bits_.end(), value); }

void TImMask::Clear() {
  Fill(0);
  ResetBox();
}

int TImMask::DrawHorizontalLine(int value, int x1, int y, int x2) {
  if (width_ <= 0 || height_ <= 0) return 0;
  x1 = std::max(x1, 0);
  x2 = std::min(x2, width_ - 1);
  // Out-of-range rows are clamped onto the edge row, which is why FillOnePolygon skips such rows
  // itself.
  y = std::clamp(y, 0, height_ - 1);
  if (x1 > x2) return 0;
  uint8_t* row = ScanLine(y);
  if (bitsPerPixel_ == 8) {
    std::memset(row + x1, value, static_cast<size_t>(x2 - x1 + 1));
    return x2 - x1 + 1;
  }
  // Masks the partial first and last bytes and fills whole bytes between them: x1 3 to x2 12 ORs
  // 0x1F into byte 0 and 0xF8 into byte 1.
  const int b1 = x1 >> 3, b2 = x2 >> 3;
  const uint8_t first = static_cast<uint8_t>(0xFF >> (x1 & 7));
  const uint8_t last = static_cast<uint8_t>(0xFF << (7 - (x2 & 7)));
  if (b1 == b2) {
    row[b1] |= first & last;
  } else {
    row[b1] |= first;
    if (b2 > b1 + 1) std::memset(row + b1 + 1, 0xFF, static_cast<size_t>(b2 - b1 - 1));
    row[b2] |= last;
  }
  return x2 - x1 + 1;
}

void TImMask::FillPolygons(int value, const TImPoint* points, int count) {
  int start = 0;
  for (int i = 0; i <= count; ++i) {
    // A run ends at each separator and at the end of the array; empty runs from leading, trailing
    // or doubled separators are skipped.
    if (i == count || points[i] == kPolygonSeparator) {
      if (i > start) FillOnePolygon(value, points + start, i - start);
      start = i + 1;
    }
  }
}

namespace {
struct TEdge {
  int ymax;
  int x;
  int stepX;  // -1 or +1
  int adx;
  int dy;
  int err;
  double slope;
};
}  // namespace

void TImMask::FillOnePolygon(int value, const TImPoint* pts, int n) {
  // The box is saved so it can be restored if this polygon turns out to cover no pixel.
  const int oldX1 = X1, oldY1 = Y1, oldX2 = X2, oldY2 = Y2;
  if (value != 0) {
    for (int i = 0; i < n; ++i) {
      X1 = std::min(X1, pts[i].x);
      if (X2 < pts[i].x) X2 = pts[i].x - 1;
      Y1 = std::min(Y1, pts[i].y);
      if (Y2 < pts[i].y) Y2 = pts[i].y - 1;
    }
    X1 = std::max(X1, 0);
    Y1 = std::max(Y1, 0);
    X2 = std::min(X2, width_ - 1);
    Y2 = std::min(Y2, height_ - 1);
  }

  // Edge table keyed by the lower end of each non-horizontal edge.
  std::vector<std::pair<int, TEdge>> table;
  int minY = pts[0].y, maxY = pts[0].y;
  for (int i = 0; i < n; ++i) {
    TImPoint a = pts[i], b = pts[(i + 1) % n];
    minY = std::min(minY, a.y);
    maxY = std::max(maxY, a.y);
    // Horizontal edges add no scanline crossings and are left out; every other edge is stored from
    // its smaller y, starting at that end's x.
    if (a.y == b.y) continue;
    if (a.y > b.y) std::swap(a, b);
    const int dx = b.x - a.x;
    TEdge e{b.y,
            a.x,
            dx < 0 ? -1 : 1,
            dx < 0 ? -dx : dx,
            b.y - a.y,
            0,
            static_cast<double>(dx) / (b.y - a.y)};
    table.emplace_back(a.y, e);
  }
  std::stable_sort(table.begin(), table.end(),
                   [](const auto& l, const auto& r) { return l.first < r.first; });

  auto byX = [](const TEdge& l, const TEdge& r) {
    return l.x < r.x || (l.x == r.x && l.slope < r.slope);
  };
  std::vector<TEdge> active;
  size_t next = 0;
  int64_t pixels = 0;
  for (int row = minY; row <= maxY; ++row) {
    // An edge leaves on the row of its larger y, so a vertex shared by two edges is crossed once
    // and each edge covers its first row but not its last.
    std::erase_if(active, [row](const TEdge& e) { return e.ymax == row; });
    for (TEdge& e : active) {
      // Advances x by adx over dy with an integer error term, as a Bresenham line does; the edges
      // added just below start on their first row unmoved.
      e.err += e.adx;
      while (e.err >= e.dy) {
        e.x += e.stepX;
        e.err -= e.dy;
      }
    }
    for (; next < table.size() && table[next].first == row; ++next)
      active.push_back(table[next].second);
    // Ties in x are broken by slope, so two edges leaving one vertex pair up in the order they
    // diverge.
    std::stable_sort(active.begin(), active.end(), byX);
    // Rows outside the mask are skipped rather than clamped onto its edge rows.
    if (row < 0 || row >= height_) continue;
    // Crossings are taken in pairs (even-odd rule), each span ending one pixel before the
    // right-hand crossing.
    for (size_t k = 0; k + 1 < active.size(); k += 2) {
      if (active[k].x <= active[k + 1].x - 1)
        pixels += DrawHorizontalLine(value, active[k].x, row, active[k + 1].x - 1);
    }
  }
  if (pixels == 0) {
    // A sub-polygon without pixels must not wipe out what earlier ones selected.
    X1 = oldX1;
    Y1 = oldY1;
    X2 = oldX2;
    Y2 = oldY2;
  }
}

void TImMask::Translate(int& dx, int& dy, bool cutBorders) {
  // An empty selection reports no movement back through dx and dy.
  if (IsEmpty() || width_ <= 0 || height_ <= 0) {
    dx = dy = 0;
    return;
  }
  int sx1 = X1, sy1 = Y1, sx2 = X2, sy2 = Y2;
  // With cutBorders the shift is kept and pixels that would land outside are dropped. Without it,
  // dx and dy are reduced so the whole box stays inside, and the caller sees the reduced values:
  // X1 2 with dx -5 gives dx -2.
  if (cutBorders) {
    sx1 = std::max(sx1, -dx);
    sy1 = std::max(sy1, -dy);
    sx2 = std::min(sx2, width_ - 1 - dx);
    sy2 = std::min(sy2, height_ - 1 - dy);
  } else {
    if (X1 + dx < 0) dx = -X1;
    if (X2 + dx > width_ - 1) dx = width_ - 1 - X2;
    if (Y1 + dy < 0) dy = -Y1;
    if (Y2 + dy > height_ - 1) dy = height_ - 1 - Y2;
  }
  if (dx == 0 && dy == 0) return;
  // Take the selected pixels of the box out, then put them back shifted.
  struct TBit {
    int x, y, v;
  };
  // All pixels are cleared before any is written back, so a shift that overlaps the old box cannot
  // overwrite pixels not yet read.
  std::vector<TBit> moved;
  for (int y = Y1; y <= Y2; ++y) {
    for (int x = X1; x <= X2; ++x) {
      const int v = GetPixel(x, y);
      if (v == 0) continue;
      if (x >= sx1 && x <= sx2 && y >= sy1 && y <= sy2) moved.push_back({x + dx, y + dy, v});
      if (bitsPerPixel_ == 1)
        ScanLine(y)[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
      else
        ScanLine(y)[x] = 0;
    }
  }
  // The new box is the old box shifted and clamped, not the exact extent of the pixels that
  // remain; it is set only if some pixel was collected.
  const int nx1 = X1 + dx, ny1 = Y1 + dy, nx2 = X2 + dx, ny2 = Y2 + dy;
  ResetBox();
  for (const TBit& b : moved) {
    if (b.x < 0 || b.y < 0 || b.x >= width_ || b.y >= height_) continue;
    if (bitsPerPixel_ == 1)
      ScanLine(b.y)[b.x >> 3] |= static_cast<uint8_t>(0x80 >> (b.x & 7));
    else
      ScanLine(b.y)[b.x] = static_cast<uint8_t>(b.v);
  }
  if (!moved.empty()) {
    X1 = std::clamp(nx1, 0, width_ - 1);
    Y1 = std::clamp(ny1, 0, height_ - 1);
    X2 = std::clamp(nx2, 0, width_ - 1);
    Y2 = std::clamp(ny2, 0, height_ - 1);
  }
}

void TImMask::CopyThrough(TImBitmap& source, TImBitmap& dest) const {
  if (IsEmpty()) return;
  const TImPixelLayout format = source.PixelFormat();
  const int bytesPerPixel = std::max(TImBitmap::BitsPerPixelOf(format) / 8, 1);
  const bool graded = bitsPerPixel_ == 8;
  // The destination is indexed from the box corner, so source pixel (X1, Y1) goes to destination
  // (0, 0).
  for (int y = Y1; y <= Y2; ++y) {
    const uint8_t* src = source.RowData(y);
    uint8_t* dst = dest.RowData(y - Y1);
    for (int x = X1; x <= X2; ++x) {
      const int m = GetPixel(x, y);
      if (m == 0) continue;
      const int dx = x - X1;
      // One-bit images copy single bits, eight-bit masks blend RGB24 pixels toward the source by
      // the mask grade over 256, and all other cases copy whole pixels.
      if (format == imBW1) {
        const uint8_t bit = static_cast<uint8_t>(0x80 >> (dx & 7));
        if (src[x >> 3] & (0x80 >> (x & 7)))
          dst[dx >> 3] |= bit;
        else
          dst[dx >> 3] &= static_cast<uint8_t>(~bit);
      } else if (graded && format == imRGB24) {
        for (int c = 0; c < 3; ++c) {
          const int n = dst[dx * 3 + c];
          // With n 100, source 200 and grade 128 this gives 100 + 100*128/256 = 150.
          dst[dx * 3 + c] = static_cast<uint8_t>(n + (src[x * 3 + c] - n) * m / 256);
        }
      } else {
        std::memcpy(dst + static_cast<size_t>(dx) * bytesPerPixel,
                    src + static_cast<size_t>(x) * bytesPerPixel, bytesPerPixel);
      }
    }
  }
  TImBitmap* destAlpha = dest.AlphaBuffer();
  if (destAlpha == nullptr) return;
  TImBitmap* srcAlpha = source.HasAlphaBuffer() ? source.AlphaBuffer() : nullptr;
  for (int y = Y1; y <= Y2; ++y) {
    const uint8_t* sa = srcAlpha ? srcAlpha->RowData(y) : nullptr;
    uint8_t* da = destAlpha->RowData(y - Y1);
    for (int x = X1; x <= X2; ++x) {
      const int m = GetPixel(x, y);
      const int a = sa ? sa[x] : 255;
      // Unselected pixels become transparent; selected ones take the source alpha, or 255 when
      // there is none, capped by the mask grade at eight bits per pixel.
      da[x - X1] = static_cast<uint8_t>(m == 0 ? 0 : std::min(a, graded ? m : 255));
    }
  }
  destAlpha->SetAllOpaque(false);
}

void TImMask::DrawOutline(TImCanvas& canvas, const TImRect& source, const TImRect& target,
                          int imageWidth, int imageHeight, int phase, TColor color1,
                          TColor color2) {
  const int tw = target.Width(), th = target.Height();
  const int sw = source.Width(), sh = source.Height();
  if (IsEmpty() || tw <= 0 || th <= 0 || sw <= 0 || sh <= 0) return;
  // Source pixels per target pixel in 14-bit fixed point: 100 source columns shown in 400 target
  // columns give 4096, so target column 5 maps to source column Left + 1.
  const int64_t stepX = static_cast<int64_t>(static_cast<double>(sw) / tw * 16384);
  const int64_t stepY = static_cast<int64_t>(static_cast<double>(sh) / th * 16384);
  auto colOf = [&](int j) { return source.Left + static_cast<int>((j * stepX) >> 14); };
  auto rowOf = [&](int i) { return source.Top + static_cast<int>((i * stepY) >> 14); };

  // Only the target columns and rows that show the selection's box, one more at the far end,
  // and of those only what lies in the window or next to it: at huge zooms the target is far
  // larger than the window.
  const int jLo = std::clamp(-target.Left - 1, 0, tw),
            jHi = std::clamp(canvas.Width() - target.Left + 1, 0, tw);
  const int iLo = std::clamp(-target.Top - 1, 0, th),
            iHi = std::clamp(canvas.Height() - target.Top + 1, 0, th);
  int j0 = -1, j1 = -1, i0 = -1, i1 = -1;
  for (int j = jLo; j < jHi; ++j) {
    const int c = colOf(j);
    if (c >= X1 && c <= X2) {
      if (j0 < 0) j0 = j;
      j1 = j;
    }
  }
  for (int i = iLo; i < iHi; ++i) {
    const int r = rowOf(i);
    if (r >= Y1 && r <= Y2) {
      if (i0 < 0) i0 = i;
      i1 = i;
    }
  }
  if (j0 < 0 || i0 < 0) return;
  // One column and one row past the box are included, so the far edge of the selection has a
  // neighbour to compare with.
  j1 = std::min(j1 + 1, jHi - 1);
  i1 = std::min(i1 + 1, iHi - 1);

  // The zoomed copy covers the window's part of the target.
  const int zw = jHi - jLo, zh = iHi - iLo;
  // zoomed_ is kept between calls and reallocated only when the visible size changes; cells
  // outside j0..j1 and i0..i1 may hold old values, which selected() never reads.
  if (zoomedWidth_ != zw || zoomedHeight_ != zh) {
    zoomed_.assign(static_cast<size_t>(zw) * zh, 0);
    zoomedWidth_ = zw;
    zoomedHeight_ = zh;
  }
  std::vector<int> cols(static_cast<size_t>(j1 - j0 + 1));
  for (int j = j0; j <= j1; ++j) cols[j - j0] = colOf(j);
  for (int i = i0; i <= i1; ++i) {
    const int r = rowOf(i);
    uint8_t* z = zoomed_.data() + static_cast<size_t>(i - iLo) * zw;
    for (int j = j0; j <= j1; ++j) z[j - jLo] = GetPixel(cols[j - j0], r) != 0 ? 1 : 0;
  }
  auto selected = [&](int j, int i) {
    if (j < j0 || j > j1 || i < i0 || i > i1) return false;
    return zoomed_[static_cast<size_t>(i - iLo) * zw + (j - jLo)] != 0;
  };
  // Where the selection goes on past the shown part of the image, the target's edge on that side
  // is not drawn as a border.
  const bool moreLeft = X1 < source.Left;
  const bool moreAbove = Y1 < source.Top;
  const bool moreRight = X2 >= source.Left + sw && source.Left + sw < imageWidth;
  const bool moreBelow = Y2 >= source.Top + sh && source.Top + sh < imageHeight;
  for (int i = i0; i <= i1; ++i) {
    for (int j = j0; j <= j1; ++j) {
      if (!selected(j, i)) continue;
      bool border = (j == 0 && !moreLeft) || (i == 0 && !moreAbove) ||
                    (j == tw - 1 && !moreRight) || (i == th - 1 && !moreBelow);
      // Otherwise a selected pixel is a border if any of its eight neighbours inside the target is
      // unselected.
      for (int ny = i - 1; ny <= i + 1 && !border; ++ny) {
        for (int nx = j - 1; nx <= j + 1; ++nx) {
          if (nx < 0 || ny < 0 || nx >= tw || ny >= th || (nx == j && ny == i)) continue;
          if (!selected(nx, ny)) {
            border = true;
            break;
          }
        }
      }
      if (!border) continue;
      const int x = target.Left + j, y = target.Top + i;
      // The two colours alternate in diagonal bands four pixels wide; changing phase between calls
      // shifts the bands.
      canvas.SetPixel(x, y, ((x + y + phase) & 4) == 0 ? color2 : color1);
    }
  }
}

void TImSelectionPolygon::Clear() {
  Points.clear();
  x1 = y1 = x2 = y2 = 0;
}

void TImSelectionPolygon::AddPoint(int x, int y) {
  // Capacity grows in steps of 64 points rather than by the vector's own growth.
  if (Points.size() == Points.capacity()) Points.reserve(Points.size() + 64);
  Points.push_back({x, y});
  UpdateBox();
}

void TImSelectionPolygon::AddSeparator() {
  if (Points.size() == Points.capacity()) Points.reserve(Points.size() + 64);
  Points.push_back(kPolygonSeparator);
}

// True for four points whose edges alternate horizontal and vertical, starting with either
// direction.
bool TImSelectionPolygon::IsRectangle() const {
  if (Points.size() != 4) return false;
  const TImPoint* p = Points.data();
  return (p[0].y == p[1].y && p[1].x == p[2].x && p[2].y == p[3].y && p[3].x == p[0].x) ||
         (p[0].x == p[1].x && p[1].y == p[2].y && p[2].x == p[3].x && p[3].y == p[0].y);
}

void TImSelectionPolygon::UpdateBox() {
  bool first = true;
  int n = 0;
  for (const TImPoint& p : Points) {
    if (p == kPolygonSeparator) continue;
    ++n;
    if (first) {
      x1 = x2 = p.x;
      y1 = y2 = p.y;
      first = false;
    } else {
      x1 = std::min(x1, p.x);
      y1 = std::min(y1, p.y);
      x2 = std::max(x2, p.x);
      y2 = std::max(y2, p.y);
    }
  }
  // Fewer than two real points gives an all-zero box.
  if (n < 2) x1 = y1 = x2 = y2 = 0;
}
