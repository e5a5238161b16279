#include <gtkmm.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "capture/uhtmlrender.h"
#include "capture/webkit/webkit_browser.h"
#include "viewer/gtk/imagebox.h"

namespace {

// Until the full main window exists, the program shows what is there: the browser above, the
// capture of every page it finishes loading below, in the zoomable preview with its selection.
class TPreviewWindow : public Gtk::Window {
 public:
  explicit TPreviewWindow(const std::string& address) {
    set_title("Vistrel");
    set_default_size(1100, 900);
    address_.set_hexpand(true);
    address_.set_placeholder_text("Address (a web address or a local file)");
    address_.signal_activate().connect([this] { Go(address_.get_text()); });
    bar_.append(address_);
    status_.set_xalign(0);
    status_.set_ellipsize(Pango::EllipsizeMode::END);

    browser_.Widget().set_vexpand(true);
    preview_ = Gtk::make_managed<TImageBox>();
    preview_->set_vexpand(true);
    preview_->SetMouseInteract(MouseInteractBit(miZoom) | MouseInteractBit(miSelect));
    preview_->SetZoomFilter(rfFastLinear);
    paned_.set_start_child(browser_.Widget());
    paned_.set_end_child(*preview_);
    paned_.set_position(450);

    column_.append(bar_);
    column_.append(paned_);
    column_.append(status_);
    set_child(column_);

    browser_.OnDocumentComplete = [this](IWebBrowser2*, const TDomPtr&, const std::string&) {
      Glib::signal_idle().connect_once([this] { Capture(); });
    };
    if (!address.empty()) Go(address);
  }

 private:
  void Go(const std::string& address) {
    try {
      browser_.Navigate(address);
      address_.set_text(address);
      status_.set_text("Loading " + address);
    } catch (const std::exception& e) {
      status_.set_text(e.what());
    }
  }

  void Capture() {
    try {
      const TPoint size = PageCaptureSize(browser_);
      auto image = RenderWholePage(browser_, size);
      preview_->Assign(image.get());
      status_.set_text(browser_.LocationURL() + ": " + std::to_string(size.X) + " x " +
                       std::to_string(size.Y) + " pixels");
    } catch (const std::exception& e) {
      status_.set_text(e.what());
    }
  }

  Gtk::Box column_{Gtk::Orientation::VERTICAL};
  Gtk::Box bar_{Gtk::Orientation::HORIZONTAL};
  Gtk::Entry address_;
  Gtk::Paned paned_{Gtk::Orientation::VERTICAL};
  Gtk::Label status_;
  TWebKitBrowser browser_;
  TImageBox* preview_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    std::fprintf(stderr, "vistrel: no display available (set DISPLAY or run under xvfb-run)\n");
    return 1;
  }
  const std::string address = argc > 1 ? argv[1] : std::string();
  auto app = Gtk::Application::create("org.vistrel.Vistrel", Gio::Application::Flags::NON_UNIQUE);
  // The address is ours to read; the toolkit must not treat it as a file to open.
  int gtkArgc = 1;
  return app->make_window_and_run<TPreviewWindow>(gtkArgc, argv, address);
}
