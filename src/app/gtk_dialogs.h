#pragma once

#include <gtkmm/window.h>

#include "app/dialogs.h"

// The real dialogs: GTK message boxes and file choosers, transient for the main window. Each
// runs the main loop until it is answered, so the handler that asked waits for the answer
// while the window keeps painting.
class TGtkDialogs : public TDialogs {
 public:
  explicit TGtkDialogs(Gtk::Window* parent = nullptr) : parent_(parent) {}
  void SetParent(Gtk::Window* parent) { parent_ = parent; }

  void ShowMessage(const std::string& title, const std::string& text) override;
  void ShowError(const std::string& title, const std::string& text) override;
  bool Confirm(const std::string& text) override;
  std::string ChooseFile(const TFileDialogOptions& options) override;
  std::string ChooseFolder(const std::string& title) override;

 private:
  Gtk::Window* parent_;
};
