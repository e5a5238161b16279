#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "image/imbitmap.h"

// Resets the process-wide buffer settings around each test and gives it a private temp folder
// (with a trailing separator, as the buffer uses the folder string as it stands).
class ImageBufferTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Files in the private folder right now.
  std::vector<std::string> TempFiles() const;
  // Bytes of a file at an offset.
  static std::vector<uint8_t> ReadFileAt(const std::string& name, int64_t offset, size_t count);

  std::string folder_;
};

// Fills an image with a pattern that differs per pixel, through PixelRGB-independent bytes.
void FillPattern(TImBitmap& bitmap);
// Every stored pixel byte of the image (row padding left out), top row first.
std::vector<uint8_t> PixelBytes(TImBitmap& bitmap);
