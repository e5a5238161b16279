#include "grab/run_folder.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace fs = std::filesystem;

namespace {

constexpr const char* kPrefix = "vistrel-grab-";

}  // namespace

pid_t RunFolderOwner(const std::string& name) {
  // "vistrel-grab-<digits>-XXXXXX", the last part as mkdtemp fills it in.
  const size_t prefix = std::strlen(kPrefix);
  if (name.compare(0, prefix, kPrefix) != 0) return -1;
  const size_t dash = name.find('-', prefix);
  if (dash == std::string::npos || dash == prefix || dash > prefix + 9 || name.size() != dash + 7)
    return -1;
  pid_t pid = 0;
  for (size_t i = prefix; i < dash; ++i) {
    if (name[i] < '0' || name[i] > '9') return -1;
    pid = pid * 10 + (name[i] - '0');
  }
  return pid > 0 ? pid : -1;
}

void RemoveAbandonedRunFolders(const fs::path& temp) {
  std::error_code ec;
  for (fs::directory_iterator it(temp, ec), end; !ec && it != end; it.increment(ec)) {
    const pid_t owner = RunFolderOwner(it->path().filename().string());
    if (owner <= 0) continue;
    // A folder of another user is theirs to clean up, and a living process may be a run (or,
    // its number taken again, anything else): both are left alone.
    struct stat info {};
    if (lstat(it->path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid())
      continue;
    if (kill(owner, 0) == 0 || errno != ESRCH) continue;
    std::error_code removed;
    fs::remove_all(it->path(), removed);
  }
}

TRunFolder::TRunFolder(const fs::path& temp) {
  RemoveAbandonedRunFolders(temp);
  std::string pattern =
      (temp / (std::string(kPrefix) + std::to_string(getpid()) + "-XXXXXX")).string();
  if (!mkdtemp(pattern.data()))
    throw ERunFolderError("cannot make a folder for the run in " + temp.string() + ": " +
                          std::strerror(errno));
  path_ = pattern;
}

TRunFolder::~TRunFolder() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}
