#include "imageio/imfilestream.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

// A write-side buffer over the descriptor of a file being replaced. Reads are not needed by
// any writer; seeking is, for writers that go back to fill in a header.
class TImFdBuffer : public std::streambuf {
 public:
  explicit TImFdBuffer(TFileReplacement& file) : file_(file), data_(64 * 1024) {
    setp(data_.data(), data_.data() + data_.size());
  }

  // Hands the buffered bytes to the file. A disk that takes fewer bytes than given (full,
  // quota, I/O error) makes the stream fail from here on.
  bool Flush() {
    const bool ok =
        pptr() == pbase() || file_.Write(pbase(), static_cast<size_t>(pptr() - pbase()));
    setp(data_.data(), data_.data() + data_.size());
    return ok && file_.Ok();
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
    if (!Flush()) return pos_type(off_type(-1));
    int whence = dir == std::ios_base::beg   ? SEEK_SET
                 : dir == std::ios_base::cur ? SEEK_CUR
                                             : SEEK_END;
    off_t result = ::lseek(file_.Fd(), off, whence);
    return result < 0 ? pos_type(off_type(-1)) : pos_type(result);
  }

  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override {
    return seekoff(off_type(pos), std::ios_base::beg, which);
  }

 private:
  TFileReplacement& file_;
  std::vector<char> data_;
};

TImReplacingFile::TImReplacingFile(const std::string& fileName)
    : std::iostream(nullptr), file_(fileName) {
  if (!file_.Ok())
    throw EImFileCreateError("Cannot create file " + fileName + ": " + file_.Reason());
  buffer_ = std::make_unique<TImFdBuffer>(file_);
  rdbuf(buffer_.get());
}

TImReplacingFile::~TImReplacingFile() = default;

bool TImReplacingFile::Commit() {
  // A failed stream (a writer saw a short write, or set badbit itself) is never made the file.
  if (fail()) file_.Fail(EIO);
  const bool ok = buffer_->Flush() && file_.Commit();
  if (!ok) {
    file_.Discard();
    setstate(std::ios_base::badbit);
  }
  return ok;
}
