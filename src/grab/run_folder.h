#pragma once

// A folder of the run's own in the temp folder, for what a run needs on disk besides its
// output: the virtual display's key and, where the session names no runtime folder, the
// engine's runtime files (which would otherwise land in the user's cache folder and stay
// there). Only we can enter it; it goes with the object. A run that was killed cannot remove
// its folder, so the name carries the process number and the next run removes every such
// folder whose process is gone.

#include <sys/types.h>

#include <filesystem>
#include <stdexcept>
#include <string>

class ERunFolderError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TRunFolder {
 public:
  // Makes "vistrel-grab-<process>-XXXXXX" in `temp`, first removing what killed runs left
  // there. Raises ERunFolderError when the folder cannot be made.
  explicit TRunFolder(const std::filesystem::path& temp);
  ~TRunFolder();
  TRunFolder(const TRunFolder&) = delete;
  TRunFolder& operator=(const TRunFolder&) = delete;

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// The process number in the name of a run folder, or -1 when `name` is none.
pid_t RunFolderOwner(const std::string& name);

// Removes the run folders in `temp` that belong to this user and whose process has ended.
void RemoveAbandonedRunFolders(const std::filesystem::path& temp);
