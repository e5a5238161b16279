// The preview widget in a real window: what the window renders is what the viewer painted.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/init.h>
#include <gtkmm/widgetpaintable.h>
#include <gtkmm/window.h>

#include <chrono>
#include <functional>
#include <vector>

#include "support/imagebox_window.h"
#include "viewer/gtk/imagebox.h"
#include "viewer/imageboxproc.h"

namespace {

// Pixels of the window as its renderer draws them, 8-bit red, green, blue per pixel.
struct TShot {
  int width = 0, height = 0;
  std::vector<guchar> bgra;
  TImRGB At(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return TImRGB{1, 2, 3};
    const guchar* p = bgra.data() + (static_cast<size_t>(y) * width + x) * 4;
    return TImRGB{p[0], p[1], p[2]};
  }
};

TShot RenderWindow(Gtk::Window& window) {
  auto paintable = Gtk::WidgetPaintable::create(window);
  const int w = paintable->get_intrinsic_width(), h = paintable->get_intrinsic_height();
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(GDK_PAINTABLE(paintable->gobj()), snapshot, w, h);
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  TShot shot;
  if (!node) return shot;
  GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(window.gobj()));
  graphene_rect_t viewport;
  graphene_rect_init(&viewport, 0, 0, w, h);
  GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &viewport);
  gsk_render_node_unref(node);
  shot.width = gdk_texture_get_width(texture);
  shot.height = gdk_texture_get_height(texture);
  shot.bgra.resize(static_cast<size_t>(shot.width) * shot.height * 4);
  gdk_texture_download(texture, shot.bgra.data(), static_cast<gsize>(shot.width) * 4);
  g_object_unref(texture);
  return shot;
}

bool SameRGB(const TImRGB& a, const TImRGB& b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

class ImageBoxDisplay : public TImageBoxWindowTest {
 protected:
  // Position of the widget's client area in the window's rendering.
  void ClientOrigin(int& x, int& y) {
    double wx = 0, wy = 0;
    ASSERT_TRUE(box_->translate_coordinates(*window_, 0, 0, wx, wy));
    x = static_cast<int>(wx) + box_->EdgeWidth();
    y = static_cast<int>(wy) + box_->EdgeWidth();
  }

  // What the window shows once the toolkit has laid it out and drawn it anew: two frames, as
  // a layout pass may place the scroll bars and ask for one more.
  TShot Settled() {
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window_->gobj()));
    int painted = 0;
    const gulong handler = g_signal_connect(
        clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, int* count) { ++*count; }), &painted);
    for (int frame = 1; frame <= 2; ++frame) {
      box_->queue_draw();
      EXPECT_TRUE(PumpUntil([&] { return painted >= frame; }));
    }
    g_signal_handler_disconnect(clock, handler);
    return RenderWindow(*window_);
  }
};

TEST_F(ImageBoxDisplay, ShowsTheImageOneToOneCentredOnTheBackground) {
  ShowPattern(120, 80);
  EXPECT_TRUE(box_->ImageIO() != nullptr && box_->ImageProc() != nullptr);
  EXPECT_EQ(box_->ViewWidth(), 296);
  EXPECT_EQ(box_->ImageLeft(), (296 - 120) / 2);
  EXPECT_EQ(box_->ImageTop(), (196 - 80) / 2);
  EXPECT_FALSE(box_->HorizontalScrollBar().get_visible());
  EXPECT_FALSE(box_->VerticalScrollBar().get_visible());
  ASSERT_TRUE(box_->get_cursor());
  EXPECT_EQ(box_->get_cursor()->get_name(), "crosshair");

  const TShot shot = Settled();
  int ox = 0, oy = 0;
  ClientOrigin(ox, oy);
  ASSERT_GE(shot.width, ox + 296);
  ASSERT_GE(shot.height, oy + 196);
  const int left = ox + box_->ImageLeft(), top = oy + box_->ImageTop();
  int wrong = 0;
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 120; ++x)
      if (!SameRGB(shot.At(left + x, top + y), PatternAt(x, y))) ++wrong;
  EXPECT_EQ(wrong, 0);
  const TImRGB face = ColorToRGB(clBtnFace);
  EXPECT_TRUE(SameRGB(shot.At(left - 1, top), face));
  EXPECT_TRUE(SameRGB(shot.At(left + 120, top + 79), face));
  EXPECT_TRUE(SameRGB(shot.At(ox, oy), face));
  EXPECT_TRUE(SameRGB(shot.At(ox + 295, oy + 195), face));
  // The sunken edge: dark outer line at the top-left, light one at the bottom-right.
  EXPECT_TRUE(SameRGB(shot.At(ox - 2, oy - 2), ColorToRGB(clBtnShadow)));
  EXPECT_TRUE(SameRGB(shot.At(ox + 297, oy + 197), ColorToRGB(clBtnHighlight)));
}

