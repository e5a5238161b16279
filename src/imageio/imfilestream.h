#pragma once

#include <istream>
#include <memory>
#include <streambuf>
#include <string>

#include "image/imbitmap.h"
#include "platform/safefile.h"

// Raised when an output file cannot be created; the message is "Cannot create file <name>: "
// and the system's reason.
class EImFileCreateError : public EImError {
 public:
  using EImError::EImError;
};

class TImFdBuffer;

// The output file of a save, as a stream, written the one way every file is written
// (TFileReplacement, src/platform/safefile.h): the bytes go to a new file beside `fileName`,
// and Commit() renames it over `fileName` only when it is complete. Dropped without a
// successful Commit() the new file is removed and `fileName` is untouched, so a refused or
// failed save never leaves a broken file where a good one was. An existing file is held with
// an exclusive lock meanwhile, so that a second save of the same name is refused; it keeps its
// permission bits; a link at `fileName` is replaced, never written through. A write the disk
// does not take sets badbit, which writers see as a short write.
class TImReplacingFile : public std::iostream {
 public:
  // Throws EImFileCreateError when no file can be made beside `fileName`, when `fileName` is
  // a folder or locked by another save.
  explicit TImReplacingFile(const std::string& fileName);
  ~TImReplacingFile() override;
  TImReplacingFile(const TImReplacingFile&) = delete;
  TImReplacingFile& operator=(const TImReplacingFile&) = delete;

  const std::string& FileName() const { return file_.Target(); }
  // Writes the last bytes to the disk and renames the file over `fileName`; false (and
  // `fileName` untouched) when any of it fails.
  bool Commit();

 private:
  TFileReplacement file_;
  std::unique_ptr<TImFdBuffer> buffer_;
};
