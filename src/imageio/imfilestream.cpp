#include "imageio/imfilestream.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <vector>

// A write-side buffer over a file descriptor. Reads are not needed by any writer; the file is
// opened read-write only so that it is held the way every save expects.
class TImFdBuffer : public std::streambuf {
 public:
  explicit TImFdBuffer(int fd) : fd_(fd), data_(64 * 1024) {
    setp(data_.data(), data_.data() + data_.size());
  }
  ~TImFdBuffer() override { Close(); }

  int Fd() const { return fd_; }

  // Flushes and has the kernel put the bytes on the disk: a file about to replace another
  // must not turn out empty after a crash.
  bool Sync() {
    if (fd_ < 0 || !Flush()) return false;
    if (::fsync(fd_) != 0) ok_ = false;
    return ok_;
  }

  bool Close() {
    if (fd_ < 0) return ok_;
    Flush();
    if (::close(fd_) != 0) ok_ = false;
    fd_ = -1;
    return ok_;
  }

 protected:
  int_type overflow(int_type ch) override {
    if (!Flush()) return traits_type::eof();
    if (!traits_type::eq_int_type(ch, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(ch);
      pbump(1);
    }
    return traits_type::not_eof(ch);
  }

  int sync() override { return Flush() ? 0 : -1; }

  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
    if (fd_ < 0 || !Flush()) return pos_type(off_type(-1));
    int whence = dir == std::ios_base::beg   ? SEEK_SET
                 : dir == std::ios_base::cur ? SEEK_CUR
                                             : SEEK_END;
    off_t result = ::lseek(fd_, off, whence);
    return result < 0 ? pos_type(off_type(-1)) : pos_type(result);
  }

  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override {
    return seekoff(off_type(pos), std::ios_base::beg, which);
  }

 private:
  // Hands the buffered bytes to the file. A disk that takes fewer bytes than given (full,
  // quota, I/O error) makes the stream fail from here on.
  bool Flush() {
    char* p = pbase();
    while (ok_ && p < pptr()) {
      ssize_t n = fd_ < 0 ? -1 : ::write(fd_, p, static_cast<size_t>(pptr() - p));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0)
        ok_ = false;
      else
        p += n;
    }
    setp(data_.data(), data_.data() + data_.size());
    return ok_;
  }

  int fd_;
  bool ok_ = true;
  std::vector<char> data_;
};

TImFileStream::TImFileStream(const std::string& fileName)
    : std::iostream(nullptr), fileName_(fileName) {
  // Truncate only once the lock is held, so that a file another save is still writing is
  // neither damaged nor shared.
  int fd = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) throw EImFileCreateError("Cannot create file " + fileName);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    throw EImFileCreateError("Cannot create file " + fileName);
  }
  buffer_ = std::make_unique<TImFdBuffer>(fd);
  rdbuf(buffer_.get());
}

TImFileStream::~TImFileStream() { Close(); }

bool TImFileStream::Close() {
  if (!buffer_) return !fail();
  bool ok = buffer_->Close() && !fail();
  if (!ok) setstate(std::ios_base::badbit);
  return ok;
}

// --- TImReplacingFile

namespace {

std::string FolderOf(const std::string& fileName) {
  size_t slash = fileName.rfind('/');
  if (slash == std::string::npos) return "";
  return fileName.substr(0, slash + 1);
}

std::string RandomSuffix() {
  static const char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::string suffix;
  for (int i = 0; i < 8; ++i) suffix += kDigits[random() % (sizeof kDigits - 1)];
  return suffix;
}

}  // namespace

TImReplacingFile::TImReplacingFile(const std::string& fileName, TLock lock)
    : std::iostream(nullptr), fileName_(fileName) {
  const std::string error = "Cannot create file " + fileName;
  mode_t mode = 0666;  // narrowed by the umask, as for any new file
  if (lock == TLock::Take) {
    // An existing file is held while its replacement is written, so that a second save of the
    // same name is refused instead of racing this one; a file that cannot be opened for
    // writing is not ours to replace.
    lockFd_ = ::open(fileName.c_str(), O_RDWR | O_CLOEXEC);
    if (lockFd_ < 0 && errno != ENOENT) throw EImFileCreateError(error);
    if (lockFd_ >= 0 && ::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
      ::close(lockFd_);
      lockFd_ = -1;
      throw EImFileCreateError(error);
    }
  }
  struct stat old {};
  bool replaces = ::stat(fileName.c_str(), &old) == 0;
  if (replaces && !S_ISREG(old.st_mode)) {
    Discard();
    throw EImFileCreateError(error);
  }
  const std::string base = fileName.substr(FolderOf(fileName).size());
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
    tempName_ = FolderOf(fileName) + "." + base + "." + RandomSuffix() + ".tmp";
    fd = ::open(tempName_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    tempName_.clear();
    Discard();
    throw EImFileCreateError(error);
  }
  if (replaces) ::fchmod(fd, old.st_mode & 07777);
  buffer_ = std::make_unique<TImFdBuffer>(fd);
  rdbuf(buffer_.get());
}

TImReplacingFile::~TImReplacingFile() { Discard(); }

bool TImReplacingFile::Commit() {
  if (!buffer_) return false;
  bool ok = !fail() && buffer_->Sync() && buffer_->Close() &&
            std::rename(tempName_.c_str(), fileName_.c_str()) == 0;
  if (ok) tempName_.clear();
  Discard();
  if (!ok) setstate(std::ios_base::badbit);
  return ok;
}

void TImReplacingFile::Discard() {
  if (buffer_) buffer_->Close();
  if (!tempName_.empty()) std::remove(tempName_.c_str());
  tempName_.clear();
  if (lockFd_ >= 0) ::close(lockFd_);
  lockFd_ = -1;
}
