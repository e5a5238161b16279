/*
 * Tests ResampleFastLinear directly and the viewer's painting through TTestView. Two helpers build
 * and read gray strips one pixel thick, so each worked example runs once across and once down.
 * ExpectTruncatedMeans checks every output channel of a pseudo-random source against an integer
 * mean over each span. The viewer tests load the test pattern, set zoom, scroll, filter or
 * background, call Paint, and compare canvas pixels with PatternAt or with a bitmap resampled
 * directly. The delayed-filter tests drive TimerTick by hand and check when nearest rendering
 * gives way to the filtered picture.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "support/viewer_support.h"
#include "viewer/imrender.h"

namespace {

// A one-row (or one-column) gray image with the given levels.
void GrayStrip(TImBitmap& image, const std::vector<uint8_t>& levels, bool vertical) {
  // The strip is n x 1 or 1 x n in RGB24, so horizontal pixel i sits at byte offset i * 3 of row 0
  // and vertical pixel i is the first pixel of row i.
  const int n = static_cast<int>(levels.size());
  image.AllocateBuffer(vertical ? 1 : n, vertical ? n : 1, imRGB24);
  for (int i = 0; i < n; ++i) {
    uint8_t* p = vertical ? image.RowData(i) : image.RowData(0) + i * 3;
    p[0] = p[1] = p[2] = levels[i];
  }
}

std::vector<uint8_t> ReadStrip(TImBitmap& image, bool vertical) {
  std::vector<uint8_t> out;
  const int n = vertical ? image.Height() : image.Width();
  for (int i = 0; i < n; ++i) {
    const uint8_t* p = vertical ? image.RowData(i) : image.RowData(0) + i * 3;
    // The result must stay gray. A failure is recorded but reading goes on, and the red channel
    // stands for the level.
    EXPECT_TRUE(p[0] == p[1] && p[1] == p[2]);
    out.push_back(p[0]);
  }
  return out;
}

// Every channel of every target pixel of a w x h source reduced to tw x th, against the
// formula.
void ExpectTruncatedMeans(int w, int h, int tw, int th) {
  TImBitmap source, result;
  source.AllocateBuffer(w, h, imRGB24);
  // A fixed seed with a linear congruential step makes the source the same on every run. The cast
  // keeps the low 8 of the 9 bits left after the shift.
  uint32_t seed = 12345;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w * 3; ++x) {
      seed = seed * 1103515245u + 12345u;
      source.RowData(y)[x] = static_cast<uint8_t>(seed >> 23);
    }
  ResampleFastLinear(source, TImRect{0, 0, w, h}, tw, th, result);
  const double fx = static_cast<double>(tw) / w, fy = static_cast<double>(th) / h;
  for (int j = 0; j < th; ++j) {
    // Target row j spans source rows floor(j / fy) to floor(min(j + 1, th - 1) / fy). For h = 61
    // and th = 3, row 0 spans 0..20, row 1 spans 20..40, and the last row clamps back to row 40
    // alone.
    const int r0 = static_cast<int>(j / fy), r1 = static_cast<int>(std::min(j + 1, th - 1) / fy);
    for (int i = 0; i < tw; ++i) {
      const int c0 = static_cast<int>(i / fx);
      // The 1e-10 lifts a quotient that is mathematically whole, such as 19 / (38 / 1280.0) = 640,
      // above any rounding just below it, so truncation gives 640 and not 639.
      const int c1 = static_cast<int>(std::min(i + 1, tw - 1) / fx + 1e-10);
      for (int ch = 0; ch < 3; ++ch) {
        int rowMeans = 0;
        // The expected value is truncated twice: each row's sum is divided by the span width with
        // integer division, then the sum of those row means is divided by the row count.
        for (int y = r0; y <= r1; ++y) {
          int sum = 0;
          for (int x = c0; x <= c1; ++x) sum += source.RowData(y)[x * 3 + ch];
          rowMeans += sum / (c1 - c0 + 1);
        }
        EXPECT_EQ(result.RowData(j)[i * 3 + ch], rowMeans / (r1 - r0 + 1)) << i << "," << j;
      }
    }
  }
}

TEST(FastLinear, WorkedExamplesOnBothAxes) {
  struct TCase {
    std::vector<uint8_t> source;
    int target;
    std::vector<uint8_t> expected;
  };
  // The reduction case follows the span formula with fx = 0.5: pixel 0 takes columns 0..2, the
  // mean of 0, 100 and 200 being 100; pixel 1 clamps to column 2 alone, giving 200. In the
  // enlargements the last target pixel repeats the last source level.
  const TCase cases[] = {
      {{0, 255}, 4, {0, 127, 255, 255}},
      {{255, 0}, 4, {255, 127, 0, 0}},  // 255 + floor(-127.5)
      {{0, 100, 200, 255}, 2, {100, 200}},
  };
  // The same cases and expectations serve both axes, so neither pass may treat rows and columns
  // differently.
  for (bool vertical : {false, true}) {
    for (const TCase& c : cases) {
      TImBitmap source, result;
      GrayStrip(source, c.source, vertical);
      const int n = static_cast<int>(c.source.size());
      // The source rectangle covers the whole strip, and the thin axis keeps its size of 1.
      ResampleFastLinear(source, TImRect{0, 0, vertical ? 1 : n, vertical ? n : 1},
                         vertical ? 1 : c.target, vertical ? c.target : 1, result);
      EXPECT_EQ(ReadStrip(result, vertical), c.expected) << (vertical ? "vertical" : "horizontal");
    }
  }
}

TEST(FastLinear, StrongReductionIsTheTruncatedMeanOfEachSpan) {
  // Long spans, as when a page capture is fitted into the view: every channel of every target
  // pixel against the formula, columns first, then rows. The larger source (9 MB) is read in
  // two row bands at once; the band edge must not show.
  struct TCase {
    int w, h, tw, th;
  };
  // SCOPED_TRACE with the height tells the two sources apart in a failure message.
  for (TCase c : {TCase{1003, 61, 7, 3}, TCase{1280, 2400, 38, 71}}) {
    SCOPED_TRACE(c.h);
    ExpectTruncatedMeans(c.w, c.h, c.tw, c.th);
  }
}

// With one source row, both target rows must equal the averaged row. The last column has no right
// neighbour and keeps 200 as it is.
TEST(FastLinear, AxisOfFactorOneNextToAScaledOneIsAveraged) {
  // Width kept, height doubled: the horizontal pass is a reduction over columns i..i + 1.
  TImBitmap source, result;
  GrayStrip(source, {0, 100, 200}, false);
  ResampleFastLinear(source, TImRect{0, 0, 3, 1}, 3, 2, result);
  ASSERT_EQ(result.Height(), 2);
  for (int y = 0; y < 2; ++y) {
    const uint8_t* p = result.RowData(y);
    EXPECT_EQ(std::vector<int>({p[0], p[3], p[6]}), std::vector<int>({50, 150, 200})) << y;
  }
  // Both factors 1: a plain copy.
  ResampleFastLinear(source, TImRect{0, 0, 3, 1}, 3, 1, result);
  EXPECT_EQ(ReadStrip(result, false), std::vector<uint8_t>({0, 100, 200}));
}

// After scrolling to (33, 71) at 100 %, canvas pixel (x, y) must be image pixel (x + 33, y + 71)
// under either filter. The samples include the first and last columns of the 251-pixel canvas.
TEST(ViewerRendering, HundredPercentShowsImagePixelsWhateverTheFilter) {
  for (TResampleFilter filter : {rfNone, rfFastLinear}) {
    TTestView view(272, 340);
    view.SetZoomFilter(filter);
    LoadPattern(view, 600, 700);
    view.SetScrollForTest(33, 71);
    view.Paint();
    TImCanvas& c = view.Canvas();
    ASSERT_EQ(c.Width(), 251);
    for (int y : {0, 1, 150, 318})
      for (int x : {0, 1, 100, 250}) EXPECT_EQ(CanvasRGB(c, x, y), PatternAt(x + 33, y + 71));
  }
}

// At 200 % each image pixel (k, m) must fill the whole 2 x 2 block starting at canvas (98 + 2k, 98
// + 2m).
TEST(ViewerRendering, NearestPixelEnlargesIntoBlocks) {
  TTestView view(400, 400);
  LoadPattern(view, 100, 100);
  view.SetZoom(200);
  view.Paint();
  TImCanvas& c = view.Canvas();
  for (int k : {0, 1, 50, 99})
    for (int m : {0, 7, 99})
      for (int i : {0, 1})
        for (int j : {0, 1})
          EXPECT_EQ(CanvasRGB(c, 98 + 2 * k + i, 98 + 2 * m + j), PatternAt(k, m));
}

// The 20 x 20 image covers canvas 38..57. The samples one pixel beyond each edge, and the two far
// corners, must show the background colour.
TEST(ViewerRendering, CentredImageHasBackgroundOnAllSides) {
  TTestView view(100, 100);
  view.SetBackground(0x00FF00);
  LoadPattern(view, 20, 20);
  view.Paint();
  TImCanvas& c = view.Canvas();
  EXPECT_EQ(CanvasRGB(c, 38, 38), PatternAt(0, 0));
  EXPECT_EQ(CanvasRGB(c, 57, 57), PatternAt(19, 19));
  for (auto [x, y] : {std::pair{37, 48}, {58, 48}, {48, 37}, {48, 58}, {0, 0}, {95, 95}})
    EXPECT_EQ(c.Pixel(x, y), 0x00FF00) << x << "," << y;
}

// Every third pixel must match ResampleFastLinear of the same source rectangle and target size
// exactly. That gives 67 x 67 = 4489 samples, of which fewer than 100 may coincide with plain
// pixel skipping.
TEST(ViewerRendering, ReducedViewGoesThroughTheFilter) {
  TTestView view(400, 400);
  view.SetZoomFilter(rfFastLinear);
  LoadPattern(view, 400, 400);
  view.SetZoom(50);
  view.Paint();
  TImBitmap expected;
  ResampleFastLinear(*view.ImBitmap(), view.SourceRect(), view.TargetWidth(), view.TargetHeight(),
                     expected);
  ASSERT_EQ(expected.Width(), 200);
  int nearestMatches = 0;
  for (int y = 0; y < 200; y += 3)
    for (int x = 0; x < 200; x += 3) {
      const TImRGB shown = CanvasRGB(view.Canvas(), 98 + x, 98 + y);
      ASSERT_EQ(shown, BitmapRGB(expected, x, y)) << x << "," << y;
      nearestMatches += shown == PatternAt(2 * x, 2 * y);
    }
  EXPECT_LT(nearestMatches, 100);  // the filtered picture is not the nearest-pixel one
}

// Two zoom changes in a row arm a countdown of 4 and start the timer. Three ticks still leave
// nearest rendering in place; the fourth brings the count to 0, switches to the filter and stops
// the timer.
TEST(ViewerRendering, DelayedFilterFollowsOnTheFourthTick) {
  TTestView view(400, 400);
  view.SetZoomFilter(rfFastLinear);
  view.SetDelayZoomFilter(true);
  LoadPattern(view, 100, 100);
  view.SetZoom(150);
  view.SetZoom(200);
  EXPECT_EQ(view.DelayCountdown(), 4);
  EXPECT_TRUE(view.timerOn);
  // Odd columns of an enlarged pixel show the pixel itself while nearest rendering is in force.
  auto nearest = [&] {
    return CanvasRGB(view.Canvas(), 98 + 2 * 10 + 1, 98 + 2 * 10 + 1) == PatternAt(10, 10);
  };
  view.Paint();
  EXPECT_TRUE(nearest());
  for (int tick = 0; tick < 3; ++tick) {
    view.TimerTick();
    view.Paint();
    EXPECT_TRUE(nearest()) << tick;
  }
  view.TimerTick();
  EXPECT_EQ(view.DelayCountdown(), 0);
  view.Paint();
  EXPECT_FALSE(nearest());
  EXPECT_FALSE(view.timerOn);
}

// The zoom step from 100 % shows the filtered picture at once. Only the later scroll re-arms the
// countdown.
TEST(ViewerRendering, DelayedFilterAfterAScrollAtTwoHundredPercent) {
  TTestView view(400, 400);
  view.SetZoomFilter(rfFastLinear);
  view.SetDelayZoomFilter(true);
  LoadPattern(view, 400, 400);
  view.SetZoom(200);  // from 100 %: no delay, the filtered picture at once
  ASSERT_EQ(view.DelayCountdown(), 0);
  for (int tick = 0; tick < 3; ++tick) view.TimerTick();
  view.ScrollTo(100, 60);
  ASSERT_EQ(view.DelayCountdown(), 4);
  // Image pixel (50 + k, 30 + m) covers client pixels 2k..2k + 1, 2m..2m + 1.
  auto nearest = [&] {
    int same = 0;
    for (int k = 1; k < 60; k += 7) {
      const TImRGB shown = CanvasRGB(view.Canvas(), 2 * k + 1, 2 * k + 1);
      same += shown == PatternAt(50 + k, 30 + k);
    }
    return same == 9;
  };
  // No Paint is called before this check, so the scroll itself must leave the nearest picture on
  // the canvas for all nine samples, k = 1, 8, ..., 57.
  EXPECT_TRUE(nearest());
  for (int tick = 0; tick < 3; ++tick) {
    view.TimerTick();
    view.Paint();
    EXPECT_TRUE(nearest()) << tick;
  }
  view.TimerTick();
  view.Paint();
  EXPECT_FALSE(nearest());
}

// The chessboard alternates the light colour and the background every 16 pixels on both axes. The
// gradient runs from the background at the top row to red at row 95.
TEST(ViewerRendering, BackgroundStyles) {
  TTestView view(100, 100);
  view.SetBackground(0x102030);
  view.ClearImage();  // a 1 x 1 image shows only the background
  view.SetBackgroundStyle(imbsChessboard);
  view.Paint();
  EXPECT_EQ(view.Canvas().Pixel(0, 0), 0xEFDFCF);
  EXPECT_EQ(view.Canvas().Pixel(16, 0), 0x102030);
  EXPECT_EQ(view.Canvas().Pixel(16, 16), 0xEFDFCF);
  view.SetBackgroundStyle(imbsGradient);
  view.Paint();
  EXPECT_EQ(view.Canvas().Pixel(5, 0), 0x102030);
  EXPECT_EQ(view.Canvas().Pixel(5, 95), 0xFF0000);
}

}  // namespace
