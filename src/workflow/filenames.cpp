#include "workflow/filenames.h"

#include <cstdio>
#include <filesystem>
#include <string_view>

namespace {

// The longest name one folder entry may have on the file systems in use.
constexpr size_t kMaxNameBytes = 255;

bool Replaced(char32_t c) {
  switch (c) {
    case U'"':
    case U'*':
    case U'+':
    case U',':
    case U'/':
    case U':':
    case U'<':
    case U'>':
    case U'?':
    case U'\\':
    case U'|':
      return true;
    default:
      return false;
  }
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else {
    // Only Latin-1 reaches here, so two bytes always suffice.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes one UTF-8 character at `pos` and advances past it; answers U+FFFD for a byte
// sequence that is not valid UTF-8 (one byte consumed), which then becomes "?" like any
// character beyond Latin-1.
char32_t NextChar(std::string_view text, size_t& pos) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  int extra = 0;
  char32_t c = 0;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1;
    c = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2;
    c = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3;
    c = lead & 0x07;
  } else {
    ++pos;
    return 0xFFFD;
  }
  if (pos + extra >= text.size()) {
    ++pos;
    return 0xFFFD;
  }
  for (int i = 1; i <= extra; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) {
      ++pos;
      return 0xFFFD;
    }
    c = (c << 6) | (byte(pos + i) & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  if (c < kMin[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++pos;
    return 0xFFFD;
  }
  pos += extra + 1;
  return c;
}

}  // namespace

std::string TimeStamp(const std::tm& local) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d-%02d-%02d_%02d-%02d-%02d", local.tm_year % 100,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

std::string TimeStampNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return TimeStamp(local);
}

std::string CleanPagePart(const std::string& title) {
  std::string out;
  size_t pos = 0;
  while (pos < title.size()) {
    char32_t c = NextChar(title, pos);
    if (c > 0xFF) c = U'?';
    if (Replaced(c)) c = U'_';
    AppendUtf8(out, c);
  }
  return out;
}

std::string FolderWithSeparator(const std::string& folder) {
  if (folder.empty() || folder.back() == kFolderSeparator) return folder;
  return folder + kFolderSeparator;
}

namespace {

// Cuts `part` at a character boundary so that it takes at most `room` bytes.
std::string CutToFit(const std::string& part, size_t room) {
  if (part.size() <= room) return part;
  size_t end = room;
  while (end > 0 && (static_cast<unsigned char>(part[end]) & 0xC0) == 0x80) --end;
  return part.substr(0, end);
}

}  // namespace

std::string AutomaticImageName(const std::string& folder, const std::string& stamp,
                               const std::string& title, TOutputFormat format) {
  const std::string head = "VST_" + stamp + "_";
  const std::string tail = "." + FormatExtension(format);
  const size_t fixed = head.size() + tail.size();
  const size_t room = kMaxNameBytes > fixed ? kMaxNameBytes - fixed : 0;
  return folder + head + CutToFit(CleanPagePart(title), room) + tail;
}

std::string AutomaticPdfName(const std::string& folder, const std::string& stamp) {
  return folder + "VST_" + stamp + ".pdf";
}

std::string FreeFileName(const std::string& name) {
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(name, ec))) return name;
  const size_t slash = name.rfind('/');
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = name.size();
  for (int n = 2;; ++n) {
    std::string candidate = name.substr(0, dot) + "_" + std::to_string(n) + name.substr(dot);
    if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, ec))) return candidate;
  }
}
