#pragma once

// Our stand-in for the platform's safe file creation. Every file either program writes goes
// one way: a new file is made beside the target under a random name that did not exist
// (O_EXCL, so never an existing file and never through a link), filled, put on the disk, and
// renamed over the target. Until the rename the target keeps what it had; after it the
// target is complete. Nothing here throws: failures come back as errno values, and each
// caller words them for its own users.

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

// Creates a new file named `prefix`, eight random hexadecimal digits and `suffix`, drawing
// again while a name is taken; open read-write and close-on-exec. The name is never an
// existing entry, so a link planted under it is never followed. Returns the descriptor and
// sets `name`; -1 with errno set (EEXIST when every draw was taken) when no file can be made.
// Safe to call from several threads at once.
int CreateUniqueFile(const std::string& prefix, const std::string& suffix, mode_t mode,
                     std::string& name);

// The replacement of one file. The constructor makes the new file beside the target; the
// caller writes through Write() or the descriptor, then Commit() puts the bytes on the disk
// and renames the file over the target. Dropped without a successful Commit() the new file is
// removed and the target is untouched, so a failed write never leaves a broken file where a
// good one was and never leaves its temporary behind.
//
// Permissions: a new target gets 0666 narrowed by the umask, as any new file; a replaced
// regular file keeps its permission bits (0777) and never its set-user-ID, set-group-ID or
// sticky bits. The owner is the writer's.
//
// A symbolic link at the target is replaced by the file, never written through: the file the
// link pointed to stays as it was. A folder or any other kind of entry at the target is
// refused.
class TFileReplacement {
 public:
  enum class TLock {
    // An existing target is held with an exclusive lock (flock) until the rename, so a second
    // save of the same name is refused instead of racing this one; a target this process may
    // not open for writing is not replaced.
    Exclusive,
    // No lock, and the target's own permissions do not matter (the folder's do).
    None,
  };

  explicit TFileReplacement(std::string target, TLock lock = TLock::Exclusive);
  ~TFileReplacement();
  TFileReplacement(const TFileReplacement&) = delete;
  TFileReplacement& operator=(const TFileReplacement&) = delete;

  // Whether the new file is there and nothing has failed so far.
  bool Ok() const { return fd_ >= 0 && error_ == 0; }
  // The new file's descriptor while it is open, else -1.
  int Fd() const { return fd_; }
  const std::string& Target() const { return target_; }
  // The new file's name while it exists, else empty.
  const std::string& TempName() const { return tempName_; }
  // The errno of the first failure, 0 while there is none.
  int Error() const { return error_; }
  // The first failure in words ("No such file or directory", "it is being written by another
  // save"), empty while there is none.
  std::string Reason() const;

  // Writes all of `size` bytes at the file's position; false (and Error() set, ENOSPC for a
  // disk that takes nothing) when the file does not take them all.
  bool Write(const void* data, size_t size);
  // Records a failure met while writing through the descriptor; Commit() then refuses.
  void Fail(int error);
  // Puts the bytes on the disk, closes the file and renames it over the target. False, with
  // the target untouched and the new file removed, when any of it fails or failed before.
  bool Commit();
  // Removes the new file and releases the target; the target is untouched.
  void Discard();

 private:
  void SetError(int error, std::string reason = {});

  std::string target_;
  std::string tempName_;
  int fd_ = -1;
  int lockFd_ = -1;
  int error_ = 0;
  std::string reason_;
};

// Removes the new file of every replacement under way (made, not yet renamed or discarded),
// for a program that has to end at once (a second Ctrl-C): what it leaves is then only
// complete files. Replacements begun or finished afterwards wait; the caller ends the process.
void RemoveUnfinishedReplacements();

// Replaces `target` with `bytes` through a TFileReplacement without a lock. Returns 0, or the
// errno of the failure with the target untouched; `reason` (when given) gets it in words.
int ReplaceFileContents(const std::string& target, std::string_view bytes,
                        std::string* reason = nullptr);
