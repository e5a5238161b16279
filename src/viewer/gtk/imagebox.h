#pragma once

#include <gdkmm/event.h>
#include <glibmm/main.h>
#include <gtkmm/scrollbar.h>
#include <gtkmm/widget.h>

#include "viewer/imageboxview.h"

// The preview as the main window places it: a GTK widget around the plain viewer. The widget
// only shows what the viewer painted (its canvas, 1:1 inside the border), carries the two scroll
// bars, the 210 ms timer and the cursors, and passes size, paint and focus changes to the
// viewer. Geometry, rendering and the selection stay in TImageBoxView.
//
// Mouse, wheel, key and scroll-bar input is wired in imview_input.cpp (SetupInput and
// ScrollBarChange), kept apart so that the interaction code can grow on its own.
class TImageBox : public Gtk::Widget, public TImageBoxView {
 public:
  TImageBox();
  ~TImageBox() override;

  // The texture last shown, for tests that want to see what the widget uploaded.
  Glib::RefPtr<Gdk::Texture> ShownTexture() const { return texture_; }
  Gtk::Scrollbar& HorizontalScrollBar() { return hBar_; }
  Gtk::Scrollbar& VerticalScrollBar() { return vBar_; }

 protected:
  // --- GTK side
  void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                     int& minimumBaseline, int& naturalBaseline) const override;
  void size_allocate_vfunc(int width, int height, int baseline) override;
  void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;
  void root_vfunc() override;
  void unroot_vfunc() override;

  // --- the viewer's platform hooks
  void InvalidateWindow() override;
  void CanvasChanged() override;
  void BorderChanged() override;
  void ShowScrollBar(bool horizontal, bool show) override;
  void SetScrollBarValues(bool horizontal, int page, int position) override;
  int ScrollBarThickness(bool horizontal) const override;
  void SetTimerActive(bool active) override;
  void SetWindowCursor(int cursor) override;

  // Focus in or out: the control is drawn again.
  virtual void FocusChanged(bool in);

  // --- input (imview_input.cpp)
  // Attaches the input controllers; called once at the end of construction.
  void SetupInput();
  // The user moved a scroll bar to `value` (0..65535 units).
  void ScrollBarChange(bool horizontal, double value);
  void SetAutoScrollTimer(bool active) override;
  void TakeFocus() override;

 public:
  // Where the event controllers deliver, in widget coordinates with the toolkit's button
  // numbers (1 left, 2 middle, 3 right) and modifier state; a test may call them the same way.
  void InputButton(bool press, guint button, Gdk::ModifierType state, double x, double y);
  void InputMotion(Gdk::ModifierType state, double x, double y);
  void InputCrossing(bool enter);
  void InputGrabBroken();
  // `dy` > 0 scrolls down, the wheel turned towards the user; whole notches.
  void InputWheel(Gdk::ModifierType state, double dy, double x, double y);
  bool InputKey(bool press, guint keyval, Gdk::ModifierType state);

 protected:
  bool OnInputEvent(const Glib::RefPtr<const Gdk::Event>& event);
  bool OnAutoScrollTimer();
  sigc::connection autoScrollTimer_;
  bool inAutoScrollTick_ = false;
  double lastPointerX_ = 0, lastPointerY_ = 0;

  Gtk::Scrollbar hBar_;
  Gtk::Scrollbar vBar_;

 private:
  void AllocateBars();
  bool OnTimer();

  Glib::RefPtr<Gdk::Texture> texture_;
  bool textureStale_ = true;
  bool paintPending_ = true;
  bool inSnapshot_ = false;
  bool inAllocate_ = false;
  bool inTick_ = false;
  bool configuringBars_ = false;
  // The values the viewer last gave the horizontal and the vertical bar.
  double barValueSet_[2] = {-1, -1};
  sigc::connection timer_;
};
