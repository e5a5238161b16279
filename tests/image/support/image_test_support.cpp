/*
 * Gives each test a fresh temp folder and resets the bitmap's process-wide statics around it, and
 * supplies helpers that read raw file bytes and fill or collect pixel bytes row by row.
 */
#include "image_test_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "common/temp_folder.h"

// Allocations far beyond the machine must come back as failures, also under AddressSanitizer,
// so that the out-of-memory path can be tested.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

void ImageBufferTest::SetUp() {
  const std::string folder = vistrel_test::MakeTempFolder("vistrel-image-test-");
  ASSERT_FALSE(folder.empty());
  folder_ = folder + "/";
  TImBitmap::TempFolder = folder_;
  TImBitmap::FileBackingThreshold = -1;
}

void ImageBufferTest::TearDown() {
  TImBitmap::TempFolder.clear();
  TImBitmap::FileBackingThreshold = -1;
  // Tests swap the reader for lambdas over their own static locals, so it must be put back before
  // the next test.
  TImBitmap::AvailableMemoryReader = &TImBitmap::SystemAvailableMemory;
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of teardown.
  std::filesystem::remove_all(folder_, ignored);
}

std::vector<std::string> ImageBufferTest::TempFiles() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder_))
    names.push_back(entry.path().string());
  return names;
}

std::vector<uint8_t> ImageBufferTest::ReadFileAt(const std::string& name, int64_t offset,
                                                 size_t count) {
  std::vector<uint8_t> bytes(count);
  int fd = ::open(name.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0) << name;
  // Returning an empty vector makes the caller's byte comparison fail.
  if (fd < 0) return {};
  EXPECT_EQ(::pread(fd, bytes.data(), count, offset), static_cast<ssize_t>(count));
  ::close(fd);
  return bytes;
}

void FillPattern(TImBitmap& bitmap) {
  const int bytes = (bitmap.Width() * bitmap.BitsPerPixel() + 7) / 8;
  for (int y = 0; y < bitmap.Height(); ++y) {
    uint8_t* row = bitmap.RowData(y);
    // Byte 0 of row y is y*31+1, e.g. 1520 truncated for row 49, which tests check directly.
    for (int i = 0; i < bytes; ++i) row[i] = static_cast<uint8_t>(y * 31 + i * 7 + 1);
  }
}

std::vector<uint8_t> PixelBytes(TImBitmap& bitmap) {
  std::vector<uint8_t> all;
  const int64_t bits = static_cast<int64_t>(bitmap.Width()) * bitmap.BitsPerPixel();
  const int bytes = static_cast<int>((bits + 7) / 8);
  // For 5 bits, 0xFF00>>5 is 0x7F8, truncated to 0xF8: only the five high bits count, so unused
  // low bits never affect comparisons.
  const uint8_t tailMask = static_cast<uint8_t>(bits % 8 ? 0xFF00 >> (bits % 8) : 0xFF);
  for (int y = 0; y < bitmap.Height(); ++y) {
    const uint8_t* row = bitmap.RowData(y);
    all.insert(all.end(), row, row + bytes);
    if (bytes > 0) all.back() &= tailMask;
  }
  return all;
}
