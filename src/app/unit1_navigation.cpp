// Browsing: the toolbar, the address box, Go, and the bottom bar's Quit and About.

#include "app/pages.h"
#include "app/unit1.h"
#include "app/unit2.h"

namespace {

// The toolbar's commands fail harmlessly (no history, nothing loading); the user sees that
// nothing happened.
template <class F>
void IgnoringErrors(F command) {
  try {
    command();
  } catch (const std::exception&) {
  }
}

}  // namespace

void TForm1::UseOwnPictures() {
  // Our own pictures give the window its icon before the program is installed, and draw the
  // toolbar. A theme's full-colour pictures of the same names may be drawn pale (the arrows
  // and the refresh of the usual desktop theme are light grey) and its symbolic ones take the
  // grey of an unfocused window: either way an enabled button would look disabled. Ours are
  // dark; the toolkit fades them on a disabled button. Without the folder the theme's
  // pictures stay.
  const std::string folder = PicturesFolder();
  if (folder.empty()) return;
  Gtk::IconTheme::get_for_display(get_display())->add_search_path(folder);
  Gtk::Window::set_default_icon_name("org.vistrel.Vistrel");
  for (Gtk::Button* button :
       {&ToolButton1, &ToolButton2, &ToolButton3, &ToolButton4, &ToolButton5}) {
    const std::string file = folder + "/" + button->get_icon_name() + ".svg";
    if (!Glib::file_test(file, Glib::FileTest::IS_REGULAR)) continue;
    auto* picture = Gtk::make_managed<Gtk::Image>(file);
    // The size a button gives a theme's picture, so the toolbar keeps its layout.
    picture->set_pixel_size(16);
    button->set_child(*picture);
    button->add_css_class("image-button");
  }
}

void TForm1::ToolButton3Click() {
  IgnoringErrors([this] { WebBrowser1.GoBack(); });
}
void TForm1::ToolButton2Click() {
  IgnoringErrors([this] { WebBrowser1.GoForward(); });
}
void TForm1::ToolButton4Click() {
  FStopRequested = true;
  IgnoringErrors([this] { WebBrowser1.Stop(); });
}
void TForm1::ToolButton1Click() {
  IgnoringErrors([this] { WebBrowser1.Refresh(); });
}
void TForm1::ToolButton5Click() {
  IgnoringErrors([this] { WebBrowser1.GoHome(); });
}

void TForm1::Edit1Click() {
  if (FAddressSelected) return;
  Edit1.select_region(0, -1);
  FAddressSelected = true;
}

void TForm1::Edit1Exit() { FAddressSelected = false; }

void TForm1::Edit1KeyPress(guint key) {
  if (key != GDK_KEY_Return && key != GDK_KEY_KP_Enter) return;
  // The address box lets go of the focus, so that the next click in it selects the whole
  // address again instead of placing the caret inside it.
  gtk_widget_grab_focus(GTK_WIDGET(WebBrowser1.View()));
  if (gtk_widget_has_focus(GTK_WIDGET(Edit1.gobj())) ||
      gtk_widget_get_focus_child(GTK_WIDGET(Edit1.gobj())) != nullptr)
    unset_focus();
  Edit1Exit();
  Button1Click();
}

void TForm1::Button1Click() { WebBrowser1.Navigate(Edit1.get_text()); }

void TForm1::Button2Click() { close(); }

void TForm1::XPBitBtn5Click() {
  if (Form2 == nullptr) return;
  Form2->Label1.set_text(kVersionText);
  Form2->ShowModal(*this);
}
