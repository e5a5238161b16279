#include "workflow/settings.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <limits>

namespace {

// Selecting a radio button clears the others of its group; reading a 0 clears only its own.
void ApplyRadio(std::initializer_list<bool*> group, bool* button, bool selected) {
  if (selected) {
    for (bool* other : group) *other = false;
  }
  *button = selected;
}

// Runs one read whose failure must not end loading: the value keeps `fallback`.
template <class T>
void Guarded(T& target, T fallback, const std::function<T()>& read) {
  try {
    target = read();
  } catch (const ERegistryException&) {
    target = fallback;
  }
}

}  // namespace

int SpinTextValue(std::string_view text, int lowerLimit) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return lowerLimit;
  }
  if (text.empty() || text.front() == '+') return lowerLimit;
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return lowerLimit;
  return value;
}

void ReadSettings(const TRegistry& r, TSettingsControls& c) {
  auto yes = [&](const char* name) { return r.ReadInteger(name) != 0; };
  auto number = [&](const char* name) { return std::to_string(r.ReadInteger(name)); };
  // A value whose line in the file is damaged keeps the control's value, and reading goes on:
  // the values after it are as good as those before it, and the next close would otherwise
  // write the controls' initial state over them. The damage is reported by the caller.
  auto read = [](const std::function<void()>& apply) {
    try {
      apply();
    } catch (const ERegistryUnreadableValue&) {
    }
  };
  const std::initializer_list<bool*> selection = {&c.rbManSelection, &c.rbAutoSelect};
  const std::initializer_list<bool*> formats = {&c.rbPDF, &c.rbJPG, &c.rbBMP, &c.rbGIF, &c.rbPNG};
  const std::initializer_list<bool*> naming = {&c.rbAutomatically, &c.rbManually};

  read([&] { ApplyRadio(selection, &c.rbManSelection, yes("ManSelection")); });
  read([&] { ApplyRadio(selection, &c.rbAutoSelect, yes("AutoSelect")); });
  read([&] { c.SpinEdit1 = number("SelX1"); });
  read([&] { c.SpinEdit2 = number("SelY1"); });
  read([&] { c.SpinEdit3 = number("SelX2"); });
  read([&] { c.SpinEdit4 = number("SelY2"); });
  read([&] { c.ePath = r.ReadString("Path"); });
  read([&] { ApplyRadio(formats, &c.rbPDF, yes("PDF")); });
  read([&] { ApplyRadio(formats, &c.rbJPG, yes("JPG")); });
  read([&] { ApplyRadio(formats, &c.rbBMP, yes("BMP")); });
  read([&] { ApplyRadio(formats, &c.rbGIF, yes("GIF")); });
  read([&] { ApplyRadio(naming, &c.rbAutomatically, yes("Automatically")); });
  read([&] { ApplyRadio(naming, &c.rbManually, yes("Manually")); });
  read([&] { c.tbQuality = std::clamp(r.ReadInteger("Quality"), 1, 100); });

  Guarded<int>(c.cbSize, 0, [&] {
    const int index = r.ReadInteger("PDFPaperSize");
    return index >= 0 && index <= 4 ? index : -1;
  });
  Guarded<std::string>(c.SpinEdit5, "0", [&] {
    return std::to_string(std::clamp(r.ReadInteger("DownloadTimeout"), 0, 65535));
  });
  // Options a file from an older version does not hold: each keeps its default when missing.
  const TSettingsControls defaults;
  Guarded<bool>(c.FixedElementsOnce, defaults.FixedElementsOnce,
                [&] { return yes("FixedElementsOnce"); });
  Guarded<bool>(c.LazyContentFirst, defaults.LazyContentFirst,
                [&] { return yes("LazyContentFirst"); });
  // The fifth format came after the four above; without it in the file, they decide alone.
  try {
    ApplyRadio(formats, &c.rbPNG, yes("PNG"));
  } catch (const ERegistryException&) {
  }
  Guarded<int>(c.CaptureWidth, defaults.CaptureWidth, [&] {
    const int width = r.ReadInteger("CaptureWidth");
    return width >= kCaptureWidthMin && width <= kCaptureWidthMax ? width : 0;
  });
}

void WriteSettings(TRegistry& r, const TSettingsControls& c) {
  auto flag = [&](const char* name, bool value) { r.WriteInteger(name, value ? 1 : 0); };
  flag("ManSelection", c.rbManSelection);
  flag("AutoSelect", c.rbAutoSelect);
  r.WriteInteger("SelX1", SpinTextValue(c.SpinEdit1, 0));
  r.WriteInteger("SelY1", SpinTextValue(c.SpinEdit2, 0));
  r.WriteInteger("SelX2", SpinTextValue(c.SpinEdit3, 0));
  r.WriteInteger("SelY2", SpinTextValue(c.SpinEdit4, 0));
  r.WriteString("Path", c.ePath);
  flag("PDF", c.rbPDF);
  flag("JPG", c.rbJPG);
  flag("BMP", c.rbBMP);
  flag("GIF", c.rbGIF);
  flag("Automatically", c.rbAutomatically);
  flag("Manually", c.rbManually);
  r.WriteInteger("Quality", c.tbQuality);
  r.WriteInteger("PDFPaperSize", c.cbSize >= 0 && c.cbSize <= 4 ? c.cbSize : -1);
  r.WriteInteger("DownloadTimeout", SpinTextValue(c.SpinEdit5, 0));
  flag("FixedElementsOnce", c.FixedElementsOnce);
  flag("LazyContentFirst", c.LazyContentFirst);
  flag("PNG", c.rbPNG);
  r.WriteInteger("CaptureWidth", c.CaptureWidth);
}

bool LoadSettings(const std::filesystem::path& file, TSettingsControls& controls) {
  TRegistry registry(file);
  const bool found = registry.OpenKey(kSettingsKey, false);
  std::string readError;
  if (found) {
    try {
      ReadSettings(registry, controls);
    } catch (const ERegistryException& e) {
      readError = e.what();
    }
  }
  // Named while the key is open, so a damaged value reads like the value it is.
  std::vector<std::string> report = registry.DefectMessages();
  registry.CloseKey();
  if (!report.empty()) {
    // The next close rewrites the file from what could be read: the user learns where the
    // rest is kept.
    const size_t more = report.size() - 1;
    report.resize(1);
    if (more > 0) {
      report.back() += " (and " + std::to_string(more) +
                       (more == 1 ? " more line" : " more lines") + " not valid)";
    }
    report.push_back("The file as it is now is kept as \"" + file.string() +
                     ".bak\" when the settings are next saved.");
  }
  if (!readError.empty()) report.push_back(readError);
  if (!report.empty()) {
    std::string text;
    for (const auto& line : report) text += (text.empty() ? "" : "\n") + line;
    throw ERegistryException(text);
  }
  return found;
}

bool SaveSettings(const std::filesystem::path& file, const TSettingsControls& controls) {
  TRegistry registry(file);
  if (!registry.OpenKey(kSettingsKey, true)) return false;
  WriteSettings(registry, controls);
  registry.CloseKey();
  return true;
}