TEST_F(ImageBoxDisplay, LargeImageGetsScrollBarsAndFitZoomFillsTheClient) {
  ShowPattern(1000, 500);
  PumpUntil([&] { return box_->VerticalScrollBar().get_visible(); }, 500);
  EXPECT_TRUE(box_->HorizontalScrollBar().get_visible());
  EXPECT_TRUE(box_->VerticalScrollBar().get_visible());
  EXPECT_LT(box_->ViewWidth(), 296);
  TShot shot = Settled();
  int ox = 0, oy = 0;
  ClientOrigin(ox, oy);
  // Not scrolled: the top-left image pixels sit at the client's corner.
  for (int p = 0; p < 40; ++p)
    EXPECT_TRUE(SameRGB(shot.At(ox + p, oy + p / 2), PatternAt(p, p / 2)));

  box_->ZoomToFit();
  EXPECT_FALSE(box_->HorizontalScrollBar().get_visible());
  EXPECT_FALSE(box_->VerticalScrollBar().get_visible());
  EXPECT_DOUBLE_EQ(box_->Zoom(), 29.6);
  shot = Settled();
  ClientOrigin(ox, oy);
  // At fit zoom the image spans the client width; the filter leaves the left column close to
  // the image's first column.
  const int top = oy + box_->ImageTop();
  EXPECT_EQ(box_->ZoomedWidth(), 296);
  EXPECT_TRUE(SameRGB(shot.At(ox + 10, top - 1), ColorToRGB(clBtnFace)));
  EXPECT_FALSE(SameRGB(shot.At(ox + 10, top + 1), ColorToRGB(clBtnFace)));
}

// The scroll bars are the toolkit's own: moving them, as a drag of the thumb does, scrolls the
// view to the place they point at, and the window shows that part of the image.
TEST_F(ImageBoxDisplay, MovingTheScrollBarsScrollsTheView) {
  ShowPattern(1000, 500);
  ASSERT_TRUE(PumpUntil([&] {
    return box_->HorizontalScrollBar().get_visible() && box_->VerticalScrollBar().get_visible();
  }));
  ASSERT_EQ(box_->ScrollX(), 0);
  ASSERT_EQ(box_->ScrollY(), 0);
  auto hBar = box_->HorizontalScrollBar().get_adjustment();
  auto vBar = box_->VerticalScrollBar().get_adjustment();
  // The bars run over 65536 steps for the whole image at 100 %.
  hBar->set_value(10000);
  EXPECT_EQ(box_->ScrollX(), 10000 * 1000 / 65536);
  vBar->set_value(30000);
  EXPECT_EQ(box_->ScrollY(), 30000 * 500 / 65536);
  // Let every report of the move come in: the view stays where the bars put it.
  Settled();
  EXPECT_EQ(box_->ScrollX(), 10000 * 1000 / 65536);
  EXPECT_EQ(box_->ScrollY(), 30000 * 500 / 65536);

  hBar->set_value(hBar->get_upper() - hBar->get_page_size());
  vBar->set_value(vBar->get_upper() - vBar->get_page_size());
  const int w = box_->ViewWidth(), h = box_->ViewHeight();
  EXPECT_EQ(box_->ScrollX(), 1000 - w);
  EXPECT_EQ(box_->ScrollY(), 500 - h);
  const TShot shot = Settled();
  int ox = 0, oy = 0;
  ClientOrigin(ox, oy);
  EXPECT_TRUE(SameRGB(shot.At(ox + w - 1, oy + h - 1), PatternAt(999, 499)));
  EXPECT_TRUE(SameRGB(shot.At(ox, oy), PatternAt(1000 - w, 500 - h)));
  // And back to the start.
  hBar->set_value(0);
  EXPECT_EQ(box_->ScrollX(), 0);
  EXPECT_TRUE(SameRGB(Settled().At(ox, oy), PatternAt(0, 500 - h)));
}

TEST_F(ImageBoxDisplay, SelectionOutlineIsDrawnOnTheWindowAndMarches) {
  ShowPattern(120, 80);
  box_->SelectionBase = imsbBitmap;
  box_->SelectRect(10, 10, 60, 40, imsmReplace);
  ASSERT_TRUE(box_->HasSelection());
  EXPECT_TRUE(box_->TimerActive());
  int ox = 0, oy = 0;
  ClientOrigin(ox, oy);
  const int gx = ox + box_->BitmapToClientX(10), gy = oy + box_->BitmapToClientY(10);
  // The grip on the top-left corner: black border around a white square.
  TShot shot = Settled();
  EXPECT_TRUE(SameRGB(shot.At(gx, gy), TImRGB{255, 255, 255}));
  EXPECT_TRUE(SameRGB(shot.At(gx - 5, gy - 5), TImRGB{0, 0, 0}));

  // Along the top edge, away from the grips, the outline's dashes move with the timer.
  const int ex = ox + box_->BitmapToClientX(25), ey = oy + box_->BitmapToClientY(10);
  auto row = [&](const TShot& s) {
    std::vector<int> v;
    for (int x = 0; x < 8; ++x) v.push_back(s.At(ex + x, ey).r);
    return v;
  };
  const std::vector<int> before = row(shot);
  bool moved = PumpUntil(
      [&] {
        const TShot now = RenderWindow(*window_);
        return now.width > 0 && row(now) != before;
      },
      3000);
  EXPECT_TRUE(moved);
  const std::vector<int> after = row(Settled());
  for (int x = 0; x < 8; ++x) {
    const int v = after[x];
    EXPECT_TRUE(v == 0 || v == 255) << v;
  }
}

TEST_F(ImageBoxDisplay, CropShowsTheSelectedPartAtOnce) {
  ShowPattern(120, 80);
  box_->SelectionBase = imsbBitmap;
  box_->SelectRect(10, 20, 110, 70, imsmReplace);
  box_->ImageProc()->CropToSelection();
  ASSERT_EQ(box_->ImBitmap()->Width(), 100);
  const TShot shot = Settled();
  int ox = 0, oy = 0;
  ClientOrigin(ox, oy);
  const int left = ox + box_->ImageLeft(), top = oy + box_->ImageTop();
  EXPECT_TRUE(SameRGB(shot.At(left, top), PatternAt(10, 20)));
  EXPECT_TRUE(SameRGB(shot.At(left + 99, top + 49), PatternAt(109, 69)));
  EXPECT_FALSE(box_->HasSelection());
}

}  // namespace
