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
  // The desktop's icon theme draws the toolbar; our own pictures stand in for names a theme
  // does not have, and give the window its icon before the program is installed.
  const std::string folder = PicturesFolder();
  if (folder.empty()) return;
  Gtk::IconTheme::get_for_display(get_display())->add_search_path(folder);
  Gtk::Window::set_default_icon_name("org.vistrel.Vistrel");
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
