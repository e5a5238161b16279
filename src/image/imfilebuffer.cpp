#include "imfilebuffer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "imbitmap.h"
#include "platform/safefile.h"

namespace {

constexpr int64_t kCopyChunk = 1048576;

}  // namespace

TImFileBuffer::~TImFileBuffer() { Close(); }

std::string TImFileBuffer::SystemTempFolder() {
  std::error_code error;
  std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  std::string name = error ? std::string("/tmp") : folder.string();
  if (name.empty() || name.back() != '/') name += '/';
  return name;
}

bool TImFileBuffer::Create(const std::string& folder, int64_t size) {
  Close();
  const std::string base = folder.empty() ? SystemTempFolder() : folder;
  // A new name every time (O_EXCL), private to us (0600).
  std::string name;
  const int fd = CreateUniqueFile(base + "IMG-", ".tmp", 0600, name);
  if (fd < 0) return false;
  // The blocks are reserved now, not merely the length set: a sparse file takes its rows
  // until the disk is full and then loses the rest without a word. A disk without the room
  // says so here, and the caller keeps the image in memory instead.
  if ((size > 0 && ::posix_fallocate(fd, 0, static_cast<off_t>(size)) != 0) ||
      (size == 0 && ::ftruncate(fd, 0) != 0)) {
    ::close(fd);
    ::unlink(name.c_str());
    return false;
  }
  fd_ = fd;
  fileName_ = std::move(name);
  return true;
}

void TImFileBuffer::Close() {
  // The file goes away: what is still mapped has nowhere to go.
  windows_.clear();
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlink(fileName_.c_str());
  }
  fd_ = -1;
  fileName_.clear();
}

int64_t TImFileBuffer::Size() const {
  struct stat info {};
  if (fd_ < 0 || ::fstat(fd_, &info) != 0) return 0;
  return info.st_size;
}

void TImFileBuffer::ReadAt(int64_t offset, uint8_t* data, int64_t length) {
  while (length > 0) {
    ssize_t got = ::pread(fd_, data, static_cast<size_t>(length), static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    data += got;
    offset += got;
    length -= got;
  }
  if (length > 0) std::memset(data, 0, static_cast<size_t>(length));  // beyond the end
}

void TImFileBuffer::WriteAt(int64_t offset, const uint8_t* data, int64_t length) {
  while (length > 0) {
    ssize_t put = ::pwrite(fd_, data, static_cast<size_t>(length), static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    // Rows that do not reach the file would read back as black later; the image is no longer
    // whole, and whoever is writing it must hear of it.
    if (put <= 0) throw EImError("Cannot write the image to its temporary file " + fileName_);
    data += put;
    offset += put;
    length -= put;
  }
}

uint8_t* TImFileBuffer::Map(int64_t offset, int64_t length, uint8_t flags) {
  TWindow window;
  window.offset = offset;
  window.length = length;
  window.flags = flags;
  // Filled once: from the file, or with zeroes so that padding never carries stale memory.
  window.data = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(length));
  if ((flags & wfRead) && fd_ >= 0)
    ReadAt(offset, window.data.get(), length);
  else
    std::memset(window.data.get(), 0, static_cast<size_t>(length));
  uint8_t* address = window.data.get();
  windows_.push_back(std::move(window));
  return address;
}

void TImFileBuffer::WriteBack(const TWindow& window) {
  if ((window.flags & wfWrite) && fd_ >= 0)
    WriteAt(window.offset, window.data.get(), window.length);
}

void TImFileBuffer::Unmap(uint8_t* address) {
  auto it = std::find_if(windows_.begin(), windows_.end(),
                         [address](const TWindow& w) { return w.data.get() == address; });
  if (it == windows_.end()) return;
  TWindow window = std::move(*it);
  windows_.erase(it);
  WriteBack(window);
}

void TImFileBuffer::UnmapAll() {
  std::vector<TWindow> windows;
  windows.swap(windows_);
  for (const TWindow& window : windows) WriteBack(window);
}

void TImFileBuffer::CopyFrom(TImFileBuffer& source, int64_t offset, int64_t length) {
  if (fd_ < 0 || source.fd_ < 0 || length <= 0) return;
  source.UnmapAll();
  UnmapAll();
  int64_t done = 0;
  if (offset == 0 && length == source.Size()) {
    // The kernel's own copy: no trip through user memory, and a reflink where the file system
    // offers one.
    loff_t in = 0, out = 0;
    while (done < length) {
      ssize_t n =
          ::copy_file_range(source.fd_, &in, fd_, &out, static_cast<size_t>(length - done), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += n;
    }
  }
  if (done >= length) return;
  std::unique_ptr<uint8_t[]> chunk = std::make_unique<uint8_t[]>(kCopyChunk);
  for (int64_t at = offset + done, end = offset + length; at < end;) {
    int64_t n = std::min(kCopyChunk, end - at);
    source.ReadAt(at, chunk.get(), n);
    WriteAt(at, chunk.get(), n);
    at += n;
  }
}
