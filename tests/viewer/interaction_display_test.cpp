// The preview widget in a real window, driven by pointer input: first through the entry points
// the event controllers call, then by pointer events the X server makes up (XTest), which travel
// the whole way through the toolkit.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>
#include <gtkmm/window.h>

#include <chrono>
#include <functional>

#include "common/x_pointer.h"
#include "support/imagebox_window.h"
#include "viewer/gtk/imagebox.h"

namespace {

using Box = std::array<int, 4>;
Box SelectionOf(const TImageBoxView& v) {
  return {v.SelectionLeft(), v.SelectionTop(), v.SelectionRight(), v.SelectionBottom()};
}

constexpr auto kNoMods = Gdk::ModifierType{};
constexpr auto kButton1 = Gdk::ModifierType::BUTTON1_MASK;

class InteractionDisplay : public TImageBoxWindowTest {
 protected:
  void SetUp() override {
    TImageBoxWindowTest::SetUp();
    box_->SetMouseInteract(MouseInteractBit(miZoom) | MouseInteractBit(miSelect));
  }

  void ShowPattern(int width, int height) {
    TImageBoxWindowTest::ShowPattern(width, height);
    box_->SelectionBase = imsbBitmap;
    Pump(30);
  }

  // Widget position of a client pixel.
  double W(int client) const { return client + box_->EdgeWidth(); }
};

TEST_F(InteractionDisplay, DragClickAndGripThroughTheWidget) {
  ShowPattern(600, 400);
  int changes = 0;
  box_->OnSelectionChange = [&](TImageBoxView*) { ++changes; };
  box_->InputButton(true, GDK_BUTTON_PRIMARY, kNoMods, W(50), W(50));
  box_->InputMotion(kButton1, W(30), W(35));
  box_->InputMotion(kButton1, W(10), W(20));
  box_->InputButton(false, GDK_BUTTON_PRIMARY, kButton1, W(10), W(20));
  EXPECT_EQ(SelectionOf(*box_), (Box{10, 20, 49, 49}));
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(box_->SelectionBase, imsbBitmap);
  EXPECT_TRUE(box_->is_focus());  // the window itself need not be active

  // Hovering the bottom-right grip shows the diagonal cursor on the widget.
  box_->InputMotion(kNoMods, W(50), W(50));
  ASSERT_TRUE(box_->get_cursor());
  EXPECT_EQ(box_->get_cursor()->get_name(), "nwse-resize");
  box_->InputMotion(kNoMods, W(150), W(150));
  EXPECT_EQ(box_->get_cursor()->get_name(), "crosshair");
  box_->InputKey(true, GDK_KEY_Shift_L, kNoMods);
  EXPECT_EQ(box_->get_cursor()->get_name(), "cell");
  box_->InputKey(false, GDK_KEY_Shift_L, Gdk::ModifierType::SHIFT_MASK);
  EXPECT_EQ(box_->get_cursor()->get_name(), "crosshair");

  // Shift adds a second rectangle.
  const auto shift = Gdk::ModifierType::SHIFT_MASK;
  box_->InputButton(true, GDK_BUTTON_PRIMARY, shift, W(100), W(100));
  box_->InputMotion(shift | kButton1, W(140), W(130));
  box_->InputButton(false, GDK_BUTTON_PRIMARY, shift | kButton1, W(140), W(130));
  EXPECT_TRUE(box_->SelectionMask().IsPointInside(10, 20));
  EXPECT_TRUE(box_->SelectionMask().IsPointInside(139, 129));
  EXPECT_FALSE(box_->SelectionMask().IsPointInside(70, 70));

  // A click on the image zooms in; one beside the scroll bar thumb is not ours.
  box_->InputButton(true, GDK_BUTTON_PRIMARY, kNoMods, W(200), W(60));
  box_->InputButton(false, GDK_BUTTON_PRIMARY, kButton1, W(200), W(60));
  EXPECT_DOUBLE_EQ(box_->Zoom(), 200);
  const double barY = box_->get_height() - 3;
  box_->InputButton(true, GDK_BUTTON_SECONDARY, kNoMods, 20, barY);
  box_->InputButton(false, GDK_BUTTON_SECONDARY, Gdk::ModifierType::BUTTON3_MASK, 20, barY);
  EXPECT_DOUBLE_EQ(box_->Zoom(), 200);
  // The wheel towards the user zooms in by 8%.
  box_->InputWheel(kNoMods, 1, W(100), W(100));
  EXPECT_DOUBLE_EQ(box_->Zoom(), 216);
  EXPECT_TRUE(box_->HasSelection());
}

TEST_F(InteractionDisplay, DragBeyondTheEdgeScrollsOnTheTimer) {
  ShowPattern(2000, 400);
  const int cw = box_->ViewWidth();
  ASSERT_EQ(box_->ScrollX(), 0);
  box_->InputButton(true, GDK_BUTTON_PRIMARY, kNoMods, W(50), W(50));
  box_->InputMotion(kButton1, W(cw + 40), W(90));
  EXPECT_EQ(box_->ScrollX(), 40);
  // Without any further motion the view keeps scrolling while the button is held.
  EXPECT_TRUE(PumpUntil([&] { return box_->ScrollX() >= 200; }, 3000));
  // Back inside the view the scrolling stops: the timer is off, and once a timer started now
  // for two of its periods has run, a scrolling timer still running would have ticked.
  box_->InputMotion(kButton1, W(cw - 10), W(90));
  const int scrolled = box_->ScrollX();
  EXPECT_FALSE(box_->AutoScrollActive());
  bool waited = false;
  g_timeout_add(
      2 * TImageBoxView::kAutoScrollInterval,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &waited);
  ASSERT_TRUE(PumpUntil([&] { return waited; }));
  EXPECT_EQ(box_->ScrollX(), scrolled);
  box_->InputButton(false, GDK_BUTTON_PRIMARY, kButton1, W(cw - 10), W(90));
  EXPECT_EQ(SelectionOf(*box_), (Box{50, 50, scrolled + cw - 11, 89}));
  EXPECT_FALSE(box_->AutoScrollActive());
}

// --- pointer events from the X server

using vistrel_test::TXTest;

TEST_F(InteractionDisplay, RealPointerEventsDrawASelection) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(box_->gobj()));
  if (!G_TYPE_CHECK_INSTANCE_TYPE(display, gdk_x11_display_get_type()))
    GTEST_SKIP() << "needs the X11 backend";
  TXTest x;
  if (!x.Load()) GTEST_SKIP() << "no XTest library";
  ShowPattern(600, 400);
  // Away from the corner where the windows of other tests on this display open, and on top.
  ASSERT_TRUE(x.Place(GTK_WIDGET(window_->gobj()), 900, 700));
  const int rx = 900, ry = 700;
  // Screen position of the widget's client area.
  double nx = 0, ny = 0, wx = 0, wy = 0;
  window_->get_surface_transform(nx, ny);
  ASSERT_TRUE(box_->translate_coordinates(*window_, 0, 0, wx, wy));
  const int ox = rx + static_cast<int>(nx + wx) + box_->EdgeWidth();
  const int oy = ry + static_cast<int>(ny + wy) + box_->EdgeWidth();

  int changes = 0;
  box_->OnSelectionChange = [&](TImageBoxView*) { ++changes; };
  x.MoveTo(ox + 150, oy + 120);
  x.Press(1);
  x.MoveTo(ox + 120, oy + 100);
  x.MoveTo(ox + 60, oy + 40);
  x.Release(1);
  ASSERT_TRUE(PumpUntil([&] { return changes > 0; }, 2000));
  EXPECT_EQ(SelectionOf(*box_), (Box{60, 40, 149, 119}));
  EXPECT_DOUBLE_EQ(box_->Zoom(), 100);

  // A release over the same pixel as the press is a click: it zooms in about the pointer.
  x.MoveTo(ox + 200, oy + 60);
  x.Press(1);
  x.Release(1);
  EXPECT_TRUE(PumpUntil([&] { return box_->Zoom() == 200; }, 2000));
  EXPECT_EQ(SelectionOf(*box_), (Box{60, 40, 149, 119}));
  // One notch of the wheel towards the user (button 5) zooms in by 8%.
  x.Press(5);
  x.Release(5);
  EXPECT_TRUE(PumpUntil([&] { return box_->Zoom() == 216; }, 2000)) << box_->Zoom();
  // Leave the pointer where no window opens.
  x.MoveTo(1279, 1023);
}

}  // namespace
