#include "workflow/filenames.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

namespace {

// What a name written by the command line cannot hold: the folder separators; what the file
// systems of memory cards and shared Windows folders refuse (" * : < > ? |); control
// characters, which terminals act on and line-based tools split at; and the invisible marks
// that make a name show its characters in another order than they are in.
bool NotInUnicodeName(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case U'/':
    case U'\\':
    case U'"':
    case U'*':
    case U':':
    case U'<':
    case U'>':
    case U'?':
    case U'|':
    case 0xFFFD:  // a byte that was not UTF-8 (or the replacement character itself)
    case 0x2028:  // line and paragraph separators
    case 0x2029:
      return true;
    default:
      return (c >= 0x200E && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
             (c >= 0x2066 && c <= 0x2069);
  }
}

void AppendAnyUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string UnicodePagePart(const std::string& title) {
  std::string out;
  size_t pos = 0;
  while (pos < title.size()) {
    const char32_t c = NextChar(title, pos);
    AppendAnyUtf8(out, NotInUnicodeName(c) ? U'_' : c);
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

std::string AutomaticUnicodeName(const std::string& folder, const std::string& stamp,
                                 const std::string& title, TOutputFormat format) {
  const std::string head = "VST_" + stamp + "_";
  const std::string tail = "." + FormatExtension(format);
  const size_t fixed = head.size() + tail.size();
  const size_t room = kMaxNameBytes > fixed ? kMaxNameBytes - fixed : 0;
  return folder + head + CutToFit(UnicodePagePart(title), room) + tail;
}

std::string AutomaticPdfName(const std::string& folder, const std::string& stamp) {
  return folder + "VST_" + stamp + ".pdf";
}

std::string NumberedFileName(const std::string& name, int number) {
  const size_t slash = name.rfind('/');
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot < start) dot = name.size();
  const std::string counter = "_" + std::to_string(number);
  const std::string stem = name.substr(start, dot - start);
  const std::string tail = counter + name.substr(dot);
  // A name already at the limit gives up the end of its stem (a whole character at a time)
  // to the counter, rather than becoming a name no folder can hold.
  const size_t room = kMaxNameBytes > tail.size() ? kMaxNameBytes - tail.size() : 0;
  return name.substr(0, start) + CutToFit(stem, room) + tail;
}

std::string FreeFileName(const std::string& name) {
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(name, ec))) return name;
  for (int n = 2;; ++n) {
    std::string candidate = NumberedFileName(name, n);
    if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, ec))) return candidate;
  }
}

int ClaimFreeFileName(std::string& name) {
  // Bounded so that a folder that refuses every name for a reason other than the name being
  // taken cannot keep us here; that many taken names in one second do not happen.
  constexpr int kMaxNumber = 100000;
  for (int n = 1; n <= kMaxNumber; ++n) {
    const std::string candidate = n == 1 ? name : NumberedFileName(name, n);
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      name = candidate;
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

void ReleaseClaimedFileName(const std::string& name) {
  struct stat entry {};
  // Only the empty file the claim made: a save that got as far as replacing it has written
  // the page, and a file someone put there since is theirs.
  if (::lstat(name.c_str(), &entry) == 0 && S_ISREG(entry.st_mode) && entry.st_size == 0)
    ::unlink(name.c_str());
}
