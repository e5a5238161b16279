#pragma once

// Pointer events made up by the X server (the XTest extension), for tests that need input
// the toolkit and the web engine take for a person's: they travel the whole road from the
// server, through the toolkit, to the widget (and into a web page as a user gesture). The
// libraries are opened at run time, so that a test program does not link to them.
#include <dlfcn.h>
#include <gtk/gtk.h>

#include "common/main_loop.h"

// The few X11 entry points needed, declared here: the X headers' macros clash with the C++
// bindings and the test framework.
extern "C" {
GType gdk_x11_display_get_type(void);
void* gdk_x11_display_get_xdisplay(GdkDisplay* display);
unsigned long gdk_x11_surface_get_xid(GdkSurface* surface);
}

namespace vistrel_test {

class TXTest {
 public:
  using Display = void;
  using Window = unsigned long;
  using FakeMotion = int (*)(Display*, int, int, int, unsigned long);
  using FakeButton = int (*)(Display*, unsigned int, int, unsigned long);
  using Flush = int (*)(Display*);
  using Translate = int (*)(Display*, Window, Window, int, int, int*, int*, Window*);
  using Move = int (*)(Display*, Window, int, int);
  using Raise = int (*)(Display*, Window);
  using Root = Window (*)(Display*);
  bool Load() {
    void* xtst = dlopen("libXtst.so.6", RTLD_NOW | RTLD_GLOBAL);
    void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
    if (!xtst || !x11) return false;
    motion = reinterpret_cast<FakeMotion>(dlsym(xtst, "XTestFakeMotionEvent"));
    button = reinterpret_cast<FakeButton>(dlsym(xtst, "XTestFakeButtonEvent"));
    flush = reinterpret_cast<Flush>(dlsym(x11, "XFlush"));
    translate = reinterpret_cast<Translate>(dlsym(x11, "XTranslateCoordinates"));
    move = reinterpret_cast<Move>(dlsym(x11, "XMoveWindow"));
    raise = reinterpret_cast<Raise>(dlsym(x11, "XRaiseWindow"));
    root = reinterpret_cast<Root>(dlsym(x11, "XDefaultRootWindow"));
    return motion && button && flush && translate && move && raise && root;
  }

  // Moves `window` to (left, top) of the screen, on top of the others, and waits until the
  // server has it there; false when it does not get there.
  bool Place(GtkWidget* window, int left, int top) {
    GdkDisplay* display = gtk_widget_get_display(window);
    if (!G_TYPE_CHECK_INSTANCE_TYPE(display, gdk_x11_display_get_type())) return false;
    xdisplay_ = gdk_x11_display_get_xdisplay(display);
    xid_ = gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(window)));
    move(xdisplay_, xid_, left, top);
    raise(xdisplay_, xid_);
    flush(xdisplay_);
    return PumpUntil([&] {
      int x = 0, y = 0;
      unsigned long child = 0;
      translate(xdisplay_, xid_, root(xdisplay_), 0, 0, &x, &y, &child);
      return x == left && y == top;
    });
  }
  // The pointer to (x, y) of the screen, a button pressed or released. Each raises the placed
  // window first (a window another test opens meanwhile must not take the events) and lets
  // the toolkit take the event in.
  void MoveTo(int x, int y) {
    Send([&] { motion(xdisplay_, -1, x, y, 0); });
  }
  void Press(unsigned int which) {
    Send([&] { button(xdisplay_, which, 1, 0); });
  }
  void Release(unsigned int which) {
    Send([&] { button(xdisplay_, which, 0, 0); });
  }
  // A click of the first button at (x, y) of the screen.
  void Click(int x, int y) {
    MoveTo(x, y);
    Press(1);
    Release(1);
  }

 private:
  template <class TWhat>
  void Send(TWhat what) {
    raise(xdisplay_, xid_);
    what();
    flush(xdisplay_);
    Pump(60);
  }

  FakeMotion motion = nullptr;
  FakeButton button = nullptr;
  Flush flush = nullptr;
  Translate translate = nullptr;
  Move move = nullptr;
  Raise raise = nullptr;
  Root root = nullptr;
  Display* xdisplay_ = nullptr;
  Window xid_ = 0;
};

}  // namespace vistrel_test
