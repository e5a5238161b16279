#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The address list of a batch: a plain 8-bit text file, one address per line, each used
// exactly as written. Both the desktop program's batch and the command line read it here, so
// a list behaves the same in both.

// Raised when the list file cannot be opened or read, or is no list of addresses; the message
// names the file (and the line, where one is at fault) and says why, quoting at most the start
// of a line.
class EListFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How far a list may go. The defaults lie far beyond any real list, so that only a file that
// is no list (a device, a disk image, a log) meets them: it then ends in an error naming the
// line instead of using up the memory.
struct TListBounds {
  // The longest address browsers take (2 MiB).
  size_t LineBytes = size_t{2} << 20;
  size_t Lines = 1'000'000;
  size_t TotalBytes = size_t{256} << 20;
};

// Splits list text into addresses. A line ends at a line feed or at a carriage return followed
// by a line feed; a carriage return anywhere else is dropped; a Ctrl-Z (26) ends the text.
// Nothing is trimmed. A final line break adds no empty line, but an empty text is one empty
// address, because the batch always reads a first line. A NUL byte (no address holds one, and
// the engine would cut the address there) or text beyond `bounds` raises EListFileError
// naming the line.
std::vector<std::string> ParseAddressList(std::string_view text, const TListBounds& bounds = {});

// Reads and splits the file as ParseAddressList does. Bytes are returned as they are in the
// file.
std::vector<std::string> ReadAddressList(const std::filesystem::path& file,
                                         const TListBounds& bounds = {});
// The same from a stream already open (standard input); `shownName` names it in messages.
std::vector<std::string> ReadAddressList(std::FILE* stream, const std::string& shownName,
                                         const TListBounds& bounds = {});

// An address from the list as UTF-8 for the toolkit and the engine: text that is valid UTF-8
// stays as it is, any other byte string is taken as Latin-1, so no byte is lost or rejected.
std::string AddressToUtf8(std::string_view address);
