#include "workflow/listfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "workflow/utf8.h"

std::vector<std::string> ParseAddressList(std::string_view text) {
  const auto ctrlZ = text.find('\x1a');
  if (ctrlZ != std::string_view::npos) text = text.substr(0, ctrlZ);

  std::vector<std::string> lines;
  std::string line;
  bool pending = true;  // a line has been started that is not yet in `lines`
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      lines.push_back(std::move(line));
      line.clear();
      pending = false;
      continue;
    }
    pending = true;
    if (c == '\r') {
      // A CR LF pair ends the line at the LF; a lone CR is no part of any line.
      continue;
    }
    line.push_back(c);
  }
  if (pending || lines.empty()) lines.push_back(std::move(line));
  return lines;
}

std::vector<std::string> ReadAddressList(const std::filesystem::path& file) {
  auto fail = [&](int error) {
    return EListFileError("Cannot read the list file \"" + file.string() +
                          "\": " + std::strerror(error));
  };
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(std::fopen(file.c_str(), "rb"),
                                                         &std::fclose);
  if (!stream) throw fail(errno);
  std::string text;
  char buffer[65536];
  for (;;) {
    errno = 0;
    const size_t got = std::fread(buffer, 1, sizeof buffer, stream.get());
    text.append(buffer, got);
    if (got < sizeof buffer) {
      // A folder opens but cannot be read (EISDIR); any read error counts, not only at the end.
      if (std::ferror(stream.get())) throw fail(errno != 0 ? errno : EIO);
      break;
    }
  }
  return ParseAddressList(text);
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
