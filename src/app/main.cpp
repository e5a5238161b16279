#include <gtk/gtk.h>
#include <gtkmm.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "app/unit1.h"
#include "app/unit2.h"
#include "capture/webkit/accessibility.h"
#include "capture/webkit/toolkit_renderer.h"

namespace {

constexpr const char* kUsage =
    "usage: vistrel [--screenshot FILE.png] [--screenshot-during FILE.png] [address]\n"
    "  address     the first page instead of the info page\n"
    "  --screenshot FILE.png\n"
    "              once the first page is captured, write a picture of the main window to\n"
    "              FILE.png and quit (for documentation; works under xvfb-run)\n"
    "  --screenshot-during FILE.png\n"
    "              the same while the first page is being captured, once the status line\n"
    "              shows the capture's size\n";

// Paints the window as it is on the screen into a PNG file.
bool SaveWindowPicture(Gtk::Window& window, const std::string& file) {
  const int width = window.get_width(), height = window.get_height();
  GtkNative* native = GTK_NATIVE(window.gobj());
  GskRenderer* renderer = gtk_native_get_renderer(native);
  if (width <= 0 || height <= 0 || renderer == nullptr) return false;
  GdkPaintable* paintable = gtk_widget_paintable_new(GTK_WIDGET(window.gobj()));
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable, snapshot, width, height);
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  g_object_unref(paintable);
  if (node == nullptr) return false;
  const graphene_rect_t area =
      GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
  GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &area);
  gsk_render_node_unref(node);
  const bool saved = texture != nullptr && gdk_texture_save_to_png(texture, file.c_str());
  if (texture != nullptr) g_object_unref(texture);
  return saved;
}

}  // namespace

int main(int argc, char** argv) {
  std::string address, screenshot, during;
  bool duringTaken = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc) {
      screenshot = argv[++i];
    } else if (std::strcmp(argv[i], "--screenshot-during") == 0 && i + 1 < argc) {
      during = argv[++i];
    } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (argv[i][0] == '-' || !address.empty()) {
      std::fputs(kUsage, stderr);
      return 2;
    } else {
      address = argv[i];
    }
  }
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    std::fprintf(stderr, "vistrel: no display available (set DISPLAY or run under xvfb-run)\n");
    return 1;
  }
  UseAccessibilityWhereThere();
  Glib::set_application_name(kApplicationTitle);
  auto app = Gtk::Application::create("org.vistrel.Vistrel", Gio::Application::Flags::NON_UNIQUE);

  std::unique_ptr<TForm2> form2;
  std::unique_ptr<TForm1> form1;
  int status = 0;
  app->signal_startup().connect([] { ChooseToolkitRenderer(true); });
  app->signal_activate().connect([&] {
    form1 = std::make_unique<TForm1>(nullptr, address);
    app->add_window(*form1);
    form2 = std::make_unique<TForm2>();
    form1->SetForm2(form2.get());
    form1->present();
    if (!during.empty()) {
      // The capture's waits run the main loop, so this looks in on it while it runs.
      Glib::signal_timeout().connect(
          [&] {
            const std::string line = form1->XPStatusBar1.get_text();
            if (form1->Capturing() && line.rfind(" Capturing ", 0) == 0 &&
                line.find(" x ") != std::string::npos) {
              // The renderer may be busy with the capture's own paint: tried again next time.
              if (!SaveWindowPicture(*form1, during)) return true;
              duringTaken = true;
              if (screenshot.empty()) app->remove_window(*form1);
              return false;
            }
            if (form1->CaptureCount() < 1) return true;
            // The first capture ended before the picture could be taken.
            if (screenshot.empty()) {
              std::fprintf(stderr, "vistrel: could not write %s\n", during.c_str());
              status = 1;
              app->remove_window(*form1);
            }
            return false;
          },
          20);
    }
    if (screenshot.empty()) return;
    // Waits for the first capture, lets the preview draw it, then takes the picture.
    Glib::signal_timeout().connect(
        [&] {
          if (form1->CaptureCount() < 1 || form1->Capturing()) return true;
          // Two seconds for the preview to draw the capture. The renderer may be busy with a
          // frame of its own when the picture is asked for and then gives none: asked again a
          // moment later, for some seconds.
          Glib::signal_timeout().connect(
              [&, ticks = 0]() mutable {
                if (++ticks < 20) return true;
                if (!SaveWindowPicture(*form1, screenshot)) {
                  if (ticks < 70) return true;
                  std::fprintf(stderr, "vistrel: could not write %s\n", screenshot.c_str());
                  status = 1;
                }
                if (!during.empty() && !duringTaken) {
                  std::fprintf(stderr, "vistrel: could not write %s\n", during.c_str());
                  status = 1;
                }
                app->remove_window(*form1);
                return false;
              },
              100);
          return false;
        },
        100);
  });
  // The arguments are ours to read; the toolkit must not treat them as files to open.
  int gtkArgc = 1;
  const int runStatus = app->run(gtkArgc, argv);
  form1.reset();
  form2.reset();
  return status != 0 ? status : runStatus;
}
