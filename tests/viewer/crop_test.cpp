/*
 * Tests CropToSelection of TImageBoxProc on a TTestView filled with a coordinate pattern. They
 * check the image size and pixels after a crop, the undo copy it keeps, how often OnImageChange
 * fires, and the alpha left by a selection that is not one rectangle. The last tests run the
 * component without a viewer, and after its viewer has been destroyed.
 */
#include <gtest/gtest.h>

#include "support/viewer_support.h"
#include "viewer/imageboxproc.h"

namespace {

struct CropFixture : ::testing::Test {
  TTestView view{300, 400};
  int imageChanges = 0;
  void SetUp() override {
    // Selections are in bitmap pixels, so SelectRect takes image columns and rows.
    view.SelectionBase = imsbBitmap;
    // Green is what fills the parts of the crop that no selected rectangle covers.
    view.SetBackground(0x00FF00);
    view.OnImageChange = [this](TImageBoxView*) { ++imageChanges; };
  }
  TImBitmap& Image() { return *view.ImBitmap(); }
};

TEST_F(CropFixture, WithoutSelectionKeepsImageButMakesUndoCopy) {
  LoadPattern(view, 1000, 500);
  view.ImageProc()->CropToSelection();
  EXPECT_EQ(Image().Width(), 1000);
  EXPECT_EQ(Image().Height(), 500);
  EXPECT_EQ(BitmapRGB(Image(), 999, 499), PatternAt(999, 499));
  // A crop that changes nothing still raises one image change.
  EXPECT_EQ(imageChanges, 1);
  ASSERT_EQ(view.ImageProc()->UndoCount(), 1);
  EXPECT_EQ(view.ImageProc()->UndoCaption(0), "CropSel");
  EXPECT_EQ(view.ImageProc()->UndoImage(0)->Width(), 1000);
  // The limit of one keeps a single copy.
  view.ImageProc()->CropToSelection();
  EXPECT_EQ(view.ImageProc()->UndoCount(), 1);
}

TEST_F(CropFixture, OnePixelImageMakesNoUndoCopy) {
  view.ClearImage();
  view.ImageProc()->CropToSelection();
  // The handler was set before ClearImage, yet only one change is counted, so ClearImage raises
  // none and the crop raises one.
  EXPECT_EQ(view.ImageProc()->UndoCount(), 0);
  EXPECT_EQ(imageChanges, 1);
}

TEST_F(CropFixture, RectangleCropsAndDropsSelectionAndAlpha) {
  LoadPattern(view, 1000, 500);
  // Columns 10 to 110 and rows 20 to 70 give 100 by 50 pixels, so the right and bottom edges are
  // exclusive and (109,69) is the last pixel kept.
  view.SelectRect(10, 20, 110, 70, imsmReplace);
  view.ImageProc()->CropToSelection();
  ASSERT_EQ(Image().Width(), 100);
  ASSERT_EQ(Image().Height(), 50);
  EXPECT_EQ(BitmapRGB(Image(), 0, 0), PatternAt(10, 20));
  EXPECT_EQ(BitmapRGB(Image(), 99, 49), PatternAt(109, 69));
  EXPECT_FALSE(view.HasSelection());
  EXPECT_FALSE(Image().HasAlphaBuffer());
  // The undo copy is the whole image as it was before the crop.
  ASSERT_EQ(view.ImageProc()->UndoCount(), 1);
  EXPECT_EQ(view.ImageProc()->UndoCaption(0), "CropSel");
  TImBitmap& before = *view.ImageProc()->UndoImage(0);
  ASSERT_NE(&before, &Image());
  ASSERT_EQ(before.Width(), 1000);
  ASSERT_EQ(before.Height(), 500);
  for (auto [x, y] : {std::pair{0, 0}, std::pair{10, 20}, std::pair{500, 250}, std::pair{999, 499}})
    EXPECT_EQ(BitmapRGB(before, x, y), PatternAt(x, y)) << x << "," << y;
  // A second crop with no selection left changes nothing.
  view.ImageProc()->CropToSelection();
  EXPECT_EQ(Image().Width(), 100);
  EXPECT_EQ(BitmapRGB(Image(), 0, 0), PatternAt(10, 20));
}

TEST_F(CropFixture, WholeImageSelectionStays) {
  LoadPattern(view, 120, 80);
  view.SelectRect(0, 0, 120, 80, imsmReplace);
  view.ImageProc()->CropToSelection();
  EXPECT_EQ(Image().Width(), 120);
  EXPECT_EQ(BitmapRGB(Image(), 119, 79), PatternAt(119, 79));
  EXPECT_TRUE(view.HasSelection());
  // SelectionRight is inclusive, so a selection made up to 120 ends at column 119.
  EXPECT_EQ(view.SelectionRight(), 119);
}

TEST_F(CropFixture, UnionOfRectanglesKeepsTransparentBackgroundOutside) {
  LoadPattern(view, 200, 100);
  view.SelectRect(0, 0, 10, 10, imsmReplace);
  view.SelectRect(20, 20, 30, 30, imsmAdd);
  view.ImageProc()->CropToSelection();
  // The crop takes the bounding box of both rectangles, 0 to 30 each way.
  ASSERT_EQ(Image().Width(), 30);
  ASSERT_EQ(Image().Height(), 30);
  ASSERT_TRUE(Image().HasAlphaBuffer());
  EXPECT_EQ(BitmapRGB(Image(), 5, 5), PatternAt(5, 5));
  EXPECT_EQ(BitmapRGB(Image(), 25, 25), PatternAt(25, 25));
  // The gap between the rectangles gets the background colour with alpha 0.
  EXPECT_EQ(BitmapRGB(Image(), 15, 15), ColorToRGB(0x00FF00));
  EXPECT_EQ(Image().AlphaAt(5, 5), 255);
  EXPECT_EQ(Image().AlphaAt(15, 15), 0);
  EXPECT_EQ(Image().AlphaAt(29, 0), 0);
}

TEST(CropMask, GradedMaskBlendsAndCapsAlpha) {
  TImBitmap source, dest;
  source.AllocateBuffer(2, 1, imRGB24);
  uint8_t* p = source.RowData(0);
  for (int i = 0; i < 6; ++i) p[i] = 200;
  TImMask mask;
  mask.Allocate(2, 1, 8);
  mask.SetPixel(0, 0, 128);
  mask.SetPixel(1, 0, 255);
  dest.AllocateBuffer(2, 1, imRGB24);
  dest.FillWith(0);
  mask.CopyThrough(source, dest);
  EXPECT_EQ(dest.RowData(0)[0], 100);  // 0 + 200 * 128 / 256
  // A full mask value still scales by 255/256, so 200 becomes 199.
  EXPECT_EQ(dest.RowData(0)[3], 199);
  EXPECT_EQ(dest.AlphaAt(0, 0), 128);
  EXPECT_EQ(dest.AlphaAt(1, 0), 255);
}

// Without a viewer there is no selection, so the 4 by 4 image stays whole but one undo copy is
// made.
TEST(CropDetached, ComponentWithoutViewerLeavesItsImage) {
  TImageBoxProc proc;
  FillPattern(*proc.Image(), 4, 4);
  proc.CropToSelection();
  EXPECT_EQ(proc.Image()->Width(), 4);
  EXPECT_EQ(proc.UndoCount(), 1);
}

TEST(CropDetached, ComponentForgetsAViewerThatGoesAway) {
  TImageBoxProc proc;
  {
    TTestView view(100, 100);
    LoadPattern(view, 20, 10);
    proc.SetAttachedImageBox(&view);
    EXPECT_EQ(proc.Image(), view.ImBitmap());
  }
  // Destroying the viewer clears the component's pointer to it.
  EXPECT_EQ(proc.AttachedImageBox(), nullptr);
  ASSERT_NE(proc.Image(), nullptr);
  proc.CropToSelection();  // works on an image of its own now
  EXPECT_EQ(proc.UndoCount(), 0);
}

}  // namespace
