#include "imageio/imfilestream.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

// A write-side buffer over a file descriptor. Reads are not needed by any writer; the file is
// opened read-write only so that it is held the way every save expects.
class TImFileStream::TBuffer : public std::streambuf {
 public:
  explicit TBuffer(int fd) : fd_(fd), data_(64 * 1024) {
    setp(data_.data(), data_.data() + data_.size());
  }
  ~TBuffer() override { Close(); }

  bool Close() {
    if (fd_ < 0) return ok_;
    Flush();
    ::close(fd_);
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
  buffer_ = std::make_unique<TBuffer>(fd);
  rdbuf(buffer_.get());
}

TImFileStream::~TImFileStream() { Close(); }

bool TImFileStream::Close() {
  if (!buffer_) return !fail();
  bool ok = buffer_->Close() && !fail();
  if (!ok) setstate(std::ios_base::badbit);
  return ok;
}
