/*
 * Turns text a user supplies into checked preparation values: a --header argument into a name and
 * value, a cookies.txt file into cookie records, and a script file into its text. Files go through
 * ReadWhole first, which refuses folders and caps the size, so the parsers only see text that was
 * read in full. Every problem becomes a one-line EPreparationError that names the file or option
 * and, for cookies, the line.
 */
#include "workflow/pageprep.h"

#include <charconv>
#include <fstream>
#include <iterator>

namespace {

// Files are read whole: a script or a cookie jar larger than this is no script or cookie jar.
constexpr size_t kMaxFileBytes = size_t{16} << 20;

// Cuts spaces and tabs at both ends only; a text of nothing but blanks, such as " \t ", gives ""
// because no other character is found.
std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// The token characters of HTTP header names: ASCII letters, digits and the listed punctuation; a
// space, a colon or any byte at or above 0x80 is refused.
bool TokenCharacter(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  for (const char allowed : std::string_view("!#$%&'*+-.^_`|~"))
    if (c == allowed) return true;
  return false;
}

// The folder check comes first so that a folder gets its own message rather than a read failure;
// its error_code is ignored, so a path that cannot be checked goes on to the open.
std::string ReadWhole(const std::filesystem::path& file, const std::string& what) {
  std::error_code ec;
  if (std::filesystem::is_directory(file, ec))
    throw EPreparationError("the " + what + " " + file.string() + " is a folder");
  std::ifstream in(file, std::ios::binary);
  if (!in) throw EPreparationError("cannot read the " + what + " " + file.string());
  std::string text;
  char buffer[65536];
  // The loop also runs for the final short read, where read fails but gcount is above zero. The
  // size check after each append stops an endless source soon after 16 MiB, at most one 64 KiB
  // buffer past the limit.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<size_t>(in.gcount()));
    if (text.size() > kMaxFileBytes)
      throw EPreparationError("the " + what + " " + file.string() + " is larger than " +
                              std::to_string(kMaxFileBytes >> 20) + " MiB");
  }
  // Only bad() is a real read error; the eof and fail bits that the last short read sets are
  // expected.
  if (in.bad()) throw EPreparationError("cannot read the " + what + " " + file.string());
  return text;
}

// Accepts only the all-upper or all-lower spelling, so "True" is no flag; `value` is left
// untouched when false is returned.
bool Flag(const std::string& text, bool& value) {
  if (text == "TRUE" || text == "true") {
    value = true;
    return true;
  }
  if (text == "FALSE" || text == "false") {
    value = false;
    return true;
  }
  return false;
}

// Splits on every tab and keeps empty fields: "a\t\tb" gives three fields, and a line without a
// tab gives one. When tab is npos, npos - start still reaches the end of the line in substr.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

}  // namespace

// The name is everything before the first colon, so "X-A: b:c" gives the name "X-A" and the value
// "b:c".
THttpHeader ParseHttpHeader(const std::string& text) {
  const std::string wrong = "--header takes 'Name: value'";
  const size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0)
    throw EPreparationError(wrong + " with a name before the colon");
  THttpHeader header{text.substr(0, colon), Trimmed(text.substr(colon + 1))};
  for (const char c : header.Name)
    if (!TokenCharacter(c))
      throw EPreparationError(wrong + "; a header name is letters, digits and -, not \"" +
                              header.Name.substr(0, 60) + "\"");
  for (const char c : header.Value)
    if (c == '\r' || c == '\n' || c == '\0')
      throw EPreparationError("the value of the header " + header.Name +
                              " holds a line break or NUL");
  return header;
}

std::vector<TCookie> ParseCookies(const std::string& text, const std::string& fileName) {
  std::vector<TCookie> cookies;
  // A byte-order mark, as editors on some systems write one, is no part of the first line.
  size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  int lineNumber = 0;
  // A final line break adds no extra line, because start then equals text.size().
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    ++lineNumber;
    // Drops the CR of a CR LF line end so that the last field does not keep it.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    TCookie cookie;
    constexpr std::string_view kHttpOnly = "#HttpOnly_";
    // A "#HttpOnly_" prefix marks a cookie line, not a comment: the prefix is cut and the rest is
    // parsed like any other line.
    if (line.compare(0, kHttpOnly.size(), kHttpOnly) == 0) {
      cookie.HttpOnly = true;
      line.erase(0, kHttpOnly.size());
    } else if (Trimmed(line).empty() || line[0] == '#') {
      continue;
    }
    const std::vector<std::string> f = Fields(line);
    bool subdomains = false;
    // Some exporters leave out the tab before an empty value.
    bool fieldsRight = (f.size() == 7 || f.size() == 6) && !f[0].empty() && !f[5].empty() &&
                       Flag(f[1], subdomains) && Flag(f[3], cookie.Secure);
    if (fieldsRight) {
      // from_chars must consume the whole field, so "12x", "" and "+5" fail; a negative number is
      // refused after parsing.
      const auto [ptr, ec] =
          std::from_chars(f[4].data(), f[4].data() + f[4].size(), cookie.Expires);
      fieldsRight = !f[4].empty() && ec == std::errc() && ptr == f[4].data() + f[4].size() &&
                    cookie.Expires >= 0;
    }
    if (!fieldsRight)
      throw EPreparationError("the cookies file " + fileName + " is no cookies.txt file: line " +
                              std::to_string(lineNumber) +
                              " is not domain, TRUE/FALSE, path, TRUE/FALSE, expiry, name and "
                              "value separated by tabs");
    cookie.Domain = f[0];
    // The subdomain flag wins over the leading dot: "example.com" with TRUE becomes
    // ".example.com", and ".example.com" with FALSE becomes "example.com". f[0] is known to be
    // non-empty here, so [0] is in range.
    if (subdomains && cookie.Domain[0] != '.') cookie.Domain.insert(0, ".");
    if (!subdomains && cookie.Domain[0] == '.') cookie.Domain.erase(0, 1);
    // An empty path column stands for the whole site.
    cookie.Path = f[2].empty() ? "/" : f[2];
    cookie.Name = f[5];
    cookie.Value = f.size() == 7 ? f[6] : "";
    cookies.push_back(std::move(cookie));
  }
  return cookies;
}

std::vector<TCookie> ReadCookiesFile(const std::filesystem::path& file) {
  return ParseCookies(ReadWhole(file, "cookies file"), file.string());
}

std::string ReadScriptFile(const std::filesystem::path& file) {
  std::string text = ReadWhole(file, "script file");
  // Only whitespace counts as empty, so a file of blank lines is refused too.
  if (text.find_first_not_of(" \t\r\n") == std::string::npos)
    throw EPreparationError("the script file " + file.string() + " is empty");
  return text;
}
