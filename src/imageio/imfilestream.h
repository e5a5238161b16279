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

// The output file of a save: created (or replaced) at construction, held with an exclusive
// lock while it is written so that two saves never interleave in one file, and closed on
// destruction. A write the disk does not take sets badbit, which writers see as a short write.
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
  class TBuffer;
  std::string fileName_;
  std::unique_ptr<TBuffer> buffer_;
};
