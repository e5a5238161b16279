#pragma once

#include <gtkmm.h>

#include <functional>
#include <string>

// The about box: created hidden after the main window, shown modally by "About". Its two
// links are pages that come with the program, opened in the desktop's default browser.
class TForm2 : public Gtk::Window {
 public:
  TForm2();

  // Shows the box over `owner` and returns when it is closed.
  void ShowModal(Gtk::Window& owner);

  void XPBitBtn1Click();
  void XPBitBtn2Click();
  void XPBitBtn3Click();

  // The addresses "Donate" and "Technical support" open.
  static std::string DonationPageAddress();
  static std::string SupportPageAddress();

  // Hands an address to the desktop, which opens it in the user's default browser; what
  // the desktop answers is not looked at. Tests put a recorder here.
  std::function<void(const std::string& address)> OpenInDefaultBrowser;

  Gtk::Box Layout{Gtk::Orientation::VERTICAL};
  Gtk::Picture Image1;
  Gtk::Label Label2{"Vistrel captures whole web pages as images."};
  Gtk::Label Label1;
  Gtk::Button XPBitBtn1;
  Gtk::Button XPBitBtn2{"Technical support"};
  Gtk::Button XPBitBtn3{"Close"};
};
