#include "app/unit2.h"

TForm2::TForm2() {
  set_name("Form2");
  set_title("About");
  set_resizable(false);
  set_default_size(206, 194);
  set_hide_on_close(true);
  Label2.set_name("Label2");
  Label1.set_name("Label1");
  XPBitBtn3.set_name("XPBitBtn3");
  Label2.set_wrap(true);
  XPBitBtn3.set_halign(Gtk::Align::CENTER);
  XPBitBtn3.set_size_request(121, 25);
  XPBitBtn3.signal_clicked().connect([this] { set_visible(false); });
  Layout.set_margin(8);
  Layout.set_spacing(8);
  Layout.append(Label2);
  Layout.append(Label1);
  Layout.append(XPBitBtn3);
  set_child(Layout);
}

void TForm2::ShowModal(Gtk::Window& owner) {
  set_transient_for(owner);
  set_modal(true);
  present();
  while (get_visible()) g_main_context_iteration(nullptr, TRUE);
}
