#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The address list of a batch: a plain 8-bit text file, one address per line, each used
// exactly as written. Both the desktop program's batch and the command line read it here, so
// a list behaves the same in both.

// Raised when the list file cannot be opened or read; the message names the file and says why.
class EListFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Splits list text into addresses. A line ends at a line feed or at a carriage return followed
// by a line feed; a carriage return anywhere else is dropped; a Ctrl-Z (26) ends the text.
// Nothing is trimmed and a line has no length limit. A final line break adds no empty line,
// but an empty text is one empty address, because the batch always reads a first line.
std::vector<std::string> ParseAddressList(std::string_view text);

// Reads and splits the file. Bytes are returned as they are in the file.
std::vector<std::string> ReadAddressList(const std::filesystem::path& file);

// An address from the list as UTF-8 for the toolkit and the engine: text that is valid UTF-8
// stays as it is, any other byte string is taken as Latin-1, so no byte is lost or rejected.
std::string AddressToUtf8(std::string_view address);
