#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <regex>

#include "common/file_size_limit.h"
#include "image/imbitmap.h"
#include "support/image_test_support.h"

namespace {

using StorageTest = ImageBufferTest;

TEST_F(StorageTest, RowLengthIsPaddedToFourBytes) {
  struct Case {
    int width;
    TImPixelLayout format;
    int rowLength;
  };
  for (const Case& c : {Case{1, imRGB24, 4}, Case{5, imBW1, 4}, Case{33, imBW1, 8},
                        Case{3, imGray16, 8}, Case{3, imRGB48, 20}, Case{2, imCMYK, 8}}) {
    TImBitmap b;
    b.AllocateBuffer(c.width, 2, c.format);
    EXPECT_EQ(b.RowLength(), c.rowLength) << c.width << " px, format " << int(c.format);
  }
}

TEST_F(StorageTest, MemoryRowsAreBottomUpInOneAlignedBlock) {
  TImBitmap::FileBackingThreshold = INT64_MAX;
  TImBitmap b;
  b.AllocateBuffer(7, 5, imRGB24);
  ASSERT_EQ(b.Location(), imInMemory);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b.RowData(4)) % 32, 0u);
  for (int r = 0; r + 1 < 5; ++r) EXPECT_EQ(b.RowData(r) - b.RowData(r + 1), b.RowLength());
  EXPECT_EQ(b.PaletteCount(), 0);
  EXPECT_FALSE(b.IsEmpty());
}

TEST_F(StorageTest, ThresholdChoosesBetweenMemoryAndTempFile) {
  struct Case {
    int64_t threshold;
    TImLocation requested;
    TImLocation result;
  };
  // 1000 x 1000 imRGB24 is exactly 3000000 bytes.
  for (const Case& c :
       {Case{1000000, imInMemory, imTempFile}, Case{3000000, imInMemory, imInMemory},
        Case{3000000, imTempFile, imTempFile}, Case{3000001, imTempFile, imInMemory}}) {
    TImBitmap::FileBackingThreshold = c.threshold;
    TImBitmap b;
    b.SetLocation(c.requested);
    b.AllocateBuffer(1000, 1000, imRGB24);
    EXPECT_EQ(b.Location(), c.result) << "threshold " << c.threshold;
    EXPECT_EQ(b.TempFileName().empty(), c.result != imTempFile);
  }
}

