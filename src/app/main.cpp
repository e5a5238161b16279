#include <gtkmm.h>

#include <cstdio>
#include <cstdlib>

// The main window is not built yet: until it is, the program opens an empty window titled
// with the application title so that the set-up command has something to start.
int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    std::fprintf(stderr, "vistrel: no display available (set DISPLAY or run under xvfb-run)\n");
    return 1;
  }
  auto app = Gtk::Application::create("org.vistrel.Vistrel");
  return app->make_window_and_run<Gtk::Window>(argc, argv);
}
