#pragma once

#include <sys/resource.h>

#include <csignal>

// A disk that runs full, for one scope: the process may not grow files beyond `limit` bytes, so
// the kernel accepts part of a write (or a space reservation) and refuses the rest, as it does
// when a disk fills up. Deterministic where a small file system of its own would need mount
// rights.
class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(rlim_t limit) {
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit lowered = old_;
    lowered.rlim_cur = limit;
    ok_ = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
  }
  ~TFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldHandler_);
  }
  TFileSizeLimit(const TFileSizeLimit&) = delete;
  TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;
  bool Ok() const { return ok_; }

 private:
  rlimit old_{};
  void (*oldHandler_)(int) = nullptr;
  bool ok_ = false;
};
