#pragma once

#include <gtkmm.h>

// The about box: created hidden after the main window, shown modally by "About".
class TForm2 : public Gtk::Window {
 public:
  TForm2();

  // Shows the box over `owner` and returns when it is closed.
  void ShowModal(Gtk::Window& owner);

  Gtk::Box Layout{Gtk::Orientation::VERTICAL};
  Gtk::Label Label2{"Vistrel captures whole web pages as images."};
  Gtk::Label Label1;
  Gtk::Button XPBitBtn3{"Close"};
};
