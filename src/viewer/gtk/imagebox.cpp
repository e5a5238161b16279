#include "viewer/gtk/imagebox.h"

#include <gdkmm/memorytexture.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/eventcontrollerfocus.h>
#include <gtkmm/snapshot.h>

#include <algorithm>

namespace {

Gdk::RGBA ToRGBA(TColor color) {
  Gdk::RGBA rgba;
  rgba.set_rgba((color & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0,
                ((color >> 16) & 0xFF) / 255.0, 1.0);
  return rgba;
}

// The colours of a sunken edge: outer and inner line, top-left and bottom-right.
constexpr TColor kEdgeOuterDark = clBtnShadow;
constexpr TColor kEdgeInnerDark = 0x696969;
constexpr TColor kEdgeOuterLight = clBtnHighlight;
constexpr TColor kEdgeInnerLight = 0xE3E3E3;

// The viewer's cursor numbers as the toolkit's named cursors.
const char* CursorName(int cursor) {
  switch (cursor) {
    case crImZoomOut:
      return "zoom-out";
    case crImZoomIn:
      return "zoom-in";
    case crImHand:
      return "grabbing";
    case crImCross:
      return "crosshair";
    case crImMoveDiag1:
      return "nwse-resize";
    case crImMoveY:
      return "ns-resize";
    case crImMoveDiag2:
      return "nesw-resize";
    case crImMoveX:
      return "ew-resize";
    case crImMove:
      return "move";
    case crImCrossAdd:
      return "cell";
    default:
      return "default";
  }
}

Glib::RefPtr<Gtk::Adjustment> BarAdjustment() {
  // The bars always run over 0..65535; the viewer scales its scroll range onto that.
  return Gtk::Adjustment::create(0, 0, 65536, 1, 65536, 65536);
}

}  // namespace

TImageBox::TImageBox()
    : Glib::ObjectBase("TImageBox"),
      hBar_(BarAdjustment(), Gtk::Orientation::HORIZONTAL),
      vBar_(BarAdjustment(), Gtk::Orientation::VERTICAL) {
  set_focusable(true);
  set_overflow(Gtk::Overflow::HIDDEN);
  hBar_.set_parent(*this);
  vBar_.set_parent(*this);
  hBar_.set_visible(false);
  vBar_.set_visible(false);
  // The viewer sets the bars itself; only what the user does to them is passed on. The toolkit
  // may report a value the viewer set only after the setting has returned (when the user's
  // move is still being reported), so a report of the value last set is the viewer's own:
  // taken for the user's, the round trip through the bar's units would truncate the position
  // by a pixel each time and walk the view back.
  hBar_.get_adjustment()->signal_value_changed().connect([this] {
    const double value = hBar_.get_adjustment()->get_value();
    if (!configuringBars_ && value != barValueSet_[0]) ScrollBarChange(true, value);
  });
  vBar_.get_adjustment()->signal_value_changed().connect([this] {
    const double value = vBar_.get_adjustment()->get_value();
    if (!configuringBars_ && value != barValueSet_[1]) ScrollBarChange(false, value);
  });

  // A managed widget's C++ side goes away only at finalization, after GTK has checked that
  // no children are left; let go of the bars when the widget is destroyed.
  signal_destroy().connect([this] {
    if (hBar_.get_parent()) hBar_.unparent();
    if (vBar_.get_parent()) vBar_.unparent();
  });

  auto focus = Gtk::EventControllerFocus::create();
  focus->signal_enter().connect([this] { FocusChanged(true); });
  focus->signal_leave().connect([this] { FocusChanged(false); });
  add_controller(focus);

  SetWindowCursor(Cursor());
  SetupInput();
  // Both components exist from the start rather than on first use.
  ImageIO();
  ImageProc();
}

TImageBox::~TImageBox() {
  timer_.disconnect();
  if (hBar_.get_parent()) hBar_.unparent();
  if (vBar_.get_parent()) vBar_.unparent();
}

// ---------------------------------------------------------------- GTK side

void TImageBox::measure_vfunc(Gtk::Orientation, int, int& minimum, int& natural,
                              int& minimumBaseline, int& naturalBaseline) const {
  minimum = 2 * EdgeWidth() + 1;
  natural = 105;
  minimumBaseline = naturalBaseline = -1;
}

void TImageBox::size_allocate_vfunc(int width, int height, int) {
  inAllocate_ = true;
  SetControlSize(width, height);
  inAllocate_ = false;
  AllocateBars();
}

void TImageBox::AllocateBars() {
  const int edge = EdgeWidth();
  const int w = ControlWidth(), h = ControlHeight();
  const int cw = std::max(0, w - 2 * edge - (vBar_.get_visible() ? ScrollBarThickness(false) : 0));
  const int ch = std::max(0, h - 2 * edge - (hBar_.get_visible() ? ScrollBarThickness(true) : 0));
  if (hBar_.get_visible()) {
    const int t = ScrollBarThickness(true);
    hBar_.size_allocate(Gtk::Allocation(edge, h - edge - t, cw, t), -1);
  }
  if (vBar_.get_visible()) {
    const int t = ScrollBarThickness(false);
    vBar_.size_allocate(Gtk::Allocation(w - edge - t, edge, t, ch), -1);
  }
}

void TImageBox::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
  const int w = ControlWidth(), h = ControlHeight();
  const int edge = EdgeWidth();
  if (paintPending_) {
    paintPending_ = false;
    inSnapshot_ = true;
    Paint();
    inSnapshot_ = false;
  }

