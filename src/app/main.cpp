#include <gtkmm.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/unit1.h"
#include "app/unit2.h"

// vistrel [address]: the address, when given, is the first page instead of the info page.
int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    std::fprintf(stderr, "vistrel: no display available (set DISPLAY or run under xvfb-run)\n");
    return 1;
  }
  const std::string address = argc > 1 ? argv[1] : std::string();
  Glib::set_application_name(kApplicationTitle);
  auto app = Gtk::Application::create("org.vistrel.Vistrel", Gio::Application::Flags::NON_UNIQUE);

  std::unique_ptr<TForm2> form2;
  std::unique_ptr<TForm1> form1;
  app->signal_activate().connect([&] {
    form1 = std::make_unique<TForm1>(nullptr, address);
    app->add_window(*form1);
    form2 = std::make_unique<TForm2>();
    form1->SetForm2(form2.get());
    form1->present();
  });
  // The address is ours to read; the toolkit must not treat it as a file to open.
  int gtkArgc = 1;
  const int status = app->run(gtkArgc, argv);
  form1.reset();
  form2.reset();
  return status;
}
