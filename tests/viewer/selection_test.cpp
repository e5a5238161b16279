/*
 * Tests TImMask's storage and geometry, and the selection that TImageBoxView builds on it. The
 * mask tests cover row length, bottom-up rows, bit order, clipping, half-open polygon filling and
 * translation. The view tests call SelectRect in its replace and add modes, ClearSelection, reload
 * the image and check the marching-ants overlay. BoxOf reads the inclusive selection box, and
 * kNoBox is what it reads when nothing is selected.
 */
#include <gtest/gtest.h>

#include <array>

#include "support/viewer_support.h"

namespace {

using Box = std::array<int, 4>;

Box BoxOf(const TImageBoxView& v) {
  return {v.SelectionLeft(), v.SelectionTop(), v.SelectionRight(), v.SelectionBottom()};
}

// With no selection, left and top read as the largest int and right and bottom read as 0.
constexpr Box kNoBox{2147483647, 2147483647, 0, 0};

// The row lengths tested are 4 bytes for 5 one-bit pixels, 8 for 33 one-bit pixels (5 bytes
// needed) and 8 for 5 eight-bit pixels.
TEST(ImMask, GeometryAndBottomUpRows) {
  TImMask m;
  m.Allocate(5, 3, 1);
  EXPECT_EQ(m.RowLength(), 4);
  m.Allocate(33, 3, 1);
  EXPECT_EQ(m.RowLength(), 8);
  m.Allocate(5, 3, 8);
  EXPECT_EQ(m.RowLength(), 8);
  // Row 0 lies two row lengths above row 2 in memory, so rows are stored bottom-up.
  EXPECT_EQ(m.ScanLine(0) - m.ScanLine(2), 2 * 8);  // image row 0 is stored last
  m.SetPixel(4, 1, 128);
  EXPECT_EQ(m.GetPixel(4, 1), 128);
  // Setting a pixel widens the bounds X1..Y2 to include it.
  EXPECT_EQ(Box({m.X1, m.Y1, m.X2, m.Y2}), Box({4, 1, 4, 1}));

  m.Allocate(20, 4, 1);
  EXPECT_TRUE(m.IsEmpty());
  m.SetPixel(9, 0, 1);
  // One-bit pixel 9 falls in byte 1 at the second bit from the top, which is 0x40.
  EXPECT_EQ(m.ScanLine(0)[1], 0x40);  // leftmost pixel in the most significant bit
  EXPECT_EQ(m.GetPixel(-1, 0), 0);
  EXPECT_EQ(m.GetPixel(20, 0), 0);
  m.SetPixel(25, 9, 1);  // ignored
  // The line from -5 to 100 is clipped to columns 0..19, and the return value counts the 20 pixels
  // drawn. The call at the next check, with its ends reversed (15 to 3), draws nothing.
  EXPECT_EQ(m.DrawHorizontalLine(1, -5, 2, 100), 20);
  EXPECT_TRUE(m.IsPointInside(0, 2) && m.IsPointInside(19, 2));
  EXPECT_EQ(m.DrawHorizontalLine(1, 15, 3, 3), 0);
  m.Clear();
  EXPECT_TRUE(m.IsEmpty());
  EXPECT_FALSE(m.IsPointInside(0, 2));
}

// The separator splits the point list into a triangle and a rectangle, and both are filled into
// one mask.
TEST(ImMask, FillsPolygonsHalfOpen) {
  TImMask m;
  m.Allocate(40, 40, 1);
  const TImPoint shapes[] = {{0, 0},   {10, 0},  {0, 10},  kPolygonSeparator,
                             {20, 20}, {30, 20}, {30, 25}, {20, 25}};
  m.FillPolygons(1, shapes, 8);
  int count = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) count += m.IsPointInside(x, y);
  // Right and bottom edges are excluded: the triangle fills rows of 10 down to 1 pixels (55 in
  // all), and the 10 x 5 rectangle fills 50.
  EXPECT_EQ(count, 55 + 50);  // triangle rows of 10, 9, ... 1, then a 10 x 5 rectangle
  for (int y = 0; y < 10; ++y) {
    EXPECT_TRUE(m.IsPointInside(9 - y, y));
    EXPECT_FALSE(m.IsPointInside(10 - y, y));
  }
  EXPECT_TRUE(m.IsPointInside(29, 24));
  EXPECT_FALSE(m.IsPointInside(30, 24));
  EXPECT_FALSE(m.IsPointInside(29, 25));
  EXPECT_EQ(Box({m.X1, m.Y1, m.X2, m.Y2}), Box({0, 0, 29, 24}));
}

