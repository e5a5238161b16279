#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The temp-file store behind an imTempFile buffer: one file of the image's size and the
// windows of it that are currently copied into memory. Offsets and lengths are 64-bit because
// a whole-page capture easily passes 4 GiB.
class TImFileBuffer {
 public:
  // Flags of a mapped window.
  static constexpr uint8_t wfRead = 1;   // filled from the file on mapping
  static constexpr uint8_t wfWrite = 2;  // written back on unmapping

  TImFileBuffer() = default;
  ~TImFileBuffer();
  TImFileBuffer(const TImFileBuffer&) = delete;
  TImFileBuffer& operator=(const TImFileBuffer&) = delete;

  // Creates a new file of `size` bytes in `folder` (used as given, no separator added; empty
  // means the system's temporary folder), with its disk space reserved. Returns false, leaving
  // no file behind, when the file cannot be created or the space is not there: the caller then
  // keeps the image in memory.
  bool Create(const std::string& folder, int64_t size);
  // Drops every window without writing it back, closes and deletes the file.
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  const std::string& FileName() const { return fileName_; }
  int64_t Size() const;

  // Copies `length` bytes at `offset` into fresh memory (zeroed, then read from the file when
  // wfRead is set) and records the window. The address stays valid until it is unmapped.
  uint8_t* Map(int64_t offset, int64_t length, uint8_t flags);
  // Unmapping writes back a window marked wfWrite; EImError when the file does not take it
  // (the window is gone either way).
  void Unmap(uint8_t* address);
  void UnmapAll();

  // Copies `length` bytes at `offset` from `source`'s file into this one. Both must have no
  // mapped windows. A whole-file copy goes through the file system's own copy. EImError when
  // the file does not take the bytes.
  void CopyFrom(TImFileBuffer& source, int64_t offset, int64_t length);

  // The folder used when TempFolder is empty, with a trailing separator.
  static std::string SystemTempFolder();

 private:
  struct TWindow {
    int64_t offset = 0;
    int64_t length = 0;
    std::unique_ptr<uint8_t[]> data;
    uint8_t flags = 0;
  };
  void WriteBack(const TWindow& window);
  void ReadAt(int64_t offset, uint8_t* data, int64_t length);
  void WriteAt(int64_t offset, const uint8_t* data, int64_t length);

  int fd_ = -1;
  std::string fileName_;
  std::vector<TWindow> windows_;
};
