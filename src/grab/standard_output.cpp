/*
 * Encodes a capture into a file inside a freshly made private temp folder, then streams that
 * file's bytes to standard output. TPrivateFolder makes the folder with mkdtemp when built and
 * removes it, with everything in it, when destroyed, so the file lives only for one call of
 * SaveCaptureToStandardOutput. The copy starts only after SaveCapture has returned.
 */
#include "grab/standard_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "workflow/savecapture.h"

namespace fs = std::filesystem;

namespace {

// A folder of our own in the temp folder, gone with everything in it when the write is done.
class TPrivateFolder {
 public:
  TPrivateFolder() {
    std::string pattern = (fs::temp_directory_path() / "vistrel-stdout-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
      throw std::runtime_error(std::string("cannot make a folder for the image: ") +
                               std::strerror(errno));
    path_ = pattern;
  }
  ~TPrivateFolder() {
    std::error_code ec;
    // The error goes into ec so the destructor never throws, even while an exception is already
    // leaving the call.
    fs::remove_all(path_, ec);
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

void CopyToStandardOutput(const fs::path& file) {
  const int in = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0)
    throw std::runtime_error("cannot read back the image: " + std::string(strerror(errno)));
  // Reads 64 KiB at a time. A read or write interrupted by a signal is retried, and a short write
  // goes on from the byte where it stopped.
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = read(in, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      close(in);
      throw std::runtime_error("cannot read back the image: " + std::string(strerror(errno)));
    }
    for (ssize_t sent = 0; sent < got;) {
      const ssize_t n = write(STDOUT_FILENO, buffer + sent, static_cast<size_t>(got - sent));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        const int error = errno;
        close(in);
        throw std::runtime_error("standard output did not take the image: " +
                                 std::string(std::strerror(error)));
      }
      sent += n;
    }
  }
  close(in);
}

}  // namespace

void SaveCaptureToStandardOutput(TImageBoxIO& io, TOutputFormat format, int quality) {
  TPrivateFolder folder;
  const fs::path file = folder.Path() / ("capture." + FormatExtension(format));
  SaveCapture(io, format, file.string(), quality);
  CopyToStandardOutput(file);
}
