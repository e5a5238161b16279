#pragma once

// Every question the window asks the user goes through this interface, so that the window's
// handlers can be driven by a script in tests. Each call is modal: it returns only when the
// user has answered, and the handler that asked goes on with the answer.

#include <string>

// The options of a file dialog, as the window sets them before showing it.
struct TFileDialogOptions {
  std::string Title;
  // "description|pattern" entries, separated by "|" as well: "Jpeg files (*.jpg)|*.jpg".
  std::string Filter;
  // Added (after a dot) to a typed name without an extension; "" or "*" adds nothing.
  std::string DefaultExt;
  std::string InitialDir;
  // A file to open that must exist (a list to read); otherwise a name to write, which may be
  // new and is confirmed before an existing file is replaced.
  bool FileMustExist = false;
};

class TDialogs {
 public:
  virtual ~TDialogs() = default;
  // An information box: `title`, the text and "OK".
  virtual void ShowMessage(const std::string& title, const std::string& text) = 0;
  // An error box titled `title`.
  virtual void ShowError(const std::string& title, const std::string& text) = 0;
  // A box titled "Confirm" with Yes and No; true for Yes.
  virtual bool Confirm(const std::string& text) = 0;
  // The chosen file's full name, or "" when cancelled.
  virtual std::string ChooseFile(const TFileDialogOptions& options) = 0;
  // The chosen folder's path, or "" when cancelled.
  virtual std::string ChooseFolder(const std::string& title) = 0;
};

// Adds the default extension to `name` when its last component has none.
std::string WithDefaultExtension(const std::string& name, const std::string& defaultExt);
