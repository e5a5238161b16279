/*
 * Builds the about box: it names each widget, loads the optional banner and heart pictures from
 * the program's pictures folder, and stacks the labels and three buttons under the banner. The
 * first two buttons look up a bundled page's address and pass it to OpenInDefaultBrowser, which
 * the constructor sets to gtk_show_uri on this window. The third button only hides the window.
 * ShowModal makes the window modal over its owner and runs the main loop until the window is
 * hidden.
 */
#include "app/unit2.h"

#include <filesystem>

#include "app/pages.h"

namespace {

// With no pictures folder known, this answers an empty path, so callers skip loading rather than
// pointing a widget at a bare file name.
std::string Picture(const char* name) {
  const std::string folder = PicturesFolder();
  return folder.empty() ? std::string() : (std::filesystem::path(folder) / name).string();
}

}  // namespace

TForm2::TForm2() {
  set_name("Form2");
  set_title("About");
  set_resizable(false);
  set_default_size(206, 194);
  set_hide_on_close(true);
  // Giving each widget its field name lets style rules and tests find that control.
  for (auto [widget, name] : {std::pair<Gtk::Widget*, const char*>{&Image1, "Image1"},
                              {&Label2, "Label2"},
                              {&Label1, "Label1"},
                              {&XPBitBtn1, "XPBitBtn1"},
                              {&XPBitBtn2, "XPBitBtn2"},
                              {&XPBitBtn3, "XPBitBtn3"}})
    widget->set_name(name);

  // The banner spans the box, 50 pixels high; a missing picture leaves the space empty.
  const std::string banner = Picture("banner.svg");
  if (!banner.empty()) Image1.set_filename(banner);
  Image1.set_size_request(206, 50);
  Image1.set_can_shrink(true);
  // COVER fills the whole 206x50 area and crops the picture rather than leaving empty bands.
  Image1.set_content_fit(Gtk::ContentFit::COVER);

  Label2.set_wrap(true);
  Label2.set_justify(Gtk::Justification::CENTER);
  Label2.set_max_width_chars(28);
  Label1.set_justify(Gtk::Justification::CENTER);

  auto* donate = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  donate->set_halign(Gtk::Align::CENTER);
  const std::string heart = Picture("donate.svg");
  if (!heart.empty()) {
    auto* picture = Gtk::make_managed<Gtk::Image>(heart);
    picture->set_pixel_size(16);
    donate->append(*picture);
  }
  donate->append(*Gtk::make_managed<Gtk::Label>("Donate"));
  XPBitBtn1.set_child(*donate);
  XPBitBtn1.set_size_request(188, 33);
  XPBitBtn2.set_size_request(188, 25);
  XPBitBtn3.set_size_request(121, 25);
  for (Gtk::Button* b : {&XPBitBtn1, &XPBitBtn2}) b->set_halign(Gtk::Align::CENTER);
  XPBitBtn3.set_halign(Gtk::Align::CENTER);

  XPBitBtn1.signal_clicked().connect([this] { XPBitBtn1Click(); });
  XPBitBtn2.signal_clicked().connect([this] { XPBitBtn2Click(); });
  XPBitBtn3.signal_clicked().connect([this] { XPBitBtn3Click(); });

  // Set after the buttons are connected, and the click handlers read it only when they run, so a
  // test can swap in a recorder after construction.
  OpenInDefaultBrowser = [this](const std::string& address) {
    gtk_show_uri(gobj(), address.c_str(), GDK_CURRENT_TIME);
  };

  auto* body = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
  body->set_margin(8);
  body->append(Label2);
  body->append(Label1);
  body->append(XPBitBtn1);
  body->append(XPBitBtn2);
  body->append(XPBitBtn3);
  Layout.append(Image1);
  Layout.append(*body);
  set_child(Layout);
}

std::string TForm2::DonationPageAddress() { return BundledPageAddress("donate.html"); }
std::string TForm2::SupportPageAddress() { return BundledPageAddress("support.html"); }

void TForm2::XPBitBtn1Click() {
  const std::string address = DonationPageAddress();
  // An empty address or a cleared callback makes the click do nothing.
  if (!address.empty() && OpenInDefaultBrowser) OpenInDefaultBrowser(address);
}

void TForm2::XPBitBtn2Click() {
  const std::string address = SupportPageAddress();
  if (!address.empty() && OpenInDefaultBrowser) OpenInDefaultBrowser(address);
}

void TForm2::XPBitBtn3Click() { set_visible(false); }

// Hide-on-close and XPBitBtn3Click both end the loop below, and other handlers can run inside this
// call while it waits.
void TForm2::ShowModal(Gtk::Window& owner) {
  set_transient_for(owner);
  set_modal(true);
  present();
  while (get_visible()) g_main_context_iteration(nullptr, TRUE);
}
