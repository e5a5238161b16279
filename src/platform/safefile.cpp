#include "platform/safefile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <set>

namespace {

constexpr int kMaxNameDraws = 100;
// Room left in a name for the dot, the separator, the random part and ".tmp": a target whose
// name is near the file system's limit still gets a temporary beside it.
constexpr size_t kMaxBaseInTempName = 200;

// Each thread draws from its own generator: the save thread and the main thread both make
// files, and a generator shared without a lock is a data race. The names only need to
// differ; O_EXCL is what keeps two files apart.
uint32_t RandomNumber() {
  thread_local std::mt19937 generator{std::random_device{}()};
  return static_cast<uint32_t>(generator());
}

// The new files of the replacements under way, so that a program told to end at once can
// take them away first (RemoveUnfinishedReplacements).
std::mutex& UnfinishedMutex() {
  static std::mutex mutex;
  return mutex;
}
std::set<std::string>& Unfinished() {
  static std::set<std::string> names;
  return names;
}

void Track(const std::string& name) {
  std::lock_guard<std::mutex> lock(UnfinishedMutex());
  Unfinished().insert(name);
}

void Untrack(const std::string& name) {
  std::lock_guard<std::mutex> lock(UnfinishedMutex());
  Unfinished().erase(name);
}

}  // namespace

void RemoveUnfinishedReplacements() {
  // The lock is kept: a replacement that finishes or starts meanwhile waits, and the caller
  // is about to end the process.
  UnfinishedMutex().lock();
  for (const std::string& name : Unfinished()) ::unlink(name.c_str());
  Unfinished().clear();
}

int CreateUniqueFile(const std::string& prefix, const std::string& suffix, mode_t mode,
                     std::string& name) {
  for (int draw = 0; draw < kMaxNameDraws; ++draw) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08X", RandomNumber());
    std::string candidate = prefix + hex + suffix;
    const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
      name = std::move(candidate);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

// --- TFileReplacement

TFileReplacement::TFileReplacement(std::string target, TLock lock) : target_(std::move(target)) {
  mode_t mode = 0666;  // narrowed by the umask, as for any new file
  bool replaces = false;
  struct stat entry {};
  if (::lstat(target_.c_str(), &entry) == 0) {
    if (S_ISDIR(entry.st_mode)) {
      SetError(EISDIR);
      return;
    }
    if (S_ISREG(entry.st_mode)) {
      replaces = true;
      mode = entry.st_mode & 0777;
    } else if (!S_ISLNK(entry.st_mode)) {
      // A device or a pipe under the name: renaming over it would take it away.
      SetError(EINVAL, "it is not a regular file");
      return;
    }
    // A link is replaced by the new file and keeps nothing of what it points to.
  } else if (errno != ENOENT) {
    SetError(errno);
    return;
  }
  if (replaces && lock == TLock::Exclusive) {
    // O_NOFOLLOW: a link that took the file's place since the look above is not followed.
    lockFd_ = ::open(target_.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (lockFd_ < 0) {
      SetError(errno);
      return;
    }
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      if (error == EWOULDBLOCK)
        SetError(error, "it is being written by another save");
      else
        SetError(error);
      Discard();
      return;
    }
  }
  const size_t slash = target_.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
  std::string base = target_.substr(folder.size());
  if (base.size() > kMaxBaseInTempName) {
    // Cut at a whole UTF-8 character, so that the temporary shows in listings as it is named.
    size_t cut = kMaxBaseInTempName;
    while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
    base.resize(cut);
  }
  fd_ = CreateUniqueFile(folder + "." + base + ".", ".tmp", mode, tempName_);
  if (fd_ >= 0) Track(tempName_);
  if (fd_ < 0) {
    SetError(errno);
    Discard();
    return;
  }
  // The umask narrowed the bits at creation; the replaced file's own bits are restored, and
  // only those: a set-user-ID bit on the old file must not make the new one a program that
  // runs as its owner.
  if (replaces && ::fchmod(fd_, mode) != 0) {
    SetError(errno);
    Discard();
  }
}

TFileReplacement::~TFileReplacement() { Discard(); }

std::string TFileReplacement::Reason() const {
  if (error_ == 0) return {};
  return reason_.empty() ? std::string(std::strerror(error_)) : reason_;
}

void TFileReplacement::SetError(int error, std::string reason) {
  if (error_ != 0) return;  // the first failure is the one to tell
  error_ = error;
  reason_ = std::move(reason);
}

void TFileReplacement::Fail(int error) { SetError(error); }

bool TFileReplacement::Write(const void* data, size_t size) {
  if (!Ok()) return false;
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd_, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      SetError(n < 0 ? errno : ENOSPC);
      return false;
    }
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool TFileReplacement::Commit() {
  if (!Ok()) {
    Discard();
    return false;
  }
  // The bytes must be on the disk before the name points at them, or a crash right after the
  // rename could leave an empty file where the old one was.
  if (::fsync(fd_) != 0) SetError(errno);
  if (::close(fd_) != 0) SetError(errno);
  fd_ = -1;
  if (error_ == 0 && std::rename(tempName_.c_str(), target_.c_str()) != 0) SetError(errno);
  if (error_ == 0) {
    Untrack(tempName_);
    tempName_.clear();
  }
  Discard();
  return error_ == 0;
}

void TFileReplacement::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!tempName_.empty()) {
    ::unlink(tempName_.c_str());
    Untrack(tempName_);
  }
  tempName_.clear();
  if (lockFd_ >= 0) ::close(lockFd_);
  lockFd_ = -1;
}

int ReplaceFileContents(const std::string& target, std::string_view bytes, std::string* reason) {
  TFileReplacement file(target, TFileReplacement::TLock::None);
  if (file.Write(bytes.data(), bytes.size())) file.Commit();
  if (reason != nullptr) *reason = file.Reason();
  return file.Error();
}
