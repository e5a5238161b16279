#pragma once

// The list files of the command line. Unlike the desktop batch, which navigates to every line
// as written, a list here is a file a person or a script keeps: blank lines and lines whose
// first character (after blanks) is "#" are notes and skipped, blanks around an address are
// dropped, a UTF-8 byte-order mark at the start is ignored, and a relative path of a local
// file is read against the list's own folder, so a list and its pages can move together.

#include <filesystem>
#include <string>
#include <vector>

// The addresses of list lines (as split by the list reader) of a list in `folder`. Lines
// that are not valid UTF-8 are taken as Latin-1, as the desktop batch does.
std::vector<std::string> GrabListAddresses(const std::vector<std::string>& lines,
                                           const std::filesystem::path& folder);

// Reads the list `list` ("-": standard input, its paths read against the current folder).
// Raises EUsageError for a list that cannot be read, is no list, or holds no address.
std::vector<std::string> ReadGrabList(const std::string& list);
