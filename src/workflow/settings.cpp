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

  ApplyRadio({&c.rbManSelection, &c.rbAutoSelect}, &c.rbManSelection, yes("ManSelection"));
  ApplyRadio({&c.rbManSelection, &c.rbAutoSelect}, &c.rbAutoSelect, yes("AutoSelect"));
  c.SpinEdit1 = number("SelX1");
  c.SpinEdit2 = number("SelY1");
  c.SpinEdit3 = number("SelX2");
  c.SpinEdit4 = number("SelY2");
  c.ePath = r.ReadString("Path");
  const std::initializer_list<bool*> formats = {&c.rbPDF, &c.rbJPG, &c.rbBMP, &c.rbGIF};
  ApplyRadio(formats, &c.rbPDF, yes("PDF"));
  ApplyRadio(formats, &c.rbJPG, yes("JPG"));
  ApplyRadio(formats, &c.rbBMP, yes("BMP"));
  ApplyRadio(formats, &c.rbGIF, yes("GIF"));
  ApplyRadio({&c.rbAutomatically, &c.rbManually}, &c.rbAutomatically, yes("Automatically"));
  ApplyRadio({&c.rbAutomatically, &c.rbManually}, &c.rbManually, yes("Manually"));
  c.tbQuality = std::clamp(r.ReadInteger("Quality"), 1, 100);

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
}

bool LoadSettings(const std::filesystem::path& file, TSettingsControls& controls) {
  TRegistry registry(file);
  if (!registry.OpenKey(kSettingsKey, false)) return false;
  ReadSettings(registry, controls);
  registry.CloseKey();
  return true;
}

bool SaveSettings(const std::filesystem::path& file, const TSettingsControls& controls) {
  TRegistry registry(file);
  if (!registry.OpenKey(kSettingsKey, true)) return false;
  WriteSettings(registry, controls);
  registry.CloseKey();
  return true;
}
