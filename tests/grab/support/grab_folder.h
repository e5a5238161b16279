#pragma once

// A folder of its own for each test of vistrel-grab, removed with everything in it.

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace vistrel_test {

class TGrabFolder {
 public:
  TGrabFolder() {
    char pattern[] = "/tmp/vistrel-grab-test-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TGrabFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TGrabFolder(const TGrabFolder&) = delete;
  TGrabFolder& operator=(const TGrabFolder&) = delete;
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  std::string Path() const { return path_.string(); }
  // Every entry, hidden ones included, sorted.
  std::vector<std::string> Entries() const { return EntriesOf(path_); }
  static std::vector<std::string> EntriesOf(const std::filesystem::path& path) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path))
      names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace vistrel_test
