/*
 * Puts the dialog interface onto GTK: every call builds its own dialog, made transient for parent_
 * when one is set, and waits in RunModal, which turns the default main context until the response
 * signal fires. ChooseFile turns the "description|pattern" string into GTK filters and, when
 * saving, adds the default extension itself, asking before it replaces a file the chooser never
 * showed. Any cancel, closed window or absent file comes back as an empty string.
 */
#include "app/gtk_dialogs.h"

#include <glib.h>
#include <gtkmm/filechooserdialog.h>
#include <gtkmm/filefilter.h>
#include <gtkmm/messagedialog.h>

#include <filesystem>
#include <vector>

namespace {

// Shows `dialog` and runs the main loop until it is answered; closing its window counts as
// an answer too.
int RunModal(Gtk::Dialog& dialog) {
  int response = Gtk::ResponseType::NONE;
  bool answered = false;
  // The handler writes to this frame's locals, so it is disconnected before returning, while the
  // dialog itself lives on in the caller.
  auto connection = dialog.signal_response().connect([&](int r) {
    response = r;
    answered = true;
  });
  dialog.set_modal(true);
  // Closing the window hides the dialog but keeps the object, so the caller can still read it
  // afterwards.
  dialog.set_hide_on_close(true);
  dialog.show();
  while (!answered) g_main_context_iteration(nullptr, TRUE);
  connection.disconnect();
  dialog.hide();
  return response;
}

int RunMessage(Gtk::Window* parent, const std::string& title, const std::string& text,
               Gtk::MessageType type, Gtk::ButtonsType buttons) {
  // Markup is off, so the text appears literally even when a file name holds '&' or '<'.
  Gtk::MessageDialog box(text, false, type, buttons, true);
  if (parent != nullptr) box.set_transient_for(*parent);
  box.set_title(title);
  return RunModal(box);
}

// Keeps empty parts and always returns at least one: "" gives {""} and "a||b" gives {"a", "",
// "b"}.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// "description|pattern|..." into filters. A "*.ext" pattern matches the extension in any
// case, so "*.PDF" also shows the ".pdf" files this program writes.
void AddFilters(Gtk::FileChooserDialog& dialog, const std::string& filter) {
  const std::vector<std::string> parts = Split(filter, '|');
  // Reads description and pattern in pairs; a trailing description with no pattern is dropped, and
  // an empty filter adds none.
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    auto entry = Gtk::FileFilter::create();
    entry->set_name(parts[i]);
    for (const std::string& pattern : Split(parts[i + 1], ';')) {
      if (pattern == "*.*" || pattern == "*")
        entry->add_pattern("*");
      else if (pattern.rfind("*.", 0) == 0)
        entry->add_suffix(pattern.substr(2));
      else
        entry->add_pattern(pattern);
    }
    dialog.add_filter(entry);
    // The first filter is the one shown at the start.
    if (i == 0) dialog.set_filter(entry);
  }
}

}  // namespace

void TGtkDialogs::ShowMessage(const std::string& title, const std::string& text) {
  RunMessage(parent_, title, text, Gtk::MessageType::INFO, Gtk::ButtonsType::OK);
}

void TGtkDialogs::ShowError(const std::string& title, const std::string& text) {
  RunMessage(parent_, title, text, Gtk::MessageType::ERROR, Gtk::ButtonsType::OK);
}

// Any answer but Yes, closing the box included, counts as No.
bool TGtkDialogs::Confirm(const std::string& text) {
  return RunMessage(parent_, "Confirm", text, Gtk::MessageType::QUESTION,
                    Gtk::ButtonsType::YES_NO) == Gtk::ResponseType::YES;
}

std::string TGtkDialogs::ChooseFile(const TFileDialogOptions& options) {
  const auto action =
      options.FileMustExist ? Gtk::FileChooser::Action::OPEN : Gtk::FileChooser::Action::SAVE;
  Gtk::FileChooserDialog dialog(options.Title, action, true);
  if (parent_ != nullptr) dialog.set_transient_for(*parent_);
  dialog.set_resizable(true);
  dialog.add_button("_Cancel", Gtk::ResponseType::CANCEL);
  dialog.add_button(options.FileMustExist ? "_Open" : "_Save", Gtk::ResponseType::ACCEPT);
  AddFilters(dialog, options.Filter);
  std::error_code ec;
  // The folder is used only when it exists; the error code keeps the check from throwing.
  if (!options.InitialDir.empty() && std::filesystem::is_directory(options.InitialDir, ec))
    dialog.set_current_folder(Gio::File::create_for_path(options.InitialDir));
  if (RunModal(dialog) != Gtk::ResponseType::ACCEPT) return "";
  auto file = dialog.get_file();
  if (!file) return "";
  const std::string chosen = file->get_path();
  if (options.FileMustExist) return chosen;
  // The chooser asked about replacing the name it returned; a name that only exists once the
  // extension is added has not been asked about yet.
  const std::string name = WithDefaultExtension(chosen, options.DefaultExt);
  // Refusing to replace returns "" just as a cancel does; a path that cannot be checked counts as
  // not existing.
  if (name != chosen && std::filesystem::exists(name, ec) &&
      !Confirm("The file " + name + " already exists. Do you want to replace it?"))
    return "";
  return name;
}

std::string TGtkDialogs::ChooseFolder(const std::string& title) {
  Gtk::FileChooserDialog dialog(title, Gtk::FileChooser::Action::SELECT_FOLDER, true);
  if (parent_ != nullptr) dialog.set_transient_for(*parent_);
  dialog.set_resizable(true);
  dialog.add_button("_Cancel", Gtk::ResponseType::CANCEL);
  dialog.add_button("_Select", Gtk::ResponseType::ACCEPT);
  if (RunModal(dialog) != Gtk::ResponseType::ACCEPT) return "";
  auto file = dialog.get_file();
  return file ? file->get_path() : std::string();
}
