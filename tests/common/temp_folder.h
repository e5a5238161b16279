// Folders for the files tests make. They go into the temp folder the environment names
// (TMPDIR, else /tmp), so that a test run can give its tests a folder of their own and see
// afterwards that they took away everything they made.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace vistrel_test {

// Makes a new, empty folder named `prefix` and six random characters; its path, or an empty
// string when no folder could be made.
inline std::string MakeTempFolder(const std::string& prefix) {
  std::error_code error;
  std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) base = "/tmp";
  std::string pattern = (base / (prefix + "XXXXXX")).string();
  if (!mkdtemp(pattern.data())) return {};
  return pattern;
}

}  // namespace vistrel_test