// Without cutting, a shift of 100 is cut down to 5, which moves X2 from 4 to the last column 9 and
// hands the applied amount back in dx. With cutting, the shift is applied in full and columns
// pushed past 9 are lost.
TEST(ImMask, TranslateStopsAtBorderOrCuts) {
  TImMask m;
  m.Allocate(10, 10, 1);
  for (int y = 2; y < 5; ++y) m.DrawHorizontalLine(1, 2, y, 4);
  m.X1 = m.Y1 = 2;
  m.X2 = m.Y2 = 4;
  int dx = 100, dy = 1;
  m.Translate(dx, dy, false);
  EXPECT_EQ(dx, 5);
  EXPECT_EQ(Box({m.X1, m.Y1, m.X2, m.Y2}), Box({7, 3, 9, 5}));
  EXPECT_TRUE(m.IsPointInside(9, 5));
  EXPECT_FALSE(m.IsPointInside(4, 4));
  dx = 2;
  dy = 0;
  m.Translate(dx, dy, true);  // two columns fall off the right edge
  EXPECT_TRUE(m.IsPointInside(9, 3));
  EXPECT_FALSE(m.IsPointInside(8, 3));
}

// Corners are exclusive and may come in either order. The box is clipped to the 272 x 340 image. A
// rectangle lying right of the image collapses onto column 271, while one above and left of it
// selects nothing.
TEST(SelectRect, RectanglesInImageCoordinates) {
  struct TCase {
    Box in;
    bool has;
    Box out;
  };
  const TCase cases[] = {
      {{0, 0, 100, 50}, true, {0, 0, 99, 49}},      {{100, 50, 0, 0}, true, {0, 0, 99, 49}},
      {{0, 0, 1000, 1000}, true, {0, 0, 271, 339}}, {{300, 0, 400, 50}, true, {271, 0, 271, 49}},
      {{-50, -50, -10, -10}, false, kNoBox},
  };
  for (const TCase& c : cases) {
    TTestView view(300, 400);
    LoadPattern(view, 272, 340);
    view.SelectionBase = imsbBitmap;
    view.SelectRect(c.in[0], c.in[1], c.in[2], c.in[3], imsmReplace);
    EXPECT_EQ(view.HasSelection(), c.has) << c.in[0];
    EXPECT_EQ(BoxOf(view), c.out) << c.in[0];
  }
}

TEST(SelectRect, MaskCornersAndGetCurrentRoundTrip) {
  TTestView view(300, 400);
  LoadPattern(view, 272, 340);
  view.SelectionBase = imsbBitmap;
  view.SelectRect(0, 0, 100, 50, imsmReplace);
  TImMask& m = view.SelectionMask();
  EXPECT_TRUE(m.IsPointInside(99, 49));
  EXPECT_FALSE(m.IsPointInside(100, 49));
  EXPECT_FALSE(m.IsPointInside(99, 50));
  // Degenerate rectangles leave the selection alone.
  view.SelectRect(10, 10, 10, 40, imsmReplace);
  EXPECT_EQ(BoxOf(view), Box({0, 0, 99, 49}));
  // Feeding the inclusive box back as exclusive corners shrinks it by one.
  view.SelectRect(view.SelectionLeft(), view.SelectionTop(), view.SelectionRight(),
                  view.SelectionBottom(), imsmReplace);
  EXPECT_EQ(BoxOf(view), Box({0, 0, 98, 48}));
  view.ClearSelection();
  EXPECT_FALSE(view.HasSelection());
  EXPECT_EQ(BoxOf(view), kNoBox);
  EXPECT_TRUE(m.IsEmpty());
  EXPECT_FALSE(m.IsPointInside(0, 0));
}

