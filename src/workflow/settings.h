#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "workflow/regstore.h"

// The values of the main window's "Configuration" page as the settings store sees them. The
// window copies its controls into this and back, so every reading and writing rule is decided
// here, where a test without a display reaches it. Defaults are the controls' initial state.
struct TSettingsControls {
  // Selection group.
  bool rbManSelection = true;
  bool rbAutoSelect = false;
  // Spin boxes hold text: what the user typed need not be a number.
  std::string SpinEdit1 = "0";
  std::string SpinEdit2 = "0";
  std::string SpinEdit3 = "0";
  std::string SpinEdit4 = "0";
  std::string ePath;
  // Format group.
  bool rbPDF = true;
  bool rbJPG = false;
  bool rbBMP = false;
  bool rbGIF = false;
  // Naming group.
  bool rbAutomatically = true;
  bool rbManually = false;
  int tbQuality = 75;           // 1..100
  int cbSize = 0;               // 0..4, -1 when no entry is selected
  std::string SpinEdit5 = "0";  // download time-out, 0..65535 seconds

  // Capture options added after the first version; files without them keep these defaults.
  bool FixedElementsOnce = true;
  bool LazyContentFirst = true;
  // The fifth format, stored after the options above; a file without it leaves the group as
  // the four values before it set it.
  bool rbPNG = false;
  // The width pages are captured at: 0 for the width the browser shows them at, otherwise a
  // width in pixels (kCaptureWidthMin..kCaptureWidthMax). A file without it keeps 0.
  int CaptureWidth = 0;

  bool operator==(const TSettingsControls&) const = default;
};

// The capture widths a stored value may hold besides 0.
inline constexpr int kCaptureWidthMin = 200;
inline constexpr int kCaptureWidthMax = 10000;

// The key below HKEY_CURRENT_USER.
inline constexpr std::string_view kSettingsKey = "\\Software\\Orv\\Vistrels";

// The value of spin box text: a whole number (optional sign, blanks around it allowed) within
// the int range, or `lowerLimit` for anything else.
int SpinTextValue(std::string_view text, int lowerLimit);

// Reads the values from the open key, in the stored order, into `controls`, applying each as
// the control would (radio groups, limits). Raises ERegistryException at the first value that
// is missing or of the wrong type; values read before it stay applied. A value whose line in
// the file is not valid keeps its control's value and the reading goes on (the store's
// Defects() say which). The paper size, the time-out, the capture options, PNG and the capture
// width each fall back to their default on any error instead.
void ReadSettings(const TRegistry& registry, TSettingsControls& controls);

// Writes every value to the open key, in the stored order. Raises ERegistryException ("Failed
// to set data for '%s'") and writes nothing more when a value cannot be written.
void WriteSettings(TRegistry& registry, const TSettingsControls& controls);

// Window creation: opens the key without creating it and reads it. Returns false when there is
// no key yet (the first run), true when it was read. Raises ERegistryFileError when nothing of
// the file can be read, and ERegistryException, after reading what can be read, when a line of
// the file is not valid (each such value named as a missing one is) or ReadSettings stops at a
// value; the key is closed either way.
bool LoadSettings(const std::filesystem::path& file, TSettingsControls& controls);

// Window close: opens the key, creating it, and writes every value. Returns false, having saved
// nothing, when the key cannot be opened or made. Raises when a value or the file cannot be
// written; the file on disk then stays as it was.
bool SaveSettings(const std::filesystem::path& file, const TSettingsControls& controls);
