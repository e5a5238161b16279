/*
 * Tests TTestView's layout, coordinate mapping, zoom, image assignment and painting against fixed
 * numbers. A 272 by 340 view has a sunken edge two pixels wide on each side, which leaves a 268 by
 * 336 client. The view adds 17-pixel scroll bars when the image is larger than the client.
 * ClientToBitmap and BitmapToClient must agree with what Paint puts in the back buffer, even at
 * extreme zooms and on empty images.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/viewer_support.h"

namespace {

TEST(ViewerLayout, FitsWideImageIntoControlWithSunkenEdge) {
  TTestView view(272, 340);
  LoadPattern(view, 1000, 500);
  EXPECT_TRUE(view.hBar.shown);  // at 100% the image needs scrolling
  view.ZoomToFit();
  // The width limits the fit: 268 / 1000 gives 26.8 percent, and the height of 500 × 0.268 = 134
  // fits within 336.
  EXPECT_DOUBLE_EQ(view.FitZoom(), 26.8);
  EXPECT_DOUBLE_EQ(view.Zoom(), 26.8);
  EXPECT_EQ(view.ZoomedWidth(), 268);
  EXPECT_EQ(view.ZoomedHeight(), 134);
  EXPECT_EQ(view.ImageLeft(), 0);
  // The image is centred vertically: (336 - 134) / 2 = 101.
  EXPECT_EQ(view.ImageTop(), 101);
  EXPECT_FALSE(view.hBar.shown);
  EXPECT_FALSE(view.vBar.shown);
  EXPECT_EQ(view.ViewWidth(), 268);
  EXPECT_EQ(view.ViewHeight(), 336);
  EXPECT_EQ(view.ClientToBitmapY(101), 0);
  // The lowest column that lands on a zoomed position: 997 * 0.268 = 267.2.
  EXPECT_EQ(view.ClientToBitmapX(267), 997);
}

TEST(ViewerLayout, NoScrollingWhenImageFitsTheControl) {
  // Exactly the client size, and larger than the client but within the outer size.
  for (auto [w, h] : {std::pair{268, 336}, std::pair{270, 338}}) {
    TTestView view(272, 340);
    LoadPattern(view, w, h);
    // Both values start at -1, so the test fails if GetMaxScroll leaves either one unwritten.
    int maxX = -1, maxY = -1;
    view.GetMaxScroll(maxX, maxY);
    EXPECT_EQ(maxX, 0) << w;
    EXPECT_EQ(maxY, 0) << h;
    EXPECT_FALSE(view.hBar.shown);
    EXPECT_FALSE(view.vBar.shown);
  }
}

TEST(ViewerLayout, ScrollBarsShrinkClientAndCarryScaledPositions) {
  TTestView view(272, 340);
  LoadPattern(view, 1000, 500);
  ASSERT_TRUE(view.hBar.shown && view.vBar.shown);
  // Both bars are shown, so each takes 17 pixels from the client: 251 by 319.
  EXPECT_EQ(view.ViewWidth(), 268 - 17);
  EXPECT_EQ(view.ViewHeight(), 336 - 17);
  int maxX, maxY;
  view.GetMaxScroll(maxX, maxY);
  // The largest scroll is the image size less the visible client: 1000 - 251 = 749 and 500 - 319 =
  // 181.
  EXPECT_EQ(maxX, 1000 - 251);
  EXPECT_EQ(maxY, 500 - 319);
  view.SetScrollForTest(100, 50);
  // scale = (client + max) / 65536
  EXPECT_EQ(view.hBar.page, static_cast<int>(251 / (1000 / 65536.0)));
  // The bars count 65536 steps across the whole image, so the page and position are pixel values
  // divided by image width / 65536.
  EXPECT_EQ(view.hBar.position, static_cast<int>(100 / (1000 / 65536.0)));
  EXPECT_EQ(view.vBar.position, static_cast<int>(50 / (500 / 65536.0)));
  // Scrolling beyond the end is clamped by the next layout pass, with an event.
  int changes = 0;
  view.OnViewChange = [&](TImageBoxView*, int what) { changes += what == 0; };
  view.SetScrollForTest(5000, 5000);
  EXPECT_EQ(view.ScrollX(), maxX);
  EXPECT_EQ(view.ScrollY(), maxY);
  // The clamp raises exactly one view change of kind 0.
  EXPECT_EQ(changes, 1);
}

TEST(ViewerMapping, HundredPercentIsATranslation) {
  TTestView view(272, 340);
  LoadPattern(view, 248, 100);
  // A 248-pixel image is centred in the 268-pixel client: (268 - 248) / 2 = 10.
  EXPECT_EQ(view.ImageLeft(), 10);
  EXPECT_EQ(view.ClientToBitmapX(10), 0);
  EXPECT_EQ(view.BitmapToClientX(0), 10);
  // Client pixel 257 is 10 + 247, the last column.
  EXPECT_EQ(view.ClientToBitmapX(257), 247);
  EXPECT_EQ(view.BitmapToClientY(0), view.ImageTop());

  LoadPattern(view, 1000, 500);
  view.SetScrollForTest(100, 50);
  for (int x : {0, 1, 77, 250}) EXPECT_EQ(view.ClientToBitmapX(x), x + 100);
  for (int y : {0, 5, 318}) EXPECT_EQ(view.ClientToBitmapY(y), y + 50);
  for (int c : {100, 101, 300}) EXPECT_EQ(view.BitmapToClientX(c), c - 100);
  // Outside the rendered part the arithmetic takes over with the same result.
  EXPECT_EQ(view.ClientToBitmapX(-5), 95);
  EXPECT_EQ(view.BitmapToClientX(20), -80);
}

TEST(ViewerMapping, EnlargedColumnCoversItsZoomedPixels) {
  TTestView view(400, 400);
  LoadPattern(view, 100, 100);
  view.SetZoom(200);
  // At 200 percent the image is 200 pixels wide, centred as (396 - 200) / 2 = 98.
  ASSERT_EQ(view.ImageLeft(), 98);
  for (int k = 0; k < 100; ++k) {
    EXPECT_EQ(view.ClientToBitmapX(98 + 2 * k), k);
    // Each bitmap column covers two client pixels, and both map back to that column.
    EXPECT_EQ(view.ClientToBitmapX(99 + 2 * k), k);
    EXPECT_EQ(view.BitmapToClientX(k), 98 + 2 * k);
    EXPECT_EQ(view.BitmapToClientY(k), 98 + 2 * k);
  }
}

TEST(ViewerMapping, ReducedPositionMapsToLowestColumn) {
  TTestView view(400, 400);
  LoadPattern(view, 400, 400);
  view.SetZoom(50);
  // 400 pixels at 50 percent are 200, centred at (396 - 200) / 2 = 98.
  ASSERT_EQ(view.ImageLeft(), 98);
  for (int p = 0; p < 200; ++p) {
    EXPECT_EQ(view.ClientToBitmapX(98 + p), 2 * p);
    EXPECT_EQ(view.BitmapToClientX(2 * p), 98 + p);
    // Two columns share each client pixel, and mapping back gives the even one.
    EXPECT_EQ(view.BitmapToClientX(2 * p + 1), 98 + p);
  }
}

TEST(ViewerZoom, SetterKeepsViewCentreWithinOldRange) {
  TTestView view(272, 340);
  LoadPattern(view, 1000, 1000);
  view.SetScrollForTest(300, 300);
  int zoomEvents = 0;
  view.OnViewChange = [&](TImageBoxView*, int what) { zoomEvents += what == 1; };
  view.SetZoom(200);
  EXPECT_DOUBLE_EQ(view.Zoom(), 200);
  // centre 125 + 300 -> column 425 -> 850 - 125; y: 459 * 2 - 159 clamped to the old 681
  EXPECT_EQ(view.ScrollX(), 725);
  EXPECT_EQ(view.ScrollY(), 681);
  EXPECT_EQ(zoomEvents, 1);
  EXPECT_EQ(view.OutlinePause(), 2);
}

TEST(ViewerZoom, IgnoresZoomThatIsNotAPositiveNumber) {
  TTestView view(272, 340);
  LoadPattern(view, 300, 200);
  view.SetZoom(150);
  // Zero, negative, NaN and infinite zooms are each ignored, and the earlier 150 stays.
  for (double bad : {0.0, -5.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    view.SetZoom(bad);
    EXPECT_DOUBLE_EQ(view.Zoom(), 150);
  }
}

TEST(ViewerZoom, AbsurdZoomStaysWithinMemoryAndImage) {
  // A wheel held long enough multiplies the zoom without bound; mapping tables spanning the
  // whole zoomed image would then need gigabytes (or overflow their size).
  TTestView view(272, 340);
  LoadPattern(view, 1000, 500);
  view.SetScrollForTest(400, 200);
  view.SelectionBase = imsbBitmap;
  for (double zoom : {1e6, 1e9, 1e12}) {
    view.SetZoom(zoom);
    // A selection around the shown pixels: its outline and grips lie far outside the window.
    view.SelectRect(0, 0, 1000, 500, imsmReplace);
    ASSERT_TRUE(view.HasSelection());
    ASSERT_DOUBLE_EQ(view.Zoom(), zoom);
    view.Paint();
    for (int y : {0, 150, 318})
      for (int x : {0, 125, 250}) {
        // At each sampled point the mapped column and row must stay inside the image, and the back
        // buffer must show the pattern colour found there.
        const int col = view.ClientToBitmapX(x), row = view.ClientToBitmapY(y);
        ASSERT_TRUE(col >= 0 && col < 1000 && row >= 0 && row < 500) << zoom;
        const TPaletteEntry shown = view.BackBuffer().PixelColor(x, y);
        EXPECT_EQ((TImRGB{shown.Blue, shown.Green, shown.Red}), PatternAt(col, row))
            << zoom << " " << col << "," << row;
      }
  }
}

TEST(ViewerZoom, AutoFitShrinksLargeAndStretchKeepsSmall) {
  TTestView view(272, 340);
  LoadPattern(view, 1000, 500);
  view.SetAutoShrink(true);
  EXPECT_DOUBLE_EQ(view.Zoom(), 26.8);
  LoadPattern(view, 10, 10);
  EXPECT_DOUBLE_EQ(view.Zoom(), 100);  // not larger than the area, stretching not allowed
  view.SetAutoStretch(true);
  // With stretching allowed, the 10-pixel image is fitted to the client width: 268 / 10 gives 2680
  // percent.
  EXPECT_DOUBLE_EQ(view.Zoom(), 2680);
}

TEST(ViewerImage, ClearImageLeavesOnePixelOfBackground) {
  TTestView view(272, 340);
  LoadPattern(view, 50, 40);
  view.SetBackground(0x123456);
  view.ClearImage();
  // ClearImage leaves a single pixel, filled with the background colour.
  EXPECT_EQ(view.ImBitmap()->Width(), 1);
  EXPECT_EQ(view.ImBitmap()->Height(), 1);
  EXPECT_TRUE(view.IsEmpty());
  EXPECT_EQ(BitmapRGB(*view.ImBitmap(), 0, 0), ColorToRGB(0x123456));
  view.Paint();
  // Only the background is shown.
  EXPECT_EQ(view.Canvas().Pixel(134, 168), 0x123456);
  // The corner of the canvas shows the background too.
  EXPECT_EQ(view.Canvas().Pixel(0, 0), 0x123456);
}

TEST(ViewerImage, AssignCopiesPlatformBitmapAndRaisesImageChange) {
  TTestView view(272, 340);
  TPlatformBitmap capture(30, 20, TPlatformPixelFormat::pf24bit);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) {
      const TImRGB c = PatternAt(x, y);
      capture.SetPixelColor(x, y, TPaletteEntry{c.r, c.g, c.b});
    }
  int changes = 0;
  view.OnImageChange = [&](TImageBoxView*) { ++changes; };
  view.ClearImage();
  // ClearImage raises no image change, so the single change counted here comes from Assign.
  view.Assign(&capture);
  EXPECT_EQ(changes, 1);
  ASSERT_EQ(view.ImBitmap()->Width(), 30);
  EXPECT_EQ(view.ImBitmap()->PixelFormat(), imRGB24);
  EXPECT_EQ(BitmapRGB(*view.ImBitmap(), 29, 19), PatternAt(29, 19));
  EXPECT_EQ(BitmapRGB(*view.ImBitmap(), 3, 0), PatternAt(3, 0));
}

TEST(ViewerImage, AssignFromAnotherViewerTakesImageBackgroundAndResolution) {
  TTestView source(100, 100), view(100, 100);
  LoadPattern(source, 30, 20);
  source.SetBackground(0x336699);
  // Assign is expected to copy both resolutions, along with the image and background.
  source.SetDPI(96, 72);
  int changes = 0;
  view.OnImageChange = [&](TImageBoxView*) { ++changes; };
  view.Assign(&source);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(view.ImBitmap()->Width(), 30);
  EXPECT_EQ(BitmapRGB(*view.ImBitmap(), 29, 19), PatternAt(29, 19));
  EXPECT_EQ(view.Background(), 0x336699);
  EXPECT_EQ(view.DpiX(), 96);
  EXPECT_EQ(view.DpiY(), 72);
  // Assigning nothing keeps the size and paints the image in the background colour.
  view.Assign(nullptr);
  EXPECT_EQ(view.ImBitmap()->Width(), 30);
  EXPECT_EQ(BitmapRGB(*view.ImBitmap(), 5, 5), ColorToRGB(0x336699));
}

TEST(ViewerLayout, ScrollBarStyleWithoutABarHidesIt) {
  TTestView view(272, 340);
  LoadPattern(view, 1000, 500);
  ASSERT_TRUE(view.hBar.shown && view.vBar.shown);
  // With only a vertical bar allowed, the horizontal one goes and the client height returns to
  // 336.
  view.SetScrollBars(ssVertical);
  EXPECT_FALSE(view.hBar.shown);
  EXPECT_TRUE(view.vBar.shown);
  EXPECT_EQ(view.ViewHeight(), 336);
  view.SetScrollBars(ssNone);
  EXPECT_FALSE(view.vBar.shown);
  // With no bars at all, the width returns to 268.
  EXPECT_EQ(view.ViewWidth(), 268);
}

TEST(ViewerImage, UpdateLockNeverGoesBelowZeroAndBlocksPainting) {
  TTestView view(100, 100);
  LoadPattern(view, 20, 20);
  // EndUpdate without a matching BeginUpdate must not push the lock below zero.
  view.EndUpdate();
  view.EndUpdate();
  EXPECT_EQ(view.UpdateLock(), 0);
  view.Paint();
  const TColor before = view.Canvas().Pixel(48, 48);
  view.BeginUpdate();
  view.SetBackground(0x0000FF);
  view.Paint();
  // While the lock is held, Paint draws nothing, and the canvas keeps clBtnFace.
  EXPECT_EQ(view.Canvas().Pixel(0, 0), clBtnFace);  // nothing drawn under the lock
  view.EndUpdate();
  view.Paint();
  EXPECT_EQ(view.Canvas().Pixel(0, 0), 0x0000FF);
  // Changing the background leaves the image pixel at (48,48) as it was.
  EXPECT_EQ(view.Canvas().Pixel(48, 48), before);
}

TEST(ViewerImage, WithoutParentComputesFiftyAndPaintsNothing) {
  // The third argument builds the view without a parent: the view size falls back to 50 by 50, and
  // painting leaves the canvas empty.
  TTestView view(272, 340, false);
  LoadPattern(view, 20, 20);
  EXPECT_EQ(view.ViewWidth(), 50);
  EXPECT_EQ(view.ViewHeight(), 50);
  view.Paint();
  EXPECT_EQ(view.Canvas().Width(), 0);
}

TEST(ViewerImage, DegenerateImagesNeverCrash) {
  TTestView view(272, 340);
  // A 0 by 0 buffer: each call that follows only has to finish without crashing.
  view.ImBitmap()->AllocateBuffer(0, 0, imRGB24);
  view.Update();
  view.ZoomToFit();
  view.Paint();
  view.SelectRect(0, 0, 10, 10, imsmReplace);
  // A selection on an empty image is refused.
  EXPECT_FALSE(view.HasSelection());
  view.ClearImage();
  view.SetZoom(1e-3);
  view.Paint();
  view.SetZoom(5000);
  view.Paint();
  // Even at 5000 percent, the image's left edge maps back to column 0.
  EXPECT_EQ(view.ClientToBitmapX(view.ImageLeft()), 0);
}

}  // namespace
