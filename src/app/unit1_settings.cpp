// The configuration page's values between runs: read once when the window is made, written
// once when it closes. What each value means and how it is checked lives in
// src/workflow/settings.*; here the controls are copied into that form and back.

#include <glib.h>

#include <filesystem>

#include "app/pages.h"
#include "app/unit1.h"
#include "workflow/settings.h"

namespace {

// A grouped check button can be cleared by code, which is how a stored group with no 1 in it
// comes back with nothing selected. The selected one is set first so that clearing the
// others cannot select it by way of the group.
void ApplyGroup(std::initializer_list<std::pair<Gtk::CheckButton*, bool>> group) {
  for (auto [button, selected] : group)
    if (selected) button->set_active(true);
  for (auto [button, selected] : group)
    if (!selected) button->set_active(false);
}

// Where captures go until the user picks a folder: the user's pictures folder, else the home
// folder. The program's own folder, where an installed program lives, is not the user's to
// write in.
std::string DefaultOutputFolder() {
  const char* pictures = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
  std::error_code ec;
  std::string folder = pictures != nullptr && std::filesystem::is_directory(pictures, ec)
                           ? std::string(pictures)
                           : std::string(g_get_home_dir());
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace

TSettingsControls TForm1::SettingsFromControls() const {
  TSettingsControls c;
  c.rbManSelection = rbManSelection.get_active();
  c.rbAutoSelect = rbAutoSelect.get_active();
  // The text, not the value: a box holding something other than a whole number is written
  // as its lower limit, whatever it held before.
  c.SpinEdit1 = SpinEdit1.get_text();
  c.SpinEdit2 = SpinEdit2.get_text();
  c.SpinEdit3 = SpinEdit3.get_text();
  c.SpinEdit4 = SpinEdit4.get_text();
  c.ePath = ePath.get_text();
  c.rbPDF = rbPDF.get_active();
  c.rbJPG = rbJPG.get_active();
  c.rbBMP = rbBMP.get_active();
  c.rbGIF = rbGIF.get_active();
  c.rbAutomatically = rbAutomatically.get_active();
  c.rbManually = rbManually.get_active();
  c.tbQuality = static_cast<int>(tbQuality.get_value());
  c.cbSize = SelectedPaperSize();
  c.SpinEdit5 = SpinEdit5.get_text();
  c.FixedElementsOnce = cbFixedOnce.get_active();
  c.LazyContentFirst = cbLazyContent.get_active();
  c.rbPNG = rbPNG.get_active();
  c.CaptureWidth = SelectedCaptureWidth();
  return c;
}

void TForm1::ApplySettingsToControls(const TSettingsControls& c) {
  ApplyGroup({{&rbManSelection, c.rbManSelection}, {&rbAutoSelect, c.rbAutoSelect}});
  SpinEdit1.set_value(SpinTextValue(c.SpinEdit1, 0));
  SpinEdit2.set_value(SpinTextValue(c.SpinEdit2, 0));
  SpinEdit3.set_value(SpinTextValue(c.SpinEdit3, 0));
  SpinEdit4.set_value(SpinTextValue(c.SpinEdit4, 0));
  ePath.set_text(c.ePath);
  ApplyGroup({{&rbPDF, c.rbPDF},
              {&rbJPG, c.rbJPG},
              {&rbBMP, c.rbBMP},
              {&rbGIF, c.rbGIF},
              {&rbPNG, c.rbPNG}});
  ApplyGroup({{&rbAutomatically, c.rbAutomatically}, {&rbManually, c.rbManually}});
  tbQuality.set_value(c.tbQuality);
  cbSize.set_selected(c.cbSize >= 0 ? static_cast<guint>(c.cbSize) : GTK_INVALID_LIST_POSITION);
  SpinEdit5.set_value(SpinTextValue(c.SpinEdit5, 0));
  cbFixedOnce.set_active(c.FixedElementsOnce);
  cbLazyContent.set_active(c.LazyContentFirst);
  SetCaptureWidth(c.CaptureWidth);
}

void TForm1::FormCreate() {
  UseOwnPictures();
  FPdfOpen = false;
  FAddressSelected = false;
  ePath.set_text(DefaultOutputFolder());
  // Home is the info page however the start goes: a settings error below skips the first
  // navigation, not the toolbar's Home.
  WebBrowser1.SetHomePage(InfoPageAddress());

  // The controls' own state is what a missing key or a value after an error leaves in place.
  TSettingsControls settings = SettingsFromControls();
  const std::string file = SettingsFilePath().string();
  try {
    LoadSettings(SettingsFilePath(), settings);
  } catch (const std::exception& e) {
    // What was read before the error stays; the info page is not opened.
    ApplySettingsToControls(settings);
    // The user learns which file, and that nothing on the Configuration page is made up.
    std::string text = e.what();
    if (text.find(file) == std::string::npos) text = "Settings file " + file + ":\n" + text;
    throw std::runtime_error(text +
                             "\nThe values that could be read are kept; the others have their "
                             "defaults.");
  }
  ApplySettingsToControls(settings);

  // Which pages the program found is the first thing to know about a broken installation.
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::string infoPage = InfoPageAddress();
  if (infoPage == "about:blank")
    g_log(kLogDomain, G_LOG_LEVEL_WARNING,
          "The pages that come with the program were not found next to it (%s).",
          ec ? "its own location is unknown" : exe.parent_path().c_str());
  else
    g_log(kLogDomain, G_LOG_LEVEL_DEBUG, "Info page: %s", infoPage.c_str());
  FirstNavigation();
}

bool TForm1::FormCloseQuery() { return Dialogs().Confirm("Do you really want to exit ?"); }

bool TForm1::FormClose() {
  // False from the store means the key could not be made: nothing is saved and closing goes
  // on. A value or a file that cannot be written raises, and the window stays open.
  SaveSettings(SettingsFilePath(), SettingsFromControls());
  return true;
}
