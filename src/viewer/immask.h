#pragma once

#include <cstdint>
#include <vector>

#include "image/imbitmap.h"
#include "viewer/imcanvas.h"

// A point of the selection outline, in image pixels.
struct TImPoint {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const TImPoint&) const = default;
};

// Marks the end of one sub-polygon; it never counts for bounding boxes.
inline constexpr TImPoint kPolygonSeparator{0xFFFFF, 0xFFFFF};

// The selection as pixels: 1 bit (selected or not) or 8 bits (selection strength) per image
// pixel, rows stored bottom-up like the bitmaps the outline is drawn from.
class TImMask {
 public:
  static constexpr int32_t kEmptyBox = 2147483647;

  int Width() const { return width_; }
  int Height() const { return height_; }
  int BitsPerPixel() const { return bitsPerPixel_; }
  int RowLength() const { return rowLength_; }
  // Bounding box of the selected pixels, all four edges inclusive.
  int X1 = kEmptyBox;
  int Y1 = kEmptyBox;
  int X2 = 0;
  int Y2 = 0;

  void Allocate(int width, int height, int bitsPerPixel);
  void Free();
  bool IsEmpty() const { return X1 == kEmptyBox; }
  void ResetBox();

  int GetPixel(int x, int y) const;
  bool IsPointInside(int x, int y) const { return GetPixel(x, y) != 0; }
  void SetPixel(int x, int y, int value);
  void Fill(uint8_t value);
  void Clear();
  int DrawHorizontalLine(int value, int x1, int y, int x2);
  // Fills every sub-polygon of `points` (split at separators).
  void FillPolygons(int value, const TImPoint* points, int count);
  // Moves the selected bits; dx, dy come back as the distance actually applied.
  void Translate(int& dx, int& dy, bool cutBorders);

  // Address of image row y (0 = top).
  uint8_t* ScanLine(int y) {
    return bits_.data() + static_cast<size_t>(height_ - 1 - y) * rowLength_;
  }
  const uint8_t* ScanLine(int y) const {
    return bits_.data() + static_cast<size_t>(height_ - 1 - y) * rowLength_;
  }

  // Crop support: copies the box X1..X2, Y1..Y2 of `source` through the mask into `dest`
  // (which has the box's size and is already filled with the background), then gives `dest`
  // an alpha plane that is transparent outside the selection.
  void CopyThrough(TImBitmap& source, TImBitmap& dest) const;

  // The marching ants: draws the border pixels of the visible part of the selection onto the
  // window. `source` is the part of the image being shown (x, y, width, height),
  // `target` the client rectangle it is drawn into, `imageWidth`/`imageHeight` the image size.
  void DrawOutline(TImCanvas& canvas, const TImRect& source, const TImRect& target, int imageWidth,
                   int imageHeight, int phase, TColor color1, TColor color2);

 private:
  void FillOnePolygon(int value, const TImPoint* points, int count);

  int width_ = 0;
  int height_ = 0;
  int bitsPerPixel_ = 1;
  int rowLength_ = 0;
  std::vector<uint8_t> bits_;
  // Zoomed copy of the visible part, kept between drawings; re-allocated with the target size.
  std::vector<uint8_t> zoomed_;
  int zoomedWidth_ = 0;
  int zoomedHeight_ = 0;
};

// The selection as an outline: what the user drags and what is drawn during interaction.
class TImSelectionPolygon {
 public:
  std::vector<TImPoint> Points;  // grows in steps of 64
  TColor Color1 = clBlack;
  TColor Color2 = clWhite;
  bool Animated = false;
  int Phase = 0;  // 0..9
  // Bounding box with exclusive right and bottom.
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  bool Visible = false;
  bool Sizeable = false;

  int Count() const { return static_cast<int>(Points.size()); }
  void Clear();
  void AddPoint(int x, int y);
  void AddSeparator();
  bool LastIsSeparator() const { return !Points.empty() && Points.back() == kPolygonSeparator; }
  // Exactly four points forming an axis-aligned rectangle.
  bool IsRectangle() const;
  // Recomputes the bounding box from the points.
  void UpdateBox();
};