TEST_F(StorageTest, TempFileRowsLiveAtTheirOffsetAndTheFileGoesWithTheBuffer) {
  TImBitmap::FileBackingThreshold = 1000000;
  std::string name;
  {
    TImBitmap b;
    b.SetLocation(imInMemory);
    b.AllocateBuffer(1000, 1000, imRGB24);
    ASSERT_EQ(b.Location(), imTempFile);
    name = b.TempFileName();
    EXPECT_TRUE(std::regex_match(name, std::regex(folder_ + "IMG-[0-9A-F]{8}\\.tmp"))) << name;
    EXPECT_EQ(std::filesystem::file_size(name), 3000000u);
    std::memcpy(b.RowData(999), "\x11\x22\x33", 3);
    b.RowData(0)[0] = 0x44;
    b.RowData(1);  // unmaps row 0
    EXPECT_EQ(ReadFileAt(name, 2997000, 3), (std::vector<uint8_t>{0x11, 0x22, 0x33}));
    EXPECT_EQ(ReadFileAt(name, 0, 1), (std::vector<uint8_t>{0x44}));
    EXPECT_EQ(b.RowData(999)[1], 0x22);
  }
  EXPECT_FALSE(std::filesystem::exists(name));
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(StorageTest, TempFileWritesThroughAnOldRowAreKeptOnlyWithWriteAccess) {
  TImBitmap::FileBackingThreshold = 0;
  TImBitmap b;
  b.AllocateBuffer(10, 4, imGray8);
  ASSERT_EQ(b.Location(), imTempFile);
  uint8_t* first = b.RowData(2);
  first[0] = 9;
  b.RowData(3);
  EXPECT_EQ(b.RowData(2)[0], 9);

  b.SetRowAccess(imRead);
  b.RowData(1)[0] = 7;
  b.RowData(3);
  b.SetRowAccess(imRead | imWrite);
  EXPECT_EQ(b.RowData(1)[0], 0);
}

// The faulty original took the image size as a signed 32-bit product: a 1280 x 600000 capture
// (2.3 GB) wrapped around. Its last row must land past 2^31 in the file.
TEST_F(StorageTest, HugeCaptureUsesSixtyFourBitOffsets) {
  TImBitmap::FileBackingThreshold = 0;
  TImBitmap b;
  b.AllocateBuffer(1280, 600000, imRGB24);
  ASSERT_EQ(b.Location(), imTempFile);
  EXPECT_EQ(std::filesystem::file_size(b.TempFileName()), 2304000000u);
  b.RowData(599999)[0] = 0xAB;
  b.RowData(0)[0] = 0xCD;
  const std::string name = b.TempFileName();
  EXPECT_EQ(ReadFileAt(name, int64_t{599999} * 3840, 1), (std::vector<uint8_t>{0xAB}));
}

// The automatic threshold is half of what the memory reader says is free; the reader is the
// system's own unless a test stands in for it, and a threshold set explicitly wins.
TEST_F(StorageTest, AutomaticThresholdIsHalfTheFreeMemoryAndNeverNegative) {
  EXPECT_EQ(TImBitmap::AvailableMemoryReader, &TImBitmap::SystemAvailableMemory);
  EXPECT_GT(TImBitmap::SystemAvailableMemory(), 0);
  EXPECT_GT(TImBitmap().Threshold(), 0);
  static int64_t available;
  TImBitmap::AvailableMemoryReader = [] { return available; };
  available = int64_t{8} << 30;
  TImBitmap b;
  EXPECT_EQ(b.Threshold(), int64_t{4} << 30);
  b.AllocateBuffer(100, 100, imRGB24);
  EXPECT_EQ(b.Location(), imInMemory);
  TImBitmap::FileBackingThreshold = 12345;
  EXPECT_EQ(TImBitmap().Threshold(), 12345);
}

// The free memory of a large machine, read into 32 bits, came out negative (or wrapped small)
// and sent every image to a temp file. Stand in for such machines through the reader.
TEST_F(StorageTest, ThresholdFromLargeFreeMemoryStaysSixtyFourBit) {
  struct Case {
    int64_t available;
    int64_t threshold;
  };
  static int64_t available;
  TImBitmap::AvailableMemoryReader = [] { return available; };
  for (const Case& c :
       {Case{int64_t{3} << 31, int64_t{3} << 30},    // 6 GiB: negative in int32
        Case{int64_t{40} << 30, int64_t{20} << 30},  // 40 GiB: wraps to 0
        Case{(int64_t{1} << 32) + 2, (int64_t{1} << 31) + 1}, Case{1001, 500}, Case{0, 33554432}}) {
    available = c.available;
    TImBitmap b;
    EXPECT_EQ(b.Threshold(), c.threshold) << c.available;
    b.AllocateBuffer(1000, 1000, imRGB24);
    EXPECT_EQ(b.Location(), c.threshold >= 3000000 ? imInMemory : imTempFile) << c.available;
  }
}

// Sizes are products of two 32-bit values; computed in 32 bits they wrap for tall captures.
TEST_F(StorageTest, ImageSizeIsSixtyFourBitWithoutAllocating) {
  struct Case {
    int width, height;
    TImPixelLayout format;
    int64_t size;
  };
  for (const Case& c :
       {Case{1280, 600000, imRGB24, 2304000000}, Case{1280, 600000, imRGB48, 4608000000},
        Case{INT_MAX, INT_MAX, imBW1, int64_t{268435456} * INT_MAX},
        Case{1000, 1000, imRGB24, 3000000}, Case{5, 3, imBW1, 12}, Case{0, 10, imRGB24, 0},
        Case{10, 10, imNone, 0}}) {
    EXPECT_EQ(TImBitmap::ImageSize(c.width, c.height, c.format), c.size)
        << c.width << " x " << c.height << " format " << int(c.format);
  }
}

TEST_F(StorageTest, UnwritableTempFolderFallsBackToMemory) {
  TImBitmap::FileBackingThreshold = 0;
  TImBitmap::TempFolder = folder_ + "missing/";
  TImBitmap b;
  b.AllocateBuffer(50, 50, imRGB24);
  EXPECT_EQ(b.Location(), imInMemory);
  FillPattern(b);
  EXPECT_EQ(b.RowData(49)[0], static_cast<uint8_t>(49 * 31 + 1));
}

// A disk without room for the image: the temp file's space is reserved when it is made, so the
// buffer learns it at once and keeps the image in memory, instead of losing rows later.
TEST_F(StorageTest, DiskWithoutRoomForTheImageKeepsItInMemory) {
  TImBitmap::FileBackingThreshold = 0;
  TImBitmap b;
  // With room, the blocks are taken when the file is made: a sparse file would only find out
  // that the disk is full when its rows are written.
  b.AllocateBuffer(400, 300, imRGB24);
  ASSERT_EQ(b.Location(), imTempFile);
  struct stat info {};
  ASSERT_EQ(::stat(b.TempFileName().c_str(), &info), 0);
  EXPECT_GE(int64_t{info.st_blocks} * 512, int64_t{400 * 3 * 300});
  {
    TFileSizeLimit full(100000);
    ASSERT_TRUE(full.Ok());
    b.AllocateBuffer(400, 300, imRGB24);  // 360000 bytes
  }
  EXPECT_EQ(b.Location(), imInMemory);
  EXPECT_TRUE(TempFiles().empty());
  FillPattern(b);
  TImBitmap copy;
  copy.CopyFrom(&b);
  EXPECT_EQ(PixelBytes(copy), PixelBytes(b));
}

// A row the disk refuses to take back is an error where it happens, never a row that quietly
// reads back black.
TEST_F(StorageTest, RowTheDiskRefusesIsAnError) {
  TImBitmap::FileBackingThreshold = 0;
  TImBitmap b;
  b.AllocateBuffer(400, 300, imRGB24);
  ASSERT_EQ(b.Location(), imTempFile);
  // The reserved room is taken away behind the buffer's back, as an I/O error or a file system
  // that allocates only on write would do.
  std::filesystem::resize_file(b.TempFileName(), 0);
  TFileSizeLimit full(1000);
  ASSERT_TRUE(full.Ok());
  b.RowData(290)[0] = 1;
  EXPECT_THROW(b.RowData(0), EImError);
}

TEST_F(StorageTest, ImpossibleAllocationRaisesOutOfMemoryAndLeavesTheBufferEmpty) {
  TImBitmap::FileBackingThreshold = INT64_MAX;  // keep it away from a (sparse) temp file
  struct Case {
    int width, height;
    TImLocation location;
  };
  for (const Case& c : {Case{1000000, 1000000, imInMemory}, Case{INT_MAX, 4, imInMemory},
                        Case{1000000, 1000000, imTBitmap}}) {
    TImBitmap b;
    b.SetLocation(c.location);
    b.AllocateBuffer(4, 4, imRGB24);
    b.AlphaBuffer();
    try {
      b.AllocateBuffer(c.width, c.height, imRGB24);
      ADD_FAILURE() << "no error for " << c.width << " x " << c.height;
    } catch (const EImOutOfMemory& e) {
      EXPECT_NE(std::string(e.what()).find("Out of memory"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(std::to_string(c.width)), std::string::npos);
    }
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_EQ(b.Width(), 0);
    EXPECT_FALSE(b.HasAlphaBuffer());
    b.AllocateBuffer(3, 3, imGray8);  // and usable again
    EXPECT_FALSE(b.IsEmpty());
  }
}

// Growing an image past the memory fails, and the image it had is still there afterwards.
TEST_F(StorageTest, ImpossibleResizeKeepsTheImage) {
  TImBitmap::FileBackingThreshold = INT64_MAX;
  TImBitmap b;
  b.SetLocation(imInMemory);
  b.AllocateBuffer(6, 4, imGray8);
  FillPattern(b);
  const std::vector<uint8_t> before = PixelBytes(b);
  EXPECT_THROW(b.SetWidth(INT_MAX), EImOutOfMemory);  // a row past 2 GiB
  b.SetWidth(1000000);
  EXPECT_THROW(b.SetHeight(INT_MAX), EImOutOfMemory);  // 2 PB
  EXPECT_EQ(b.Width(), 1000000);
  EXPECT_EQ(b.Height(), 4);
  EXPECT_EQ(b.PixelFormat(), imGray8);
  b.SetWidth(6);
  EXPECT_EQ(PixelBytes(b), before);
}

TEST_F(StorageTest, ZeroSizeOrNoFormatLeavesTheBufferEmpty) {
  TImBitmap b;
  b.AllocateBuffer(0, 10, imRGB24);
  EXPECT_TRUE(b.IsEmpty());
  b.AllocateBuffer(10, 10, imNone);
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(b.PixelRGB(0, 0), TImRGB{});
}

TEST_F(StorageTest, PaletteExistsOnlyForPal8AndIgnoresBadIndices) {
  TImBitmap b;
  b.AllocateBuffer(4, 4, imPal8);
  EXPECT_EQ(b.PaletteCount(), 256);
  b.SetPaletteEntry(3, PackRGB(TImRGB{1, 2, 3}));
  b.SetPaletteEntry(256, 0xFFFFFF);
  b.SetPaletteEntry(-1, 0xFFFFFF);
  EXPECT_EQ(b.GetPaletteEntry(3), (TImRGB{1, 2, 3}));
  EXPECT_EQ(b.Palette()[3], (TImRGB{1, 2, 3}));
  EXPECT_EQ(b.GetPaletteEntry(256), TImRGB{});
  b.AllocateBuffer(4, 4, imRGB24);
  EXPECT_EQ(b.PaletteCount(), 0);
  EXPECT_EQ(b.Palette(), nullptr);
}

TEST_F(StorageTest, DiscardKeepsFormatLocationAndOptionallyTheAlphaPlane) {
  TImBitmap::FileBackingThreshold = 0;
  TImBitmap b;
  b.AllocateBuffer(8, 8, imGray8);
  ASSERT_EQ(b.Location(), imTempFile);
  const std::string name = b.TempFileName();
  b.SetAlphaAt(1, 1, 10);
  b.DiscardImage(false);
  EXPECT_EQ(b.Width(), 0);
  EXPECT_EQ(b.Height(), 0);
  EXPECT_EQ(b.PixelFormat(), imGray8);
  EXPECT_EQ(b.Location(), imTempFile);
  EXPECT_TRUE(b.HasAlphaBuffer());
  EXPECT_FALSE(std::filesystem::exists(name));
  b.DiscardImage(true);
  EXPECT_FALSE(b.HasAlphaBuffer());
}

TEST_F(StorageTest, PlatformLocationHoldsOnlyWhatAPlatformBitmapCan) {
  TImBitmap b;
  b.SetLocation(imTBitmap);
  b.AllocateBuffer(5, 3, imGray16);
  EXPECT_EQ(b.PixelFormat(), imGray8);
  EXPECT_EQ(b.RowLength(), 8);
  ASSERT_NE(b.PlatformBitmap(), nullptr);
  EXPECT_EQ(b.RowData(0), b.PlatformBitmap()->ScanLine(0));
  EXPECT_EQ(b.RowData(2), b.PlatformBitmap()->Bits());

  for (auto [format, name] :
       {std::pair{im32f, "im32f"}, std::pair{imCMYK, "imCMYK"}, std::pair{imRGB48, "imRGB48"}}) {
    try {
      b.AllocateBuffer(5, 3, format);
      ADD_FAILURE() << name;
    } catch (const EImError& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string(name) + " pixel format not allowed when Location=imTBitmap");
    }
    EXPECT_EQ(b.PlatformBitmap()->Width(), 1);
  }
}

TEST_F(StorageTest, WrappedPlatformBitmapIsSharedAndSurvivesTheBuffer) {
  TPlatformBitmap bitmap(6, 4, TPlatformPixelFormat::pf24bit);
  bitmap.SetPixelColor(2, 1, {10, 20, 30});
  {
    TImBitmap b;
    b.WrapPlatformBitmap(&bitmap, true);
    EXPECT_EQ(b.Location(), imTBitmap);
    EXPECT_EQ(b.PixelFormat(), imRGB24);
    EXPECT_EQ(b.Width(), 6);
    EXPECT_EQ(b.PixelRGB(2, 1), (TImRGB{30, 20, 10}));
    b.RowData(3)[0] = 99;  // pixel (0, 3), blue
    EXPECT_EQ(bitmap.PixelColor(0, 3).Blue, 99);
    // Reconfiguring keeps the same bitmap.
    b.AllocateBuffer(9, 2, imBW1);
    EXPECT_EQ(b.PlatformBitmap(), &bitmap);
    EXPECT_EQ(bitmap.PixelFormat(), TPlatformPixelFormat::pf1bit);
    // The toolkit resizes the bitmap behind the buffer's back.
    bitmap.SetPixelFormat(TPlatformPixelFormat::pf24bit);
    bitmap.SetSize(3, 3);
    EXPECT_EQ(b.Width(), 3);
    EXPECT_EQ(b.PixelFormat(), imRGB24);
    EXPECT_EQ(b.RowData(0), bitmap.ScanLine(0));
  }
  EXPECT_EQ(bitmap.Width(), 3);
  bitmap.SetPixelColor(2, 2, {1, 2, 3});  // still alive and ours
}

// Rows are addressed without a size query first; the pixel memory may have moved meanwhile.
TEST_F(StorageTest, RowsFollowAPlatformBitmapChangedBehindTheBuffer) {
  TPlatformBitmap bitmap(4, 6, TPlatformPixelFormat::pf24bit);
  TImBitmap b;
  b.WrapPlatformBitmap(&bitmap, true);
  bitmap.SetPixelFormat(TPlatformPixelFormat::pf32bit);  // same size, new memory
  bitmap.SetPixelFormat(TPlatformPixelFormat::pf24bit);
  EXPECT_EQ(b.RowData(5), bitmap.ScanLine(5));
  b.SetAlphaAt(0, 0, 1);
  bitmap.SetSize(4, 2);
  EXPECT_EQ(b.RowData(5), nullptr);
  EXPECT_EQ(b.RowData(1), bitmap.ScanLine(1));
  EXPECT_EQ(b.Height(), 2);
  EXPECT_EQ(b.AlphaBuffer()->Height(), 2);  // the alpha plane follows
}

TEST_F(StorageTest, AlphaPlaneIsCreatedOpaqueOnDemand) {
  TImBitmap b;
  b.AllocateBuffer(3, 2, imRGB24);
  EXPECT_FALSE(b.HasAlphaBuffer());
  EXPECT_EQ(b.AlphaAt(0, 0), 255);
  ASSERT_TRUE(b.HasAlphaBuffer());
  TImBitmap* alpha = b.AlphaBuffer();
  EXPECT_TRUE(alpha->IsAlphaBuffer());
  EXPECT_EQ(alpha->PixelFormat(), imGray8);
  EXPECT_TRUE(alpha->AllOpaque());
  EXPECT_EQ(alpha->AlphaBuffer(), nullptr);
  EXPECT_EQ(alpha->RowData(1)[3], 255);  // padding included

  b.SetAlphaAt(2, 1, 7);
  EXPECT_FALSE(alpha->AllOpaque());
  EXPECT_EQ(b.AlphaAt(2, 1), 7);
  b.SetAlphaAt(2, 1, 255);
  alpha->CheckAllOpaque();
  EXPECT_TRUE(alpha->AllOpaque());
  alpha->DropAlphaBuffer();  // nothing for a plane itself
  b.DropAlphaBuffer();
  EXPECT_FALSE(b.HasAlphaBuffer());
}

class CopyTest : public ImageBufferTest, public ::testing::WithParamInterface<TImLocation> {};

TEST_P(CopyTest, CopyFromReproducesPixelsPaletteAndAlpha) {
  TImBitmap::FileBackingThreshold = 0;  // memory sources go to temp files too
  for (TImLocation sourceLocation : {imInMemory, imTempFile, imTBitmap}) {
    TImBitmap::FileBackingThreshold = sourceLocation == imInMemory ? INT64_MAX : 0;
    TImBitmap source;
    source.SetLocation(sourceLocation);
    source.AllocateBuffer(13, 7, imPal8);
    FillPattern(source);
    source.SetPaletteEntry(5, 0x123456);
    source.SetAlphaAt(3, 4, 77);
    source.SetMonoConversion(0);

    TImBitmap dest;
    dest.SetLocation(GetParam());
    dest.AllocateBuffer(2, 2, imPal8);
    dest.CopyFrom(&source);
    EXPECT_EQ(dest.Width(), 13);
    EXPECT_EQ(dest.PixelFormat(), imPal8);
    EXPECT_EQ(PixelBytes(dest), PixelBytes(source)) << "from location " << int(sourceLocation);
    EXPECT_EQ(dest.GetPaletteEntry(5), UnpackRGB(0x123456));
    EXPECT_EQ(dest.AlphaAt(3, 4), 77);
    EXPECT_EQ(dest.MonoConversion(), 0);
    if (GetParam() == imTBitmap) {
      EXPECT_EQ(dest.PlatformBitmap()->GetPaletteEntry(5), (TPaletteEntry{0x12, 0x34, 0x56}));
    }
    // A second copy of the same geometry lands on storage that already fits it.
    source.FillWith(3);
    dest.CopyFrom(&source);
    EXPECT_EQ(PixelBytes(dest), PixelBytes(source)) << "again from " << int(sourceLocation);

    TImBitmap plain;
    plain.AllocateBuffer(1, 1, imRGB24);
    dest.CopyFrom(&plain);
    EXPECT_FALSE(dest.HasAlphaBuffer());
    EXPECT_EQ(dest.PixelFormat(), imRGB24);
  }
}

TEST_P(CopyTest, CopyOfAnEmptyBufferEmptiesAllButAPlatformBitmap) {
  TImBitmap dest;
  dest.SetLocation(GetParam());
  dest.AllocateBuffer(4, 4, imRGB24);
  TImBitmap empty;
  dest.CopyFrom(&empty);
  EXPECT_EQ(dest.IsEmpty(), GetParam() != imTBitmap);
}

TEST_P(CopyTest, LocationChangeKeepsPixelsPaletteAndAlpha) {
  TImBitmap::FileBackingThreshold = GetParam() == imTempFile ? 0 : INT64_MAX;
  TImBitmap b;
  b.AllocateBuffer(9, 5, imPal8);
  FillPattern(b);
  b.SetPaletteEntry(200, 0xABCDEF);
  b.SetAlphaAt(8, 4, 1);
  const std::vector<uint8_t> before = PixelBytes(b);
  for (TImLocation to : {GetParam(), imTBitmap, imInMemory, GetParam()}) {
    b.SetLocation(to);
    EXPECT_EQ(PixelBytes(b), before) << "to " << int(to);
    EXPECT_EQ(b.GetPaletteEntry(200), UnpackRGB(0xABCDEF));
    EXPECT_EQ(b.AlphaAt(8, 4), 1);
  }
}

TEST_P(CopyTest, ResizeKeepsTheOverlapPaletteAndAlpha) {
  TImBitmap::FileBackingThreshold = GetParam() == imTempFile ? 0 : INT64_MAX;
  TImBitmap b;
  b.SetLocation(GetParam());
  b.AllocateBuffer(10, 6, imPal8);
  FillPattern(b);
  b.SetPaletteEntry(9, 0x0A0B0C);
  b.SetAlphaAt(2, 3, 50);
  const uint8_t kept = b.RowData(3)[2];
  b.SetWidth(4);
  b.SetHeight(20);
  EXPECT_EQ(b.Width(), 4);
  EXPECT_EQ(b.Height(), 20);
  EXPECT_EQ(b.RowData(3)[2], kept);
  EXPECT_EQ(b.GetPaletteEntry(9), UnpackRGB(0x0A0B0C));
  EXPECT_EQ(b.AlphaBuffer()->Width(), 4);
  EXPECT_EQ(b.AlphaBuffer()->Height(), 20);
  EXPECT_EQ(b.AlphaAt(2, 3), 50);
  b.SetHeight(5);  // in a temp file: part of the old file, copied in chunks
  EXPECT_EQ(b.Height(), 5);
  EXPECT_EQ(b.RowData(3)[2], kept);
  EXPECT_EQ(b.AlphaAt(2, 3), 50);
}

// Allocating for the copy drops the alpha plane, which here is the very source being read.
TEST_F(StorageTest, CopyFromItsOwnAlphaPlaneTakesItsValues) {
  TImBitmap b;
  b.AllocateBuffer(3, 2, imRGB24);
  b.SetAlphaAt(2, 1, 9);
  b.CopyFrom(b.AlphaBuffer());
  EXPECT_EQ(b.PixelFormat(), imGray8);
  EXPECT_EQ(b.RowData(1)[2], 9);
  EXPECT_EQ(b.RowData(0)[0], 255);
  EXPECT_FALSE(b.HasAlphaBuffer());
}

INSTANTIATE_TEST_SUITE_P(Locations, CopyTest, ::testing::Values(imInMemory, imTempFile, imTBitmap));

TEST_F(StorageTest, EmptyBufferResizeOnlyRecordsTheDimension) {
  TImBitmap b;
  b.SetWidth(1);
  b.SetHeight(1);
  EXPECT_EQ(b.Width(), 1);
  EXPECT_TRUE(b.IsEmpty());
}

TEST_F(StorageTest, AdoptedMemoryIsUsedInPlaceAndNotFreed) {
  std::vector<uint8_t> block(8 * 3);  // 3 rows of 8 bytes (2 RGB24 pixels + padding)
  block[0] = 42;                      // first byte of the bottom row
  {
    TImBitmap b;
    b.AdoptMemory(block.data(), 2, 3, imRGB24, true);
    EXPECT_EQ(b.Location(), imInMemory);
    EXPECT_EQ(b.RowData(2), block.data());
    EXPECT_EQ(b.PixelRGB(0, 2).b, 42);
  }
  EXPECT_EQ(block[0], 42);
}

}  // namespace