// At 200 % with no scroll, client corners (0, 0) to (20, 20) become image corners 0..10, which is
// the inclusive box 0..9.
TEST(SelectRect, ClientCoordinatesFollowTheZoom) {
  TTestView view(272, 340);
  LoadPattern(view, 272, 340);
  view.SetCenter(false);
  view.SetZoom(200);
  ASSERT_EQ(view.ScrollX(), 0);
  ASSERT_EQ(view.ScrollY(), 0);
  view.SelectRect(0, 0, 20, 20, imsmReplace);
  EXPECT_EQ(BoxOf(view), Box({0, 0, 9, 9}));
}

TEST(SelectRect, AddModeUnitesRectangles) {
  TTestView view(300, 400);
  LoadPattern(view, 272, 340);
  view.SelectionBase = imsbBitmap;
  view.SelectRect(0, 0, 10, 10, imsmReplace);
  view.SelectRect(20, 20, 30, 30, imsmAdd);
  EXPECT_EQ(BoxOf(view), Box({0, 0, 29, 29}));
  // Two four-corner rectangles plus one separator give the nine points.
  EXPECT_EQ(view.SelectionPolygon().Count(), 9);
  TImMask& m = view.SelectionMask();
  EXPECT_TRUE(m.IsPointInside(9, 9) && m.IsPointInside(20, 20) && m.IsPointInside(29, 29));
  EXPECT_FALSE(m.IsPointInside(15, 15));
  // Adding a rectangle that lies outside the image keeps what was selected.
  view.SelectRect(-50, -50, -10, -10, imsmAdd);
  EXPECT_TRUE(view.HasSelection());
  EXPECT_EQ(BoxOf(view), Box({0, 0, 29, 29}));
}

// Reloading at the same size keeps the selection. A new width clears it and resizes the mask to
// match.
TEST(SelectRect, NewImageSizeRemovesSelectionSameSizeKeepsIt) {
  TTestView view(300, 400);
  LoadPattern(view, 272, 340);
  view.SelectionBase = imsbBitmap;
  view.SelectRect(5, 5, 50, 50, imsmReplace);
  LoadPattern(view, 272, 340);
  EXPECT_TRUE(view.HasSelection());
  EXPECT_EQ(BoxOf(view), Box({5, 5, 49, 49}));
  LoadPattern(view, 200, 340);
  EXPECT_FALSE(view.HasSelection());
  EXPECT_EQ(view.SelectionMask().Width(), 200);
}

TEST(SelectionOverlay, MarchingAntsAndGripsOnTheWindow) {
  TTestView view(400, 400);
  LoadPattern(view, 100, 100);
  // The 100-pixel image is centred at 148, so selection column 10 is canvas column 158 and canvas
  // row 170 is image row 22.
  ASSERT_EQ(view.ImageLeft(), 148);
  view.SelectionBase = imsbBitmap;
  view.SelectRect(10, 10, 60, 60, imsmReplace);
  EXPECT_TRUE(view.timerOn);
  TImCanvas& c = view.Canvas();
  // Left border column, between two grips: (158 + 170 + phase 0) AND 4 = 0 gives white.
  EXPECT_EQ(c.Pixel(158, 170), clWhite);
  EXPECT_EQ(CanvasRGB(c, 150, 170), PatternAt(2, 22));   // outside
  EXPECT_EQ(CanvasRGB(c, 170, 170), PatternAt(22, 22));  // inside
  EXPECT_EQ(c.Pixel(158, 158), clWhite);                 // grip face
  EXPECT_EQ(c.Pixel(153, 153), clBlack);                 // grip frame
  // Four ticks move the dash phase far enough to turn this border pixel black.
  for (int i = 0; i < 4; ++i) view.TimerTick();
  EXPECT_EQ(c.Pixel(158, 170), clBlack);  // the dashes moved on
  // The back buffer never carries the overlay.
  view.Paint();
  EXPECT_EQ(view.BackBuffer().PixelColor(158, 170).Blue, PatternAt(10, 22).b);
}

}  // namespace