  // Frame.
  auto fill = [&](int x, int y, int fw, int fh, TColor color) {
    if (fw > 0 && fh > 0) snapshot->append_color(ToRGBA(color), Gdk::Rectangle(x, y, fw, fh));
  };
  if (edge == 1) {
    fill(0, 0, w, 1, clBlack);
    fill(0, h - 1, w, 1, clBlack);
    fill(0, 0, 1, h, clBlack);
    fill(w - 1, 0, 1, h, clBlack);
  } else if (edge == 2) {
    fill(0, 0, w, 1, kEdgeOuterDark);
    fill(0, 0, 1, h, kEdgeOuterDark);
    fill(1, 1, w - 2, 1, kEdgeInnerDark);
    fill(1, 1, 1, h - 2, kEdgeInnerDark);
    fill(0, h - 1, w, 1, kEdgeOuterLight);
    fill(w - 1, 0, 1, h, kEdgeOuterLight);
    fill(1, h - 2, w - 2, 1, kEdgeInnerLight);
    fill(w - 2, 1, 1, h - 2, kEdgeInnerLight);
  }

  // Client area: what the viewer painted, 1:1.
  const int cw = ViewWidth(), ch = ViewHeight();
  if (canvas_.Width() == cw && canvas_.Height() == ch && cw > 0 && ch > 0) {
    if (textureStale_ || !texture_) {
      auto bytes = Glib::Bytes::create(canvas_.Data(),
                                       static_cast<gsize>(canvas_.Stride()) * canvas_.Height());
      texture_ = Gdk::MemoryTexture::create(cw, ch, Gdk::MemoryTexture::Format::B8G8R8, bytes,
                                            static_cast<gsize>(canvas_.Stride()));
      textureStale_ = false;
    }
    snapshot->append_texture(texture_, Gdk::Rectangle(edge, edge, cw, ch));
  } else {
    fill(edge, edge, cw, ch, Background());
  }

  // The square between two shown bars.
  if (hBar_.get_visible() && vBar_.get_visible())
    fill(edge + cw, edge + ch, ScrollBarThickness(false), ScrollBarThickness(true), clBtnFace);
  if (hBar_.get_visible()) snapshot_child(hBar_, snapshot);
  if (vBar_.get_visible()) snapshot_child(vBar_, snapshot);
}

void TImageBox::root_vfunc() {
  Gtk::Widget::root_vfunc();
  SetHasParent(true);
}

void TImageBox::unroot_vfunc() {
  SetHasParent(false);
  Gtk::Widget::unroot_vfunc();
}

// ---------------------------------------------------------------- platform hooks

void TImageBox::InvalidateWindow() {
  paintPending_ = true;
  if (!inSnapshot_) queue_draw();
}

void TImageBox::CanvasChanged() {
  textureStale_ = true;
  if (!inSnapshot_) queue_draw();
}

void TImageBox::BorderChanged() {
  TImageBoxView::BorderChanged();
  queue_resize();
}

void TImageBox::ShowScrollBar(bool horizontal, bool show) {
  Gtk::Scrollbar& bar = horizontal ? hBar_ : vBar_;
  if (bar.get_visible() == show) return;
  bar.set_visible(show);
  // Inside an allocation the bars are placed right after the viewer's layout pass.
  if (!inAllocate_) queue_allocate();
}

void TImageBox::SetScrollBarValues(bool horizontal, int page, int position) {
  auto adjustment = (horizontal ? hBar_ : vBar_).get_adjustment();
  page = std::clamp(page, 1, 65536);
  configuringBars_ = true;
  adjustment->configure(std::clamp(position, 0, 65536 - page), 0, 65536, 1, page, page);
  configuringBars_ = false;
  barValueSet_[horizontal ? 0 : 1] = adjustment->get_value();
}

int TImageBox::ScrollBarThickness(bool horizontal) const {
  int minimum = 0, natural = 0, minBase = 0, natBase = 0;
  const Gtk::Scrollbar& bar = horizontal ? hBar_ : vBar_;
  bar.measure(horizontal ? Gtk::Orientation::VERTICAL : Gtk::Orientation::HORIZONTAL, -1, minimum,
              natural, minBase, natBase);
  return std::max(natural, 1);
}

void TImageBox::SetTimerActive(bool active) {
  if (active) {
    if (!timer_.connected())
      timer_ = Glib::signal_timeout().connect(sigc::mem_fun(*this, &TImageBox::OnTimer), 210);
  } else if (!inTick_) {
    // Inside a tick the handler's result stops the timer.
    timer_.disconnect();
  }
}

bool TImageBox::OnTimer() {
  inTick_ = true;
  TimerTick();
  inTick_ = false;
  return TimerActive();
}

void TImageBox::SetWindowCursor(int cursor) { set_cursor(CursorName(cursor)); }

void TImageBox::FocusChanged(bool) {
  fullRepaint_ = true;
  InvalidateWindow();
}
