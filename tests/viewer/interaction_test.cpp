// Scrolling, zooming and selecting through the viewer's input handlers, as the window would
// drive them.

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "support/viewer_support.h"

namespace {

using Box = std::array<int, 4>;

constexpr TShiftState kLeft = ShiftBit(ssLeft);
constexpr TShiftState kShift = ShiftBit(ssShift);
constexpr TShiftState kAlt = ShiftBit(ssAlt);
constexpr TShiftState kCtrl = ShiftBit(ssCtrl);

// A 272 x 340 control (268 x 336 inside its sunken edge) with the program's mouse settings.
class TInputView : public TTestView {
 public:
  explicit TInputView(int imageWidth = 1000, int imageHeight = 1000, int controlWidth = 272,
                      int controlHeight = 340)
      : TTestView(controlWidth, controlHeight) {
    LoadPattern(*this, imageWidth, imageHeight);
    SetMouseInteract(MouseInteractBit(miZoom) | MouseInteractBit(miSelect));
  }

  void Click(TMouseButton button, int x, int y, TShiftState shift = 0) {
    MouseDown(button, shift, x, y);
    MouseUp(button, shift, x, y);
  }
  void Drag(int x1, int y1, int x2, int y2, TShiftState shift = 0) {
    MouseDown(mbLeft, shift, x1, y1);
    MouseMove(shift | kLeft, x2, y2);
    MouseUp(mbLeft, shift, x2, y2);
  }
  int CentreX() { return ImageLeft() + VisibleWidth() / 2; }
  int CentreY() { return ImageTop() + VisibleHeight() / 2; }
  Box Selection() const {
    return {SelectionLeft(), SelectionTop(), SelectionRight(), SelectionBottom()};
  }
  Box MaskBox() {
    return {SelectionMask().X1, SelectionMask().Y1, SelectionMask().X2, SelectionMask().Y2};
  }
  bool Selected(int x, int y) { return SelectionMask().IsPointInside(x, y); }
  // Every selected pixel lies inside the image and the box says where they are.
  void ExpectSelectionInsideImage() {
    const TImMask& m = SelectionMask();
    if (!HasSelection()) return;
    EXPECT_GE(m.X1, 0);
    EXPECT_GE(m.Y1, 0);
    EXPECT_LE(m.X2, ImBitmap()->Width() - 1);
    EXPECT_LE(m.Y2, ImBitmap()->Height() - 1);
    EXPECT_EQ(m.Width(), ImBitmap()->Width());
    EXPECT_EQ(m.Height(), ImBitmap()->Height());
  }

  std::vector<int> cursors;
  bool autoScrollTimer = false;
  int focusRequests = 0;

