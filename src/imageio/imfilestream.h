#pragma once

#include <istream>
#include <memory>
#include <streambuf>
#include <string>

#include "image/imbitmap.h"

// Raised when an output file cannot be created; the message is "Cannot create file <name>".
class EImFileCreateError : public EImError {
 public:
  using EImError::EImError;
};

class TImFdBuffer;

// The output file of a save: created (or replaced) at construction, held with an exclusive
// lock while it is written so that two saves never interleave in one file, and closed on
// destruction. A write the disk does not take sets badbit, which writers see as a short write.
// The PDF document holds its file this way from open to close.
class TImFileStream : public std::iostream {
 public:
  // Throws EImFileCreateError when the file cannot be created or is locked by another writer.
  explicit TImFileStream(const std::string& fileName);
  ~TImFileStream() override;
  TImFileStream(const TImFileStream&) = delete;
  TImFileStream& operator=(const TImFileStream&) = delete;

  const std::string& FileName() const { return fileName_; }
  // Flushes and closes; returns false when the last bytes could not be written.
  bool Close();

 private:
  std::string fileName_;
  std::unique_ptr<TImFdBuffer> buffer_;
};

// A file that takes the place of `fileName` only when it is complete: the bytes go to a new
// temporary file in the same folder (same file system, so the rename is atomic), and Commit()
// renames it over `fileName`. Dropped without a successful Commit() the temporary file is
// removed and `fileName` is untouched, so a refused or failed save never leaves a broken file
// where a good one was. A file that already exists keeps its permissions.
class TImReplacingFile : public std::iostream {
 public:
  enum class TLock { Take, AlreadyHeld };
  // Throws EImFileCreateError when no file can be made in the folder, or when `fileName` is
  // locked by another writer (unless the caller holds that lock itself: TLock::AlreadyHeld).
  explicit TImReplacingFile(const std::string& fileName, TLock lock = TLock::Take);
  ~TImReplacingFile() override;
  TImReplacingFile(const TImReplacingFile&) = delete;
  TImReplacingFile& operator=(const TImReplacingFile&) = delete;

  const std::string& FileName() const { return fileName_; }
  // Writes the last bytes to the disk and renames the file over `fileName`; false (and
  // `fileName` untouched) when any of it fails.
  bool Commit();

 private:
  void Discard();

  std::string fileName_;
  std::string tempName_;
  int lockFd_ = -1;
  std::unique_ptr<TImFdBuffer> buffer_;
};
