#pragma once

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
  sigc::connection timer_;
};