 protected:
  void SetWindowCursor(int cursor) override { cursors.push_back(cursor); }
  void SetAutoScrollTimer(bool active) override { autoScrollTimer = active; }
  void TakeFocus() override { ++focusRequests; }
};

// With a 1000 x 1000 image at 100% both bars show: the client area is 251 x 319.
constexpr int kCW = 268 - 17, kCH = 336 - 17;

// ---------------------------------------------------------------- zoom by click and wheel

TEST(ViewerClickZoom, FollowsTheStepsTable) {
  struct Case {
    double from;
    TMouseButton button;
    double to;
  };
  const Case cases[] = {
      {75, mbLeft, 100},   {100, mbLeft, 200},  {250, mbLeft, 350}, {33, mbLeft, 50},
      {1, mbLeft, 2},      {100, mbRight, 75},  {2, mbRight, 2},    {250, mbRight, 150},
      {150, mbRight, 100}, {200, mbRight, 100}, {30, mbRight, 25},  {100, mbMiddle, 100},
  };
  for (const Case& c : cases) {
    TInputView v;
    v.SetZoom(c.from);
    v.Click(c.button, v.CentreX(), v.CentreY());
    EXPECT_DOUBLE_EQ(v.Zoom(), c.to) << c.from << "% button " << int(c.button);
    EXPECT_FALSE(v.HasSelection());
  }
}

TEST(ViewerClickZoom, KeepsThePointUnderTheCursorAndTheSelection) {
  TInputView v;
  v.SelectionBase = imsbBitmap;
  v.SelectRect(10, 10, 60, 40, imsmReplace);
  v.SetScrollX(100);
  const int before = v.ClientToBitmapX(120), beforeY = v.ClientToBitmapY(80);
  v.Click(mbLeft, 120, 80);
  ASSERT_DOUBLE_EQ(v.Zoom(), 200);
  EXPECT_NEAR(v.ClientToBitmapX(120), before, 1);
  EXPECT_NEAR(v.ClientToBitmapY(80), beforeY, 1);
  // A click on the image zooms and leaves the selection alone.
  EXPECT_EQ(v.Selection(), (Box{10, 10, 59, 39}));
  EXPECT_EQ(v.SelectionBase, imsbBitmap);
}

TEST(ViewerClickZoom, HandlersSeeTheApplicationsSelectionBase) {
  TInputView v;
  v.SelectionBase = imsbBitmap;
  std::vector<TImSelectionBase> inZoomIn, inViewChange;
  v.OnZoomIn = [&](TImageBoxView* sender, double& zoom) {
    inZoomIn.push_back(sender->SelectionBase);
    zoom = 400;
  };
  v.OnViewChange = [&](TImageBoxView* sender, int) {
    inViewChange.push_back(sender->SelectionBase);
  };
  v.Click(mbLeft, 100, 100);
  EXPECT_DOUBLE_EQ(v.Zoom(), 400);
  ASSERT_EQ(inZoomIn.size(), 1u);
  EXPECT_EQ(inZoomIn[0], imsbBitmap);
  // Inside the handler, away from the application's events, positions are client positions.
  ASSERT_FALSE(inViewChange.empty());
  EXPECT_EQ(inViewChange[0], imsbClientArea);
  EXPECT_EQ(v.SelectionBase, imsbBitmap);
  EXPECT_EQ(v.focusRequests, 1);
}

TEST(ViewerClickZoom, IgnoredOnAnEmptyImageAndStopsAtTheLimit) {
  TInputView tiny(1, 1);
  tiny.Click(mbLeft, tiny.CentreX(), tiny.CentreY());
  EXPECT_DOUBLE_EQ(tiny.Zoom(), 100);

  // A tall capture: the mouse stops where the zoomed height would pass 4 million pixels.
  TInputView tall(10, 40000);
  const double limit = 4194304.0 * 100 / 40000;
  EXPECT_DOUBLE_EQ(tall.MaxMouseZoom(), limit);
  tall.SetZoom(limit - 50);
  tall.Click(mbLeft, tall.CentreX(), tall.CentreY());
  EXPECT_DOUBLE_EQ(tall.Zoom(), limit);
  tall.Click(mbLeft, tall.CentreX(), tall.CentreY());
  EXPECT_DOUBLE_EQ(tall.Zoom(), limit);
  // A zoom set by code above the limit is not pulled back by a click in.
  tall.SetZoom(limit + 500);
  tall.Click(mbLeft, tall.CentreX(), tall.CentreY());
  EXPECT_DOUBLE_EQ(tall.Zoom(), limit + 500);
  tall.Click(mbRight, tall.CentreX(), tall.CentreY());
  EXPECT_DOUBLE_EQ(tall.Zoom(), limit + 400);
}

TEST(ViewerWheel, ZoomsAndScrollsByItsParameters) {
  struct Case {
    uint8_t action, kind;
    int step;
    bool reverse;
    double zoom;
    int delta;
    TShiftState shift;
    double zoomAfter;
    int scrollX, scrollY;
  };
  const Case cases[] = {
      {2, 1, 8, false, 100, -120, 0, 108, 0, 0},  // towards the user zooms in
      {2, 1, 8, false, 100, 120, 0, 92, 0, 0},        {2, 1, 8, true, 100, 120, 0, 108, 0, 0},
      {2, 1, 8, false, 10, 120, 0, 9, 0, 0},  // at least one percent
      {2, 0, 10, false, 100, -120, 0, 110, 0, 0},     {2, 0, 10, false, 100, 120, 0, 90, 0, 0},
      {1, 1, 8, false, 100, -120, 0, 100, 0, 26},      // round(319 * 8%)
      {1, 1, 8, false, 100, -120, kCtrl, 100, 20, 0},  // round(251 * 8%)
      {1, 0, 3, false, 200, -120, 0, 200, 0, 6},       // 3 * trunc(2)
      {0, 1, 8, false, 100, -120, 0, 100, 0, 0},
  };
  for (const Case& c : cases) {
    TInputView v;
    v.SetZoom(c.zoom);
    // Start somewhere both axes can move either way from.
    v.MouseWheelParams().WheelAction = c.action;
    v.MouseWheelParams().WheelStepKind = c.kind;
    v.MouseWheelParams().WheelStep = c.step;
    v.MouseWheelParams().WheelReverse = c.reverse;
    const int x0 = v.ScrollX(), y0 = v.ScrollY();
    EXPECT_EQ(v.MouseWheel(c.shift, c.delta, 50, 50), c.action != 0);
    EXPECT_DOUBLE_EQ(v.Zoom(), c.zoomAfter) << int(c.action) << " " << c.delta;
    if (c.action == 1) {
      EXPECT_EQ(v.ScrollX() - x0, c.scrollX);
      EXPECT_EQ(v.ScrollY() - y0, c.scrollY);
    }
  }
}

TEST(ViewerWheel, WideImageScrollsSidewaysAndAutoFitIgnoresIt) {
  TInputView wide(1000, 100);
  wide.MouseWheelParams().WheelAction = 1;
  wide.MouseWheel(0, -120, 50, 50);
  EXPECT_EQ(wide.ScrollX(), 21);  // round(268 * 8%): no vertical bar takes room
  EXPECT_EQ(wide.ScrollY(), 0);

  TInputView fit;
  fit.SetAutoFit(true);
  const double zoom = fit.Zoom();
  EXPECT_FALSE(fit.MouseWheel(0, 120, 50, 50));
  EXPECT_DOUBLE_EQ(fit.Zoom(), zoom);
}

TEST(ViewerWheel, ZoomAtCursorKeepsThePoint) {
  TInputView v;
  v.MouseWheelParams().WheelZoomAtCursor = true;
  v.SetScrollX(200);
  const int before = v.ClientToBitmapX(150);
  v.MouseWheel(0, -120, 150, 100);
  EXPECT_DOUBLE_EQ(v.Zoom(), 108);
  EXPECT_NEAR(v.ClientToBitmapX(150), before, 1);
}

TEST(ViewerClickZoom, ZoomAtCentresThePoint) {
  TInputView v;
  v.ZoomAt(100, 100, true, 200);
  EXPECT_DOUBLE_EQ(v.Zoom(), 200);
  // The view snaps to whole image columns, so the point may sit half a column off.
  EXPECT_NEAR(v.ClientToBitmapX(kCW / 2), 100, 1);
  EXPECT_NEAR(v.ClientToBitmapY(kCH / 2), 100, 1);
  EXPECT_EQ(v.ScrollX(), 75);
  EXPECT_EQ(v.ScrollY(), 200 - kCH / 2);
}

// ---------------------------------------------------------------- scrolling

TEST(ViewerScroll, ScrollToClampsAndReportsOnlyChanges) {
  TInputView v;
  int events = 0;
  v.OnViewChange = [&](TImageBoxView*, int change) {
    EXPECT_EQ(change, 0);
    ++events;
  };
  v.ScrollTo(100000, 100000);
  EXPECT_EQ(v.ScrollX(), 1000 - kCW);
  EXPECT_EQ(v.ScrollY(), 1000 - kCH);
  EXPECT_EQ(events, 1);
  EXPECT_EQ(v.hBar.position, static_cast<int>((1000 - kCW) * 65536.0 / 1000));
  v.ScrollTo(100000, 100000);
  v.ScrollTo(1000 - kCW, 5000);
  EXPECT_EQ(events, 1);
  v.SetScrollY(-40);
  EXPECT_EQ(v.ScrollY(), 0);
  EXPECT_EQ(v.ScrollX(), 1000 - kCW);
  EXPECT_EQ(events, 2);
  EXPECT_EQ(v.vBar.position, 0);
  // The mapping follows at once.
  v.SetScrollX(300);
  EXPECT_EQ(v.ClientToBitmapX(10), 310);
}

TEST(ViewerScroll, ScrollBarMessages) {
  TInputView v;
  v.ScrollBarMessage(false, scLineDown);
  EXPECT_EQ(v.ScrollY(), 1);
  v.ScrollBarMessage(false, scPageDown);
  EXPECT_EQ(v.ScrollY(), 1 + kCH);
  v.ScrollBarMessage(false, scPageUp);
  v.ScrollBarMessage(false, scLineUp);
  EXPECT_EQ(v.ScrollY(), 0);
  v.ScrollBarMessage(true, scPosition, 32768);
  EXPECT_EQ(v.ScrollX(), 500);  // 32768 * 1000 / 65536
  v.HorizScrollBarParams().LiveTracking = false;
  v.ScrollBarMessage(true, scTrack, 0);
  EXPECT_EQ(v.ScrollX(), 500);
  v.ScrollBarMessage(true, scEndScroll, 0);
  EXPECT_EQ(v.ScrollX(), 500);
  v.ScrollBarMessage(true, scBottom);
  EXPECT_EQ(v.ScrollX(), 1000 - kCW);
  v.ScrollBarMessage(true, scTop);
  EXPECT_EQ(v.ScrollX(), 0);
  v.SetZoom(200);
  v.VertScrollBarParams().LineStep = 5;
  v.VertScrollBarParams().PageStep = 7;
  const int y = v.ScrollY();
  v.ScrollBarMessage(false, scLineDown);
  EXPECT_EQ(v.ScrollY(), y + 10);
  v.ScrollBarMessage(false, scPageDown);
  EXPECT_EQ(v.ScrollY(), y + 24);
}

TEST(ViewerScroll, DragScrollsWithMiScroll) {
  TInputView v;
  v.SetMouseInteract(MouseInteractBit(miScroll) | MouseInteractBit(miZoom));
  v.MouseDown(mbLeft, 0, 100, 100);
  EXPECT_EQ(v.ShownCursor(), crImHand);
  v.MouseMove(kLeft, 60, 70);
  EXPECT_EQ(v.ScrollX(), 40);
  EXPECT_EQ(v.ScrollY(), 30);
  v.MouseUp(mbLeft, 0, 50, 50);
  EXPECT_EQ(v.ScrollX(), 50);
  EXPECT_EQ(v.ScrollY(), 50);
  EXPECT_EQ(v.ShownCursor(), crImCross);
  EXPECT_DOUBLE_EQ(v.Zoom(), 100);
}

// ---------------------------------------------------------------- rubber band

TEST(ViewerSelect, DragDrawsARubberBand) {
  TInputView v;
  v.SelectionBase = imsbBitmap;
  int before = 0, changing = 0, changed = 0;
  v.OnBeforeSelectionChange = [&](TImageBoxView*) { ++before; };
  v.OnSelectionChanging = [&](TImageBoxView* s) {
    EXPECT_EQ(s->SelectionBase, imsbBitmap);
    ++changing;
  };
  v.OnSelectionChange = [&](TImageBoxView*) { ++changed; };
  v.MouseDown(mbLeft, 0, 50, 50);
  v.MouseMove(kLeft, 10, 20);
  // While dragging the box comes from the outline; the mask waits for the release.
  EXPECT_EQ(v.Selection(), (Box{10, 20, 49, 49}));
  EXPECT_TRUE(v.SelectionMask().IsEmpty());
  v.MouseUp(mbLeft, 0, 10, 20);
  EXPECT_TRUE(v.HasSelection());
  EXPECT_EQ(v.Selection(), (Box{10, 20, 49, 49}));
  EXPECT_EQ(v.MaskBox(), (Box{10, 20, 49, 49}));
  EXPECT_TRUE(v.Selected(10, 20) && v.Selected(49, 49));
  EXPECT_FALSE(v.Selected(9, 20) || v.Selected(50, 49) || v.Selected(49, 50));
  EXPECT_EQ(before, 1);
  EXPECT_GE(changing, 2);
  EXPECT_EQ(changed, 1);
  EXPECT_DOUBLE_EQ(v.Zoom(), 100);
  EXPECT_EQ(v.SelectionBase, imsbBitmap);

  // Alt keeps it square; a new drag replaces the old selection.
  v.Drag(100, 100, 160, 130, kAlt);
  EXPECT_EQ(v.Selection(), (Box{100, 100, 159, 159}));
  EXPECT_FALSE(v.Selected(20, 30));
}

TEST(ViewerSelect, ShiftAddsARectangle) {
  TInputView v;
  v.Drag(10, 10, 50, 50);
  v.MouseDown(mbLeft, kShift, 100, 100);
  v.MouseMove(kShift | kLeft, 200, 200);
  v.MouseMove(kShift | kLeft, 150, 130);  // the larger band of this drag goes again
  v.MouseUp(mbLeft, kShift, 150, 130);
  EXPECT_TRUE(v.Selected(10, 10) && v.Selected(49, 49));
  EXPECT_TRUE(v.Selected(100, 100) && v.Selected(149, 129));
  EXPECT_FALSE(v.Selected(75, 75) || v.Selected(150, 130) || v.Selected(180, 180));
  EXPECT_EQ(v.MaskBox(), (Box{10, 10, 149, 129}));
  // Without Shift the next drag stands alone.
  v.Drag(200, 10, 220, 40);
  EXPECT_FALSE(v.Selected(10, 10) || v.Selected(100, 100));
  EXPECT_EQ(v.MaskBox(), (Box{200, 10, 219, 39}));
}

TEST(ViewerSelect, ClickBesideACentredImageRemovesTheSelection) {
  TInputView v(100, 80);  // centred: left 84, top 128
  ASSERT_EQ(v.ImageLeft(), 84);
  ASSERT_EQ(v.ImageTop(), 128);
  v.SelectionBase = imsbBitmap;
  v.SelectRect(10, 10, 50, 50, imsmReplace);
  int changed = 0;
  v.OnSelectionChange = [&](TImageBoxView*) { ++changed; };
  v.Click(mbLeft, 20, 20);
  EXPECT_DOUBLE_EQ(v.Zoom(), 100);  // the press was pulled onto the image, the release was not
  EXPECT_FALSE(v.HasSelection());
  EXPECT_TRUE(v.SelectionMask().IsEmpty());
  EXPECT_EQ(changed, 1);
  // On the image itself the same click zooms.
  v.SelectRect(10, 10, 50, 50, imsmReplace);
  v.Click(mbLeft, 84 + 30, 128 + 30);
  EXPECT_DOUBLE_EQ(v.Zoom(), 200);
  EXPECT_TRUE(v.HasSelection());
  EXPECT_EQ(changed, 1);
}

// ---------------------------------------------------------------- grips and moving

TEST(ViewerSelect, CursorsFollowGripsAndShift) {
  TInputView v;
  v.SelectionBase = imsbBitmap;
  v.SelectRect(100, 100, 200, 200, imsmReplace);
  int lastGrip = -1;
  v.OnMouseInResizingGrip = [&](TImageBoxView*, int grip) { lastGrip = grip; };
  struct Case {
    int x, y;
    TShiftState shift;
    int grip, cursor;
  };
  const Case cases[] = {
      {100, 100, 0, 1, crImMoveDiag1},     {203, 97, 0, 2, crImMoveDiag2},
      {205, 205, 0, 3, crImMoveDiag1},     {100, 200, 0, 4, crImMoveDiag2},
      {101, 150, 0, 5, crImMoveX},         {199, 150, 0, 6, crImMoveX},
      {150, 102, 0, 7, crImMoveY},         {150, 200, 0, 8, crImMoveY},
      {150, 150, 0, 0, crImMove},          {300, 300, 0, 0, crImCross},
      {100, 100, kShift, 0, crImCrossAdd}, {150, 150, kShift, 0, crImCrossAdd},
  };
  for (const Case& c : cases) {
    v.MouseMove(c.shift, c.x, c.y);
    EXPECT_EQ(lastGrip, c.grip) << c.x << "," << c.y;
    EXPECT_EQ(v.ShownCursor(), c.cursor) << c.x << "," << c.y;
  }
  v.MouseMove(0, 300, 300);
  v.KeyDown(vkShift, kShift);
  EXPECT_EQ(v.ShownCursor(), crImCrossAdd);
  v.KeyUp(vkShift, 0);
  EXPECT_EQ(v.ShownCursor(), crImCross);
}

TEST(ViewerSelect, GripDragFlipsAcrossTheOppositeEdge) {
  TInputView v;
  v.SelectionBase = imsbBitmap;
  v.SelectRect(50, 50, 150, 150, imsmReplace);
  v.MouseDown(mbLeft, 0, 50, 50);  // top-left grip
  v.MouseMove(kLeft, 200, 100);    // across the right edge: it is the top-right grip now
  EXPECT_EQ(v.Selection(), (Box{150, 100, 199, 149}));
  v.MouseMove(kLeft, 210, 100);
  v.MouseUp(mbLeft, 0, 210, 100);
  EXPECT_EQ(v.Selection(), (Box{150, 100, 210, 149}));
  EXPECT_EQ(v.MaskBox(), (Box{150, 100, 210, 149}));

  // An edge grip moves one side only.
  v.SelectRect(50, 50, 150, 150, imsmReplace);
  v.Drag(149, 100, 180, 120);
  EXPECT_EQ(v.Selection(), (Box{50, 50, 180, 149}));

  // Alt keeps the proportions of the rectangle at the press.
  v.SelectRect(50, 50, 150, 150, imsmReplace);
  v.Drag(150, 150, 200, 160, kAlt);
  EXPECT_EQ(v.Selection(), (Box{50, 50, 200, 200}));

  // Dragged far outside, the rectangle stays on the image.
  v.SelectRect(50, 50, 150, 150, imsmReplace);
  v.MouseDown(mbLeft, 0, 50, 50);
  v.MouseMove(kLeft, -3000, -3000);
  v.MouseUp(mbLeft, 0, -3000, -3000);
  v.ExpectSelectionInsideImage();
  EXPECT_EQ(v.Selection(), (Box{0, 0, 149, 149}));
}

TEST(ViewerSelect, MovingARectangleAndAShape) {
  TInputView v;
  v.SelectionBase = imsbBitmap;
  v.SelectRect(10, 10, 50, 50, imsmReplace);
  v.Drag(20, 20, 30, 25);
  EXPECT_EQ(v.Selection(), (Box{20, 15, 59, 54}));
  EXPECT_EQ(v.MaskBox(), (Box{20, 15, 59, 54}));
  EXPECT_FALSE(v.Selected(19, 15));
  // Stopped at the border without imsoCutBorders.
  v.Drag(35, 35, -100, 35);
  EXPECT_EQ(v.Selection(), (Box{0, 15, 39, 54}));

  // Two rectangles move as pixels, at once.
  v.Drag(240, 240, 180, 180, kShift);
  ASSERT_TRUE(v.Selected(0, 15) && v.Selected(239, 239));
  v.MouseDown(mbLeft, 0, 200, 200);
  v.MouseMove(kLeft, 205, 207);
  EXPECT_TRUE(v.Selected(5, 22) && v.Selected(239 + 5, 239 + 7));
  EXPECT_FALSE(v.Selected(0, 15));
  v.MouseUp(mbLeft, 0, 205, 207);
  EXPECT_EQ(v.MaskBox(), (Box{5, 22, 244, 246}));
}

TEST(ViewerSelect, CutBordersFixedBoxAndPointerInSelection) {
  TInputView v;
  v.SelectionBase = imsbBitmap;
  v.SelectRect(10, 10, 50, 50, imsmReplace);
  int inSel = 0;
  v.OnMouseInSel = [&](TImageBoxView*) { ++inSel; };
  v.MouseMove(0, 30, 30);
  v.MouseMove(0, 80, 80);
  EXPECT_EQ(inSel, 1);
  // With imsoCutBorders a selection pushed over the border loses what went over.
  v.SetSelectionOptions(v.SelectionOptions() | SelectionOptionBit(imsoCutBorders));
  v.Drag(20, 20, -100, 20);
  EXPECT_EQ(v.Selection(), (Box{0, 10, 29, 49}));
  EXPECT_EQ(v.MaskBox(), (Box{0, 10, 29, 49}));

  // A fixed box follows the pointer; a click keeps it, outline and mask alike.
  TInputView f;
  f.SelectionAspect = 0;
  f.Drag(200, 200, 210, 205);
  EXPECT_EQ(f.MaskBox(), (Box{160, 155, 259, 254}));
  f.Click(mbLeft, 100, 100);
  EXPECT_DOUBLE_EQ(f.Zoom(), 200);
  EXPECT_EQ(f.MaskBox(), (Box{50, 50, 149, 149}));
  EXPECT_EQ(f.SelectionPolygon().x1, 50);
  EXPECT_EQ(f.SelectionPolygon().x2, 150);
}

TEST(ViewerSelect, DragOutsideScrollsTheView) {
  TInputView v;
  v.MouseDown(mbLeft, 0, 100, 100);
  v.MouseMove(kLeft, kCW + 30, 150);
  EXPECT_EQ(v.ScrollX(), 30);
  EXPECT_TRUE(v.autoScrollTimer);
  EXPECT_EQ(v.Selection(), (Box{100, 100, kCW + 30 - 1, 149}));
  v.AutoScrollTick();  // the pointer is still out there
  EXPECT_EQ(v.ScrollX(), 60);
  EXPECT_EQ(v.Selection(), (Box{100, 100, kCW + 60 - 1, 149}));
  v.MouseMove(kLeft, 200, 150);
  EXPECT_FALSE(v.autoScrollTimer);
  v.MouseUp(mbLeft, 0, 200, 150);
  EXPECT_EQ(v.Selection(), (Box{100, 100, 259, 149}));  // the press stayed on its image point

  // At the end of the image the scrolling stops by itself.
  v.MouseDown(mbLeft, 0, 100, 200);
  v.MouseMove(kLeft, 5000, 250);
  EXPECT_EQ(v.ScrollX(), 1000 - kCW);
  v.AutoScrollTick();
  EXPECT_FALSE(v.autoScrollTimer);
  v.MouseUp(mbLeft, 0, 5000, 250);
  EXPECT_EQ(v.Selection(), (Box{160, 200, 999, 249}));
  v.ExpectSelectionInsideImage();
}

// Where a drag ends decides what it selects: a pointer at or past the image's far edge reaches
// the last column and row at any zoom (at the fit zoom of 29.8% the plain mapping of that edge
// stops at column 1278), and a band folded back into the column or row of its press encloses
// nothing, so no selection remains, neither the band drawn before nor an earlier one.
TEST(ViewerSelect, DragEndsDecideTheSelection) {
  const Box kNone{-1, -1, -1, -1};
  struct TCase {
    const char* name;
    double zoom;  // 0: fit into the control
    // Press, moves and release, relative to the image's top-left corner on screen.
    std::vector<std::array<int, 2>> path;
    Box box;
  };
  const TCase cases[] = {
      {"fit zoom, past the far corner", 0, {{0, 0}, {5000, 5000}}, {0, 0, 1279, 1999}},
      {"fit zoom, from the far corner", 0, {{5000, 5000}, {0, 0}}, {0, 0, 1279, 1999}},
      {"400%, a band", 400, {{40, 40}, {90, 90}}, {10, 10, 21, 21}},
      {"400%, folded back into its column", 400, {{40, 40}, {90, 90}, {42, 90}}, kNone},
      {"400%, folded back into its row", 400, {{40, 40}, {90, 90}, {90, 42}}, kNone},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TInputView v(1280, 2000, 800, 600);
    v.SelectionBase = imsbBitmap;
    if (c.zoom == 0) {
      v.ZoomToFit();
    } else {
      v.SetZoom(c.zoom);
      v.ScrollTo(0, 0);
    }
    v.SelectRect(100, 100, 200, 200, imsmReplace);  // replaced by the drag
    const int ox = v.ImageLeft(), oy = v.ImageTop();
    const auto& press = c.path.front();
    const auto& release = c.path.back();
    v.MouseDown(mbLeft, 0, ox + press[0], oy + press[1]);
    for (size_t k = 1; k < c.path.size(); ++k)
      v.MouseMove(kLeft, ox + c.path[k][0], oy + c.path[k][1]);
    v.MouseUp(mbLeft, 0, ox + release[0], oy + release[1]);
    if (c.box == kNone) {
      EXPECT_FALSE(v.HasSelection());
      EXPECT_TRUE(v.SelectionMask().IsEmpty());
    } else {
      EXPECT_EQ(v.Selection(), c.box);
      EXPECT_EQ(v.MaskBox(), c.box);
    }
  }

  // The right and bottom grips reach the far edges at the fit zoom as well.
  TInputView v(1280, 2000, 800, 600);
  v.SelectionBase = imsbBitmap;
  v.ZoomToFit();
  v.SelectRect(100, 100, 640, 1000, imsmReplace);
  v.Drag(v.BitmapToClientX(640), v.BitmapToClientY(500), v.BitmapToClientX(640) + 5000,
         v.BitmapToClientY(500));
  EXPECT_EQ(v.Selection(), (Box{100, 100, 1279, 999}));
  v.Drag(v.BitmapToClientX(300), v.BitmapToClientY(1000), v.BitmapToClientX(300),
         v.BitmapToClientY(1000) + 5000);
  EXPECT_EQ(v.Selection(), (Box{100, 100, 1279, 1999}));
  EXPECT_EQ(v.MaskBox(), (Box{100, 100, 1279, 1999}));
}

// ---------------------------------------------------------------- bad input

TEST(ViewerInputErrors, DragsThatLeaveTheWidget) {
  TInputView v;
  const std::array<std::array<int, 2>, 5> points{
      {{-5000, -5000}, {99999, 99999}, {-1, 400}, {120, -2147483647}, {2147483647, 5}}};
  for (const auto& p : points) {
    v.MouseDown(mbLeft, 0, 50, 50);
    for (const auto& q : points) {
      v.MouseMove(kLeft, q[0], q[1]);
      v.AutoScrollTick();
    }
    v.MouseMove(kLeft, p[0], p[1]);
    v.MouseUp(mbLeft, 0, p[0], p[1]);
    v.ExpectSelectionInsideImage();
    EXPECT_FALSE(v.autoScrollTimer);
    // Presses outside the widget too.
    v.Drag(p[0], p[1], 60, 70);
    v.ExpectSelectionInsideImage();
  }
}

TEST(ViewerInputErrors, SeveralButtons) {
  TInputView v;
  // Right pressed while the left drags: ignored, and so is its release.
  v.MouseDown(mbLeft, 0, 50, 50);
  v.MouseDown(mbRight, kLeft, 50, 50);
  v.MouseUp(mbRight, kLeft, 50, 50);
  v.MouseMove(kLeft, 100, 100);
  v.MouseUp(mbLeft, 0, 100, 100);
  EXPECT_DOUBLE_EQ(v.Zoom(), 100);
  EXPECT_EQ(v.Selection(), (Box{50, 50, 99, 99}));
  // Left pressed while the right is down: the right's click still zooms out, nothing selects.
  v.MouseDown(mbRight, 0, 150, 150);
  v.MouseDown(mbLeft, ShiftBit(ssRight), 150, 150);
  v.MouseUp(mbLeft, ShiftBit(ssRight), 150, 150);
  v.MouseUp(mbRight, 0, 150, 150);
  EXPECT_DOUBLE_EQ(v.Zoom(), 75);
  EXPECT_EQ(v.Selection(), (Box{50, 50, 99, 99}));
}

TEST(ViewerInputErrors, LostReleaseEndsTheDrag) {
  TInputView v;
  v.MouseDown(mbLeft, 0, 50, 50);
  v.MouseMove(kLeft, 100, 100);
  v.MouseMove(0, 120, 120);  // the button is up, its release never came
  EXPECT_EQ(v.Selection(), (Box{50, 50, 99, 99}));
  EXPECT_EQ(v.MaskBox(), (Box{50, 50, 99, 99}));
  v.Click(mbLeft, 120, 120);
  EXPECT_DOUBLE_EQ(v.Zoom(), 200);

  // A grab the window lost: the band so far is the selection, not a click.
  TInputView w;
  w.MouseDown(mbLeft, 0, 50, 50);
  w.MouseMove(kLeft, 80, 90);
  w.MouseCaptureLost();
  EXPECT_EQ(w.Selection(), (Box{50, 50, 79, 89}));
  w.MouseUp(mbLeft, 0, 80, 90);
  EXPECT_DOUBLE_EQ(w.Zoom(), 100);
  // A drag that comes back to its start is not a click either: the band shrank to nothing.
  w.MouseDown(mbLeft, 0, 150, 150);
  w.MouseMove(kLeft, 220, 230);
  w.MouseMove(kLeft, 150, 150);
  w.MouseUp(mbLeft, 0, 150, 150);
  EXPECT_DOUBLE_EQ(w.Zoom(), 100);
  EXPECT_FALSE(w.HasSelection());
  EXPECT_TRUE(w.SelectionMask().IsEmpty());
  EXPECT_EQ(w.SelectionPolygon().Count(), 0);
}

TEST(ViewerInputErrors, ZoomAtTheLimits) {
  TInputView v(200, 150);
  for (int i = 0; i < 300; ++i) v.Click(mbLeft, v.CentreX(), v.CentreY());
  EXPECT_DOUBLE_EQ(v.Zoom(), 25600);
  v.Drag(10, 10, 5000, 5000);
  v.ExpectSelectionInsideImage();
  EXPECT_TRUE(v.HasSelection());
  for (int i = 0; i < 300; ++i) v.MouseWheel(0, 120, v.CentreX(), v.CentreY());
  EXPECT_GT(v.Zoom(), 0);
  EXPECT_LE(v.Zoom(), 1);
  v.Drag(0, 0, 5000, 5000);
  v.ExpectSelectionInsideImage();
  for (int i = 0; i < 10; ++i) v.Click(mbRight, v.CentreX(), v.CentreY());
  v.Click(mbLeft, v.CentreX(), v.CentreY());
  EXPECT_GT(v.Zoom(), 0);
  v.Drag(v.CentreX(), v.CentreY(), -5, -5);
  v.ExpectSelectionInsideImage();
}

// ---------------------------------------------------------------- keys and the zoom filter

TEST(ViewerKeys, NavigationKeysAreClaimedButDoNotScroll) {
  TInputView v;
  EXPECT_TRUE(v.SpecialKey(vkDown, 0));
  EXPECT_TRUE(v.SpecialKey(vkNext, 0));
  EXPECT_FALSE(v.SpecialKey(65, 0));
  EXPECT_EQ(v.ScrollY(), 0);
  int asked = 0;
  v.OnSpecialKey = [&](TImageBoxView*, int key, bool& handled) {
    ++asked;
    handled = key == 65;
  };
  EXPECT_TRUE(v.SpecialKey(65, 0));
  EXPECT_TRUE(v.SpecialKey(vkLeft, 0));
  EXPECT_EQ(asked, 2);
}

TEST(ViewerKeys, DelayedZoomFilterIsOffWhilePressed) {
  TInputView v;
  v.SetZoomFilter(rfFastLinear);
  v.SetDelayZoomFilter(true);
  v.MouseDown(mbLeft, 0, 50, 50);
  EXPECT_EQ(v.ZoomFilter(), rfNone);
  // A second button meanwhile must not take the filter saved at the first press.
  v.MouseDown(mbRight, kLeft, 60, 60);
  v.MouseUp(mbRight, kLeft, 60, 60);
  v.MouseMove(kLeft, 70, 70);
  v.MouseUp(mbLeft, 0, 70, 70);
  EXPECT_EQ(v.ZoomFilter(), rfFastLinear);
}

}  // namespace
