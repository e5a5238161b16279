#include "workflow/listfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "workflow/utf8.h"

namespace {

std::string SizeText(size_t bytes) {
  if (bytes >= (size_t{1} << 20) && bytes % (size_t{1} << 20) == 0)
    return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

// The start of a line for a message: a line may be megabytes of anything, so only its first
// characters are shown, control characters as '?', on one line and as UTF-8.
std::string QuotedStart(std::string_view line) {
  constexpr size_t kShown = 60;
  size_t cut = line.size();
  if (cut > kShown) {
    cut = kShown;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
  }
  std::string shown(line.substr(0, cut));
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return "\"" + AddressToUtf8(shown) + (cut < line.size() ? "...\"" : "\"");
}

// Splits text that arrives in parts, so that a file is never held twice (as text and as
// lines) and a file that is no list is refused as soon as it shows it.
class TListSplitter {
 public:
  // `context` goes before each message (which file the list is).
  TListSplitter(const TListBounds& bounds, std::string context)
      : bounds_(bounds), context_(std::move(context)) {}

  // Takes the next part of the text; answers false once a Ctrl-Z has ended the list.
  bool Feed(std::string_view text) {
    if (ended_) return false;
    const auto ctrlZ = text.find('\x1a');
    if (ctrlZ != std::string_view::npos) {
      text = text.substr(0, ctrlZ);
      ended_ = true;
    }
    for (const char c : text) {
      if (++total_ > bounds_.TotalBytes)
        throw EListFileError(context_ + Line() + " goes beyond the " +
                             SizeText(bounds_.TotalBytes) + " a list may have");
      if (c == '\n') {
        EndLine();
        continue;
      }
      pending_ = true;
      // A CR LF pair ends the line at the LF; a lone CR is no part of any line.
      if (c == '\r') continue;
      if (c == '\0') Refuse(" holds a NUL byte, which no address can hold");
      if (line_.size() >= bounds_.LineBytes)
        Refuse(" is longer than " + SizeText(bounds_.LineBytes) +
               ", the longest address a browser takes");
      line_.push_back(c);
    }
    return !ended_;
  }

  std::vector<std::string> Finish() {
    if (pending_ || lines_.empty()) EndLine();
    return std::move(lines_);
  }

 private:
  std::string Line() const { return "line " + std::to_string(lines_.size() + 1); }

  // Refuses the line being read, showing how it starts.
  [[noreturn]] void Refuse(const std::string& why) const {
    std::string text = context_ + Line() + why;
    if (!line_.empty()) text += " (it starts " + QuotedStart(line_) + ")";
    throw EListFileError(text);
  }

  void EndLine() {
    if (lines_.size() >= bounds_.Lines)
      throw EListFileError(context_ + Line() + " is beyond the " + std::to_string(bounds_.Lines) +
                           " lines a list may have");
    lines_.push_back(std::move(line_));
    line_.clear();
    pending_ = false;
  }

  const TListBounds& bounds_;
  std::string context_;
  std::vector<std::string> lines_;
  std::string line_;
  bool pending_ = true;  // a line has been started that is not yet in `lines_`
  bool ended_ = false;
  size_t total_ = 0;
};

}  // namespace

std::vector<std::string> ParseAddressList(std::string_view text, const TListBounds& bounds) {
  TListSplitter splitter(bounds, "");
  splitter.Feed(text);
  return splitter.Finish();
}

namespace {

std::vector<std::string> ReadFromStream(std::FILE* stream, const std::string& shown,
                                        const TListBounds& bounds) {
  auto fail = [&](int error) {
    return EListFileError("Cannot read the list file \"" + shown + "\": " + std::strerror(error));
  };
  TListSplitter splitter(bounds, "The list file \"" + shown + "\" is no list of addresses: ");
  std::vector<char> buffer(size_t{1} << 16);
  for (;;) {
    errno = 0;
    const size_t got = std::fread(buffer.data(), 1, buffer.size(), stream);
    if (got == 0) {
      // A folder opens but cannot be read (EISDIR); any read error counts, not only at the end.
      if (std::ferror(stream)) throw fail(errno != 0 ? errno : EIO);
      break;
    }
    if (!splitter.Feed(std::string_view(buffer.data(), got))) break;
  }
  return splitter.Finish();
}

}  // namespace

std::vector<std::string> ReadAddressList(const std::filesystem::path& file,
                                         const TListBounds& bounds) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(std::fopen(file.c_str(), "rb"),
                                                         &std::fclose);
  if (!stream)
    throw EListFileError("Cannot read the list file \"" + file.string() +
                         "\": " + std::strerror(errno));
  return ReadFromStream(stream.get(), file.string(), bounds);
}

std::vector<std::string> ReadAddressList(std::FILE* stream, const std::string& shownName,
                                         const TListBounds& bounds) {
  return ReadFromStream(stream, shownName, bounds);
}

std::string AddressToUtf8(std::string_view address) {
  if (IsValidUtf8(address)) return std::string(address);
  std::string out;
  out.reserve(address.size() * 2);
  for (const char ch : address) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out.push_back(ch);
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}
