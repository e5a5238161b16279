/*
 * Turns the lines of an address list into addresses. ReadGrabList reads a file, or standard input
 * for "-", through ReadAddressList. GrabListAddresses then drops a byte-order mark from the first
 * line, trims blanks, skips notes and resolves relative local paths against the list's folder.
 * Both list-reader errors and an empty result leave as EUsageError, so a bad list counts as bad
 * usage.
 */
#include "grab/grab_list.h"

#include <cstdio>
#include <string_view>

#include "grab/grab_options.h"
#include "workflow/listfile.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string_view Trimmed(std::string_view line) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; };
  while (!line.empty() && blank(line.front())) line.remove_prefix(1);
  while (!line.empty() && blank(line.back())) line.remove_suffix(1);
  return line;
}

// A relative path naming a file beside the list becomes that file's absolute path; anything
// else (an address, a host name, a file that is not there) stays as written, and the run
// decides what it is.
std::string BesideTheList(const std::string& entry, const fs::path& folder) {
  // An absolute path or anything with a scheme is kept untouched. Otherwise the folder decides:
  // with the list in /data, "pages/a.html" becomes /data/pages/a.html only if that file exists.
  if (entry[0] == '/' || entry.find("://") != std::string::npos) return entry;
  std::error_code ec;
  const fs::path beside = folder / entry;
  if (!fs::is_regular_file(beside, ec)) return entry;
  const fs::path absolute = fs::absolute(beside, ec);
  // If the path cannot be made absolute, the entry is kept as written rather than failing the
  // whole list.
  return ec ? entry : absolute.lexically_normal().string();
}

}  // namespace

std::vector<std::string> GrabListAddresses(const std::vector<std::string>& lines,
                                           const fs::path& folder) {
  std::vector<std::string> addresses;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    // The mark is looked for only at the start of the first line, the one place a file can carry
    // it.
    if (i == 0 && line.substr(0, kByteOrderMark.size()) == kByteOrderMark)
      line.remove_prefix(kByteOrderMark.size());
    line = Trimmed(line);
    // A '#' makes a note only as the first character after the blanks, so an address with a later
    // '#' (a fragment) is kept.
    if (line.empty() || line.front() == '#') continue;
    addresses.push_back(BesideTheList(AddressToUtf8(line), folder));
  }
  return addresses;
}

std::vector<std::string> ReadGrabList(const std::string& list) {
  const bool standardInput = list == "-";
  const std::string shown = standardInput ? "standard input" : list;
  std::vector<std::string> addresses;
  try {
    if (standardInput) {
      addresses = GrabListAddresses(ReadAddressList(stdin, shown), fs::path("."));
    } else {
      // A list named without a folder, such as "pages.txt", has an empty parent and is read
      // against ".".
      const fs::path folder = fs::path(list).parent_path();
      addresses = GrabListAddresses(ReadAddressList(list), folder.empty() ? fs::path(".") : folder);
    }
  } catch (const EListFileError& e) {
    throw EUsageError(e.what());
  }
  if (addresses.empty())
    throw EUsageError("the list " + (standardInput ? shown : "file " + list) +
                      " holds no address (blank lines and lines starting with # are skipped)");
  return addresses;
}
