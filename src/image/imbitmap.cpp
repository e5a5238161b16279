/*
 * Holds an image whose rows live in one of three places: an aligned memory block kept bottom-up, a
 * temp file mapped one row at a time, or a platform bitmap that is either owned or wrapped.
 * AllocateBuffer picks between memory and temp file by comparing the image size with a threshold
 * fixed when the object is built. Every query first syncs with the platform bitmap, since toolkit
 * code may resize or reformat it behind our back. Moving to another location and resizing both
 * swap the storage into a temporary TImBitmap, allocate afresh, copy the rows back, and restore
 * the old storage if allocation fails. The alpha plane is a separate imGray8 TImBitmap owned by
 * this one.
 */
#include "image/imbitmap.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <utility>

#include "image/imfilebuffer.h"
#include "image/imrows.h"

// The folder handed to the file buffer when an image is moved to a temp file.
std::string TImBitmap::TempFolder;
// -1 means no fixed threshold: each new bitmap then works one out from AvailableMemoryReader.
int64_t TImBitmap::FileBackingThreshold = -1;
TImBitmap::TPaletteReducer TImBitmap::PaletteReducer = nullptr;
// Can be replaced; when it is null, or it reports 0 or less, TakeThreshold falls back to
// kDefaultThreshold.
TImBitmap::TAvailableMemoryReader TImBitmap::AvailableMemoryReader =
    &TImBitmap::SystemAvailableMemory;

namespace {

// The threshold used when no memory figure is available, 32 MiB.
constexpr int64_t kDefaultThreshold = 33554432;
constexpr int kPaletteEntries = 256;

// Read in 64 bits: a 32-bit figure turns negative on a machine with more than 2 GiB free and
// then sends every image, however small, to a temp file.
int64_t TakeThreshold() {
  if (TImBitmap::FileBackingThreshold != -1) return TImBitmap::FileBackingThreshold;
  const TImBitmap::TAvailableMemoryReader read = TImBitmap::AvailableMemoryReader;
  const int64_t available = read != nullptr ? read() : 0;
  if (available <= 0) return kDefaultThreshold;
  // Half of what is free, e.g. 8 GiB available gives a 4 GiB threshold.
  return available / 2;
}

// Rounds width * bits up to a multiple of `alignment` bits and returns bytes. For example, 3
// pixels at 24 bits with 32-bit alignment: 72 bits round up to 3 words, which is 12 bytes. 10
// pixels at 1 bit give 4 bytes.
int64_t RowLengthOf(int width, int bits, int alignment) {
  if (width <= 0 || bits <= 0) return 0;
  return ((static_cast<int64_t>(width) * bits + alignment - 1) / alignment) * (alignment / 8);
}

// An 8-bit platform bitmap reads as gray for an alpha plane or an image already recorded as gray,
// and as palette otherwise.
TImPixelLayout ImpliedByEightBits(TImPixelLayout recorded, bool isAlphaBuffer) {
  if (isAlphaBuffer || recorded == imGray8) return imGray8;
  return imPal8;
}

}  // namespace

// --- construction

TImBitmap::TImBitmap()
    : fileBuffer_(std::make_unique<TImFileBuffer>()), threshold_(TakeThreshold()) {}

TImBitmap::~TImBitmap() { DiscardImage(true); }

// Available physical pages times page size; 0 when sysconf cannot tell.
int64_t TImBitmap::SystemAvailableMemory() {
  const long pages = ::sysconf(_SC_AVPHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  return static_cast<int64_t>(pages) * pageSize;
}

int64_t TImBitmap::ImageSize(int width, int height, TImPixelLayout format) {
  if (height <= 0) return 0;
  // Always uses 32-bit row alignment, whatever rowAlignment_ an instance has.
  return RowLengthOf(width, BitsPerPixelOf(format), 32) * height;
}

int TImBitmap::BitsPerPixelOf(TImPixelLayout format) {
  switch (format) {
    case imBW1:
      return 1;
    case imPal8:
    case imGray8:
      return 8;
    case imGray16:
      return 16;
    case imRGB24:
      return 24;
    case im32f:
    case imCMYK:
      return 32;
    case imRGB48:
      return 48;
    case imNone:
      break;
  }
  return 0;
}

// --- queries

void TImBitmap::SyncWithPlatformBitmap() {
  // When size or depth disagree with the recorded geometry, everything is taken again from the
  // bitmap. When they agree, only the cached row pointers are checked.
  if (location_ != imTBitmap || platformBitmap_ == nullptr) return;
  TPlatformBitmap* bitmap = platformBitmap_;
  bool differs = bitmap->Width() != width_ || bitmap->Height() != height_;
  switch (bitmap->BitsPerPixel()) {
    case 1:
      differs = differs || pixelFormat_ != imBW1;
      break;
    case 8:
      differs = differs || pixelFormat_ != ImpliedByEightBits(pixelFormat_, isAlphaBuffer_);
      break;
    case 24:
      differs = differs || pixelFormat_ != imRGB24;
      break;
    default:
      differs = true;
      break;
  }
  if (differs) {
    AdoptPlatformFormat();
    return;
  }
  // The toolkit may have moved the pixel memory without changing the geometry.
  if (height_ > 0 &&
      (rowTable_.size() != static_cast<size_t>(height_) || rowTable_[0] != bitmap->ScanLine(0)))
    BuildRowTable();
}

// Each query below syncs first, so changes made to the platform bitmap by toolkit code are seen.
int TImBitmap::Width() {
  SyncWithPlatformBitmap();
  return width_;
}

int TImBitmap::Height() {
  SyncWithPlatformBitmap();
  return height_;
}

int TImBitmap::BitsPerPixel() {
  SyncWithPlatformBitmap();
  return bitsPerPixel_;
}

TImPixelLayout TImBitmap::PixelFormat() {
  SyncWithPlatformBitmap();
  return pixelFormat_;
}

int TImBitmap::RowLength() {
  SyncWithPlatformBitmap();
  return rowLength_;
}

bool TImBitmap::IsEmpty() {
  SyncWithPlatformBitmap();
  // rowLength_ is 0 when RecomputeGeometry found a row past INT_MAX, so such an image also counts
  // as empty.
  return width_ <= 0 || height_ <= 0 || rowLength_ == 0 || bitsPerPixel_ == 0;
}

std::string TImBitmap::TempFileName() const {
  return location_ == imTempFile ? fileBuffer_->FileName() : std::string();
}

uint8_t* TImBitmap::RowData(int row) {
  // Toolkit code may have resized or reformatted the platform bitmap since the last query;
  // the row table would then point into freed memory.
  if (location_ == imTBitmap && platformBitmap_ != nullptr &&
      (rowTable_.size() != static_cast<size_t>(std::max(platformBitmap_->Height(), 0)) ||
       (!rowTable_.empty() && rowTable_[0] != platformBitmap_->ScanLine(0))))
    SyncWithPlatformBitmap();
  // Rows outside 0 .. height-1 give null in every location.
  if (row < 0 || row >= height_) return nullptr;
  switch (location_) {
    case imInMemory:
      if (dataStart_ == nullptr) return nullptr;
      // Rows are stored bottom-up: with height 4 and 12-byte rows, row 0 starts at offset 36 and
      // row 3 at offset 0.
      return dataStart_ + static_cast<int64_t>(rowLength_) * (height_ - row - 1);
    case imTBitmap:
      return static_cast<size_t>(row) < rowTable_.size() ? rowTable_[row] : nullptr;
    case imTempFile:
      // Each call maps only the one row asked for and unmaps the row the previous call returned.
      return MapFileRow(row);
  }
  return nullptr;
}

uint8_t* TImBitmap::MapFileRow(int row) {
  if (mappedRow_ != nullptr) {
    uint8_t* previous = mappedRow_;
    mappedRow_ = nullptr;
    fileBuffer_->Unmap(previous);
  }
  if (!fileBuffer_->IsOpen()) return nullptr;
  // Unlike the memory block, the file holds rows top-down: row r starts at r * rowLength_. The
  // access mode mapped is rowAccess_.
  mappedRow_ = fileBuffer_->Map(static_cast<int64_t>(row) * rowLength_, rowLength_, rowAccess_);
  return mappedRow_;
}

// --- palette

int TImBitmap::PaletteCount() { return paletteCount_; }

TImRGB* TImBitmap::Palette() { return palette_.get(); }

TImRGB TImBitmap::GetPaletteEntry(int index) {
  // An out-of-range index gives a zero-initialised entry.
  if (index < 0 || index >= paletteCount_) return {};
  return palette_[index];
}

void TImBitmap::SetPaletteEntry(int index, int32_t color) {
  if (index < 0 || index >= paletteCount_) return;
  // Out-of-range indexes are ignored; a valid change is passed on to a wrapped or owned platform
  // bitmap at once.
  palette_[index] = UnpackRGB(color);
  PushPaletteToPlatform();
}

void TImBitmap::AllocatePalette() {
  // Always 256 entries, whatever the image depth.
  palette_ = std::make_unique<TImRGB[]>(kPaletteEntries);
  paletteCount_ = kPaletteEntries;
}

void TImBitmap::PushPaletteToPlatform() {
  if (location_ != imTBitmap || platformBitmap_ == nullptr || !palette_) return;
  // Copies only as many entries as both tables hold.
  const int count = std::min(paletteCount_, platformBitmap_->PaletteSize());
  for (int i = 0; i < count; ++i)
    platformBitmap_->SetPaletteEntry(i, {palette_[i].r, palette_[i].g, palette_[i].b});
}

void TImBitmap::CopyPaletteFrom(const TImBitmap& source) {
  // Does nothing unless both sides have a palette; otherwise copies the smaller count.
  if (!palette_ || !source.palette_) return;
  const int count = std::min(paletteCount_, source.paletteCount_);
  std::copy_n(source.palette_.get(), count, palette_.get());
  PushPaletteToPlatform();
}

// --- storage

void TImBitmap::RecomputeGeometry() {
  bitsPerPixel_ = BitsPerPixelOf(pixelFormat_);
  const int64_t length = RowLengthOf(width_, bitsPerPixel_, rowAlignment_);
  // A row longer than INT_MAX bytes is recorded as 0, which makes IsEmpty true.
  rowLength_ = length > INT_MAX ? 0 : static_cast<int>(length);
}

// Frees the block and the platform bitmap only when they are owned. With withAlpha false the alpha
// plane survives. location_, pixelFormat_ and the ownership-independent settings are kept.
void TImBitmap::DiscardImage(bool withAlpha) {
  palette_.reset();
  paletteCount_ = 0;
  mappedRow_ = nullptr;
  fileBuffer_->Close();
  if (rawBlock_ != nullptr && !memoryNotOwned_) delete[] rawBlock_;
  rawBlock_ = nullptr;
  blockSize_ = 0;
  dataStart_ = nullptr;
  if (platformBitmap_ != nullptr && !platformBitmapNotOwned_) delete platformBitmap_;
  platformBitmap_ = nullptr;
  rowTable_.clear();
  rowTable_.shrink_to_fit();
  if (withAlpha) alpha_.reset();
  width_ = 0;
  height_ = 0;
  bitsPerPixel_ = 0;
  rowLength_ = 0;
  allOpaque_ = false;
  platformBitmapNotOwned_ = false;
  memoryNotOwned_ = false;
}

// Exchanges the image, its storage and ownership flags; rowAlignment_, threshold_, isAlphaBuffer_
// and monoConversion_ stay with each object.
void TImBitmap::SwapStorage(TImBitmap& other) {
  std::swap(fileBuffer_, other.fileBuffer_);
  std::swap(mappedRow_, other.mappedRow_);
  std::swap(palette_, other.palette_);
  std::swap(paletteCount_, other.paletteCount_);
  std::swap(alpha_, other.alpha_);
  std::swap(dataStart_, other.dataStart_);
  std::swap(rawBlock_, other.rawBlock_);
  std::swap(blockSize_, other.blockSize_);
  std::swap(platformBitmap_, other.platformBitmap_);
  std::swap(rowTable_, other.rowTable_);
  std::swap(width_, other.width_);
  std::swap(height_, other.height_);
  std::swap(bitsPerPixel_, other.bitsPerPixel_);
  std::swap(rowLength_, other.rowLength_);
  std::swap(pixelFormat_, other.pixelFormat_);
  std::swap(location_, other.location_);
  std::swap(allOpaque_, other.allOpaque_);
  std::swap(platformBitmapNotOwned_, other.platformBitmapNotOwned_);
  std::swap(memoryNotOwned_, other.memoryNotOwned_);
}

// After a failed allocation the buffer must be empty but usable. A wrapped bitmap that the
// viewer owns stays wrapped (at 0 x 0), so the viewer's next capture lands in it again.
void TImBitmap::MakeEmptyAfterFailure() {
  if (platformBitmap_ != nullptr && platformBitmapNotOwned_) {
    TPlatformBitmap* wrapped = platformBitmap_;
    platformBitmap_ = nullptr;
    DiscardImage(true);
    // The wrapped bitmap is left with no rows, matching the zero size DiscardImage has just
    // recorded.
    wrapped->SetSize(0, 0);
    platformBitmap_ = wrapped;
    platformBitmapNotOwned_ = true;
    return;
  }
  DiscardImage(true);
}

void TImBitmap::ThrowOutOfMemory(int width, int height, int64_t bytes) {
  throw EImOutOfMemory("Out of memory: cannot allocate an image of " + std::to_string(width) +
                       " x " + std::to_string(height) + " pixels (" + std::to_string(bytes) +
                       " bytes)");
}

// An owned platform bitmap is created lazily on first need.
TPlatformBitmap* TImBitmap::EnsurePlatformBitmap() {
  if (platformBitmap_ == nullptr) {
    platformBitmap_ = new TPlatformBitmap();
    platformBitmapNotOwned_ = false;
  }
  return platformBitmap_;
}

// Caches each row's ScanLine pointer so RowData can index it without calling into the bitmap.
void TImBitmap::BuildRowTable() {
  rowTable_.clear();
  if (platformBitmap_ == nullptr) return;
  const int rows = platformBitmap_->Height();
  rowTable_.resize(static_cast<size_t>(std::max(rows, 0)));
  for (int r = 0; r < rows; ++r) rowTable_[r] = platformBitmap_->ScanLine(r);
}

void TImBitmap::ConfigurePlatformBitmap(TImPixelLayout format, int width, int height) {
  TPlatformBitmap* bitmap = EnsurePlatformBitmap();
  rowTable_.clear();
  // The format is changed while the bitmap is 1 x 1, and the requested size is set only at the
  // end.
  bitmap->SetSize(1, 1);
  bitmap->SetPixelFormat(TPlatformPixelFormat::pfDevice);
  switch (format) {
    case imBW1:
      bitmap->SetPixelFormat(TPlatformPixelFormat::pf1bit);
      break;
    case imPal8:
    case imGray8:
      bitmap->SetPixelFormat(TPlatformPixelFormat::pf8bit);
      break;
    case imGray16:
      bitmap->SetPixelFormat(TPlatformPixelFormat::pf8bit);
      // 16-bit gray is held as 8-bit gray in a platform bitmap, so the recorded format and row
      // length change to 8 bits as well.
      pixelFormat_ = imGray8;
      RecomputeGeometry();
      break;
    case imRGB24:
      bitmap->SetPixelFormat(TPlatformPixelFormat::pf24bit);
      break;
    case im32f:
    case imCMYK:
    case imRGB48:
    case imNone: {
      // Unusable until the next allocation: nothing may address rows that do not exist.
      bitsPerPixel_ = 0;
      rowLength_ = 0;
      const char* name = format == im32f ? "im32f" : format == imCMYK ? "imCMYK" : "imRGB48";
      throw EImError(std::string(name) + " pixel format not allowed when Location=imTBitmap");
    }
  }
  bitmap->SetSize(width, height);
  BuildRowTable();
}

// Takes size and format from the platform bitmap. The buffer addresses 1-, 8- and 24-bit
// rows only; a bitmap of any other depth is turned into 24 bits first, since reading its
// shorter or differently packed rows as 24-bit ones would run past their end.
void TImBitmap::AdoptPlatformFormat() {
  TPlatformBitmap* bitmap = platformBitmap_;
  if (bitmap == nullptr) return;
  try {
    switch (bitmap->BitsPerPixel()) {
      case 1:
        pixelFormat_ = imBW1;
        break;
      case 8:
        pixelFormat_ = ImpliedByEightBits(pixelFormat_, isAlphaBuffer_);
        break;
      case 24:
        pixelFormat_ = imRGB24;
        break;
      default:
        bitmap->SetPixelFormat(TPlatformPixelFormat::pf24bit);
        pixelFormat_ = imRGB24;
        break;
    }
  } catch (const std::bad_alloc&) {
    // Conversion to 24 bits failed; the size reported is that of the 24-bit image being made, w *
    // h * 3 bytes.
    const int w = bitmap->Width(), h = bitmap->Height();
    MakeEmptyAfterFailure();
    ThrowOutOfMemory(w, h, static_cast<int64_t>(w) * h * 3);
  }
  width_ = bitmap->Width();
  height_ = bitmap->Height();
  RecomputeGeometry();
  if (pixelFormat_ == imPal8) {
    // An existing palette is kept and overwritten from the bitmap's table, up to the smaller of
    // the two sizes.
    if (!palette_) AllocatePalette();
    const int count = std::min(paletteCount_, bitmap->PaletteSize());
    for (int i = 0; i < count; ++i) {
      const TPaletteEntry e = bitmap->GetPaletteEntry(i);
      palette_[i] = TImRGB{e.Blue, e.Green, e.Red};
    }
  } else {
    palette_.reset();
    paletteCount_ = 0;
  }
  // An alpha plane of another size is reallocated and set fully opaque, so its previous values are
  // lost.
  if (alpha_ && (alpha_->Width() != width_ || alpha_->Height() != height_)) {
    alpha_->AllocateBuffer(width_, height_, imGray8);
    alpha_->FillWith(255);
  }
  BuildRowTable();
}

void TImBitmap::AllocateBuffer(int width, int height, TImPixelLayout format) {
  // A block of ours that fits the new image is used again: the same page capture is copied
  // into the same buffer over and over, and a fresh block is paid for in page faults.
  std::unique_ptr<uint8_t[]> spare;
  int64_t spareSize = 0;
  // Only an owned block can become the spare; memory handed in through AdoptMemory is never reused
  // or freed here.
  if (rawBlock_ != nullptr && !memoryNotOwned_) {
    spare.reset(rawBlock_);
    spareSize = blockSize_;
    rawBlock_ = nullptr;
    dataStart_ = nullptr;
    blockSize_ = 0;
  }
  if (location_ == imTBitmap && platformBitmap_ != nullptr && platformBitmapNotOwned_) {
    // The viewer's bitmap is reconfigured in place, never let go of.
    TPlatformBitmap* wrapped = platformBitmap_;
    platformBitmap_ = nullptr;
    DiscardImage(true);
    platformBitmap_ = wrapped;
    platformBitmapNotOwned_ = true;
  } else {
    DiscardImage(true);
  }
  // Size and format are recorded even for an empty request; rowLength_ stays 0 after DiscardImage,
  // so IsEmpty reports true.
  width_ = width;
  height_ = height;
  pixelFormat_ = format;
  if (width <= 0 || height <= 0 || format == imNone) return;

  // Sizes are 64-bit: a capture of 1280 x 600000 pixels is 2.3 GB, past any 32-bit product.
  const int64_t rowLength = RowLengthOf(width, BitsPerPixelOf(format), rowAlignment_);
  const int64_t size = rowLength * height;
  // A row too long for int fails like an out-of-memory, leaving the buffer empty.
  if (rowLength > INT_MAX) {
    MakeEmptyAfterFailure();
    ThrowOutOfMemory(width, height, size);
  }
  try {
    if (format == imPal8) AllocatePalette();
    RecomputeGeometry();
    TImLocation where = location_;
    // With a 32 MiB threshold, a 1280 x 1024 RGB24 image (3,932,160 bytes) asked for in a temp
    // file goes to memory instead, while a 1280 x 10000 one (38.4 MB) asked for in memory goes to
    // a file. A size equal to the threshold keeps the request, and imTBitmap is never switched.
    if (where == imTempFile && threshold_ > size)
      where = imInMemory;
    else if (where == imInMemory && threshold_ < size)
      where = imTempFile;
    // A folder we cannot write to is no reason to fail: the image then simply stays in RAM.
    if (where == imTempFile && !fileBuffer_->Create(TempFolder, size)) where = imInMemory;
    location_ = where;
    if (where == imInMemory) {
      // 32 spare bytes let the start move forward by up to 31 bytes to a 32-byte boundary.
      const int64_t needed = size + 32;
      // Reused only while it is not much larger, so a small image does not pin a big block.
      if (spare && spareSize >= needed && spareSize / 2 <= needed) {
        rawBlock_ = spare.release();
        blockSize_ = spareSize;
      } else {
        spare.reset();
        rawBlock_ = new (std::nothrow) uint8_t[static_cast<size_t>(needed)];
        // A failed nothrow allocation is turned into bad_alloc so that one handler covers every
        // failure.
        if (rawBlock_ == nullptr) throw std::bad_alloc();
        blockSize_ = needed;
        AdviseHugePages(rawBlock_, needed);
      }
      const auto address = reinterpret_cast<uintptr_t>(rawBlock_);
      // An address 5 past a 32-byte boundary gives an offset of 27; an aligned one gives (32 - 0)
      // % 32 = 0.
      dataStart_ = rawBlock_ + ((32 - address % 32) % 32);
    } else if (where == imTBitmap) {
      ConfigurePlatformBitmap(format, width, height);
    }
  } catch (const std::bad_alloc&) {
    // Both failures leave the buffer empty (a wrapped viewer bitmap at 0 x 0) and raise
    // EImOutOfMemory.
    MakeEmptyAfterFailure();
    ThrowOutOfMemory(width, height, size);
  } catch (const std::length_error&) {
    MakeEmptyAfterFailure();
    ThrowOutOfMemory(width, height, size);
  }
  // New pixels have not been checked, so the image is not known to be opaque.
  allOpaque_ = false;
}

TPlatformBitmap* TImBitmap::PlatformBitmap() {
  // Moves the image into a platform bitmap first when it is elsewhere, which allocates and copies.
  SetLocation(imTBitmap);
  return platformBitmap_;
}

void TImBitmap::WrapPlatformBitmap(TPlatformBitmap* bitmap, bool discardFirst) {
  // discardFirst true also drops the alpha plane; with false, the plane survives and
  // AdoptPlatformFormat resizes it if needed. Wrapping the bitmap already held only reads its
  // format again, and its ownership is kept.
  if (discardFirst) DiscardImage(true);
  if (bitmap == nullptr) return;
  if (bitmap != platformBitmap_) {
    // Whatever held the previous image would otherwise be lost track of.
    if (!discardFirst) DiscardImage(false);
    platformBitmap_ = bitmap;
    platformBitmapNotOwned_ = true;
  }
  location_ = imTBitmap;
  AdoptPlatformFormat();
}

void TImBitmap::AdoptMemory(uint8_t* data, int width, int height, TImPixelLayout format,
                            bool discardFirst) {
  // Passing the block already held returns at once, leaving size and format as they were.
  if (data != nullptr && data == rawBlock_) return;  // already ours
  DiscardImage(discardFirst);
  location_ = imInMemory;
  width_ = width;
  height_ = height;
  pixelFormat_ = format;
  if (data == nullptr || width <= 0 || height <= 0 || format == imNone) return;
  RecomputeGeometry();
  if (format == imPal8) AllocatePalette();
  // The caller's block is used as is: no 32-byte alignment is applied, it is never freed here, and
  // it must hold rowLength_ * height bytes laid out bottom-up.
  rawBlock_ = data;
  dataStart_ = data;
  memoryNotOwned_ = true;
}

void TImBitmap::SetLocation(TImLocation location) {
  if (location == location_) return;
  TImBitmap held;
  SwapStorage(held);
  location_ = location;
  try {
    // AllocateBuffer may still swap memory and temp file by the threshold, so a small image asked
    // for in imTempFile ends up in memory.
    AllocateBuffer(held.width_, held.height_, held.pixelFormat_);
  } catch (...) {
    // Nothing moved: the image goes back where it was.
    DiscardImage(true);
    SwapStorage(held);
    throw;
  }
  // held is destroyed on return and frees the old storage.
  CopyRowsFrom(held);
  CopyPaletteFrom(held);
  alpha_ = std::move(held.alpha_);
  allOpaque_ = held.allOpaque_;
}

// --- copies

void TImBitmap::CopyRowsFrom(TImBitmap& source) {
  // Copies the overlapping rows and bytes only: the top rows and the start of each row.
  const int rows = std::min(height_, source.height_);
  const int bytes = std::min(rowLength_, source.rowLength_);
  if (rows <= 0 || bytes <= 0) return;
  if (location_ == imTempFile && source.location_ == imTempFile &&
      rowLength_ == source.rowLength_) {
    mappedRow_ = nullptr;
    source.mappedRow_ = nullptr;
    fileBuffer_->CopyFrom(*source.fileBuffer_, 0, static_cast<int64_t>(rowLength_) * rows);
    return;
  }
  if (location_ != imTempFile && source.location_ != imTempFile &&
      rowLength_ == source.rowLength_) {
    // Memory blocks and platform bitmaps keep their rows bottom-up and back to back, so rows
    // 0 .. rows-1 of both are one stretch of memory each: one block move instead of a call
    // per row.
    uint8_t* top = RowData(0);
    // In memory row 0 has the highest address, so checking that row 0 lies exactly span bytes
    // above the last row confirms the rows are back to back. With 12-byte rows and 4 rows, span is
    // 36 and a single copy of 48 bytes starts at the last row.
    uint8_t* bottom = RowData(rows - 1);
    const uint8_t* sourceTop = source.RowData(0);
    const uint8_t* sourceBottom = source.RowData(rows - 1);
    const int64_t span = static_cast<int64_t>(rowLength_) * (rows - 1);
    if (top != nullptr && sourceTop != nullptr && top - bottom == span &&
        sourceTop - sourceBottom == span) {
      std::memcpy(bottom, sourceBottom, static_cast<size_t>(span + rowLength_));
      return;
    }
  }
  TRowAccessScope reading(source, imRead);
  // When only part of each row is overwritten, the row is opened for reading too, so its remaining
  // bytes keep their contents.
  TRowAccessScope writing(*this, bytes == rowLength_ ? imWrite : imRead | imWrite);
  for (int r = 0; r < rows; ++r) std::memcpy(RowData(r), source.RowData(r), bytes);
}

void TImBitmap::CopyFrom(TImBaseBitmap* source) {
  auto* src = dynamic_cast<TImBitmap*>(source);
  // Sources that are not a TImBitmap, and this object itself, are ignored.
  if (src == nullptr || src == this) return;
  // Our own alpha plane as the source stays alive while it is read: allocating drops it.
  std::unique_ptr<TImBitmap> ownAlpha;
  if (src == alpha_.get()) ownAlpha = std::move(alpha_);
  const int width = src->Width();
  const int height = src->Height();
  const TImPixelLayout format = src->PixelFormat();
  if (location_ == imTBitmap) {
    // An empty source leaves this platform bitmap as it was.
    if (src->IsEmpty()) return;
    rowAlignment_ = src->rowAlignment_;
    try {
      TPlatformBitmap* bitmap = EnsurePlatformBitmap();
      rowTable_.clear();
      TPlatformPixelFormat target = bitmap->PixelFormat();  // kept for formats it cannot hold
      if (format == imBW1)
        target = TPlatformPixelFormat::pf1bit;
      else if (format == imPal8 || format == imGray8)
        target = TPlatformPixelFormat::pf8bit;
      else if (format == imRGB24)
        target = TPlatformPixelFormat::pf24bit;
      // Every row is overwritten below, so a bitmap that already has the geometry (the viewer
      // copying capture after capture of one size) keeps its pixel memory.
      if (bitmap->Width() != width || bitmap->Height() != height ||
          bitmap->PixelFormat() != target) {
        bitmap->SetSize(1, 1);
        bitmap->SetPixelFormat(target);
        bitmap->SetSize(width, height);
      }
    } catch (const std::bad_alloc&) {
      MakeEmptyAfterFailure();
      // The size reported is a 24-bit estimate of the image.
      ThrowOutOfMemory(width, height, RowLengthOf(width, 24, 32) * height);
    }
    // The source's format is recorded first, so AdoptPlatformFormat reads an 8-bit bitmap as gray
    // when the source was gray and as palette otherwise.
    pixelFormat_ = format;
    AdoptPlatformFormat();
  } else {
    // AllocateBuffer discards the image (keeping a block that fits for the new one).
    rowAlignment_ = src->rowAlignment_;
    AllocateBuffer(width, height, format);
  }
  // Set after the storage is ready, since AllocateBuffer clears it.
  allOpaque_ = src->allOpaque_;
  CopyRowsFrom(*src);
  // An alpha plane has no alpha of its own; any other image takes on the source's plane or loses
  // its own.
  if (!isAlphaBuffer_) {
    if (src->alpha_)
      AlphaBuffer()->CopyFrom(src->alpha_.get());
    else
      DropAlphaBuffer();
  }
  CopyPaletteFrom(*src);
  monoConversion_ = src->monoConversion_;
}

// --- geometry

void TImBitmap::SetWidth(int width) { ResizeTo(width, Height()); }

void TImBitmap::SetHeight(int height) { ResizeTo(Width(), height); }

void TImBitmap::ResizeTo(int width, int height) {
  // A platform bitmap is resized in place, and its contents are left to the toolkit; the alpha
  // plane follows the new size.
  if (location_ == imTBitmap && platformBitmap_ != nullptr) {
    try {
      platformBitmap_->SetSize(width, height);
    } catch (const std::bad_alloc&) {
      MakeEmptyAfterFailure();
      ThrowOutOfMemory(width, height, RowLengthOf(width, bitsPerPixel_, 32) * height);
    }
    if (alpha_) alpha_->ResizeTo(width, height);
    AdoptPlatformFormat();
    return;
  }
  // With no pixels nothing is allocated, and only the new size is recorded.
  if (IsEmpty()) {
    width_ = width;
    height_ = height;
    return;
  }
  TImBitmap held;
  SwapStorage(held);
  // SwapStorage moved the location into held, so it is put back before allocating. Overlapping
  // rows are then copied, and the rest of the new image is not written here.
  location_ = held.location_;
  try {
    AllocateBuffer(width, height, held.pixelFormat_);
  } catch (...) {
    DiscardImage(true);
    SwapStorage(held);
    throw;
  }
  CopyRowsFrom(held);
  CopyPaletteFrom(held);
  if (held.alpha_) {
    held.alpha_->ResizeTo(width, height);
    alpha_ = std::move(held.alpha_);
  }
}

// --- alpha plane

TImBitmap* TImBitmap::AlphaBuffer() {
  // An alpha plane never has an alpha plane of its own.
  if (isAlphaBuffer_) return nullptr;
  if (!alpha_) {
    auto alpha = std::make_unique<TImBitmap>();
    alpha->isAlphaBuffer_ = true;
    // The plane never lives in a platform bitmap: an imTBitmap image keeps its alpha in memory.
    // Like any image, the plane may still switch to a temp file by the threshold.
    alpha->location_ = location_ == imTBitmap ? imInMemory : location_;
    alpha->AllocateBuffer(Width(), Height(), imGray8);
    // A new plane starts fully opaque.
    alpha->FillWith(255);
    alpha_ = std::move(alpha);
  }
  return alpha_.get();
}

void TImBitmap::DropAlphaBuffer() {
  if (!isAlphaBuffer_) alpha_.reset();
}

// Reading creates the plane when it is missing. An x outside the row, or a y that RowData rejects,
// reads as 255.
uint8_t TImBitmap::AlphaAt(int x, int y) {
  TImBitmap* alpha = AlphaBuffer();
  if (alpha == nullptr || x < 0 || x >= alpha->width_) return 255;
  const uint8_t* row = alpha->RowData(y);
  return row != nullptr ? row[x] : 255;
}

void TImBitmap::SetAlphaAt(int x, int y, uint8_t value) {
  TImBitmap* alpha = AlphaBuffer();
  if (alpha == nullptr || x < 0 || x >= alpha->width_) return;
  uint8_t* row = alpha->RowData(y);
  if (row == nullptr) return;
  row[x] = value;
  // Only ever clears the opaque flag; CheckAllOpaque is what sets it.
  if (value != 255) alpha->allOpaque_ = false;
}

void TImBitmap::CheckAllOpaque() {
  // An image with an alpha plane checks the plane, and its own flag stays as it was.
  if (!isAlphaBuffer_ && alpha_) {
    alpha_->CheckAllOpaque();
    return;
  }
  allOpaque_ = false;
  if (IsEmpty()) return;
  const int64_t bits = static_cast<int64_t>(width_) * bitsPerPixel_;
  const size_t fullBytes = static_cast<size_t>(bits / 8);
  // For 10 pixels at 1 bit: one full byte, 2 bits left over, and the mask 0xFF00 >> 2 cast to a
  // byte gives 0xC0, the top 2 bits. An 8-bit plane never has a tail.
  const uint8_t tailMask = static_cast<uint8_t>(0xFF00 >> (bits % 8));
  TRowAccessScope reading(*this, imRead);
  for (int y = 0; y < height_; ++y) {
    const uint8_t* row = RowData(y);
    for (size_t i = 0; i < fullBytes; ++i)
      if (row[i] != 0xFF) return;
    if ((bits % 8) != 0 && (row[fullBytes] & tailMask) != tailMask) return;
  }
  allOpaque_ = true;
}

// --- platform bitmaps

void TImBitmap::TakePlatformBitmap(TPlatformBitmap* bitmap) {
  if (bitmap == nullptr) return;
  // Anything but two distinct real bitmaps in the imTBitmap location falls back to a copy.
  if (location_ != imTBitmap || bitmap == platformBitmap_ || bitmap->Width() == 0 ||
      bitmap->Height() == 0) {
    CopyFromPlatformBitmap(bitmap);
    return;
  }
  // Exchanges the contents instead of copying: the caller's bitmap receives the previous image.
  EnsurePlatformBitmap()->Swap(*bitmap);
  rowTable_.clear();
  mappedRow_ = nullptr;
  // The alpha plane described the previous pixels, so it is dropped.
  DropAlphaBuffer();
  AdoptPlatformFormat();
  allOpaque_ = false;
}

bool TImBitmap::ExchangeWith(TImBitmap& other) {
  if (&other == this) return true;
  // Swaps only owned storage of the same location and never an alpha plane; otherwise it returns
  // false and leaves both untouched.
  if (location_ != other.location_ || isAlphaBuffer_ || other.isAlphaBuffer_ ||
      platformBitmapNotOwned_ || other.platformBitmapNotOwned_ || memoryNotOwned_ ||
      other.memoryNotOwned_)
    return false;
  SwapStorage(other);
  return true;
}

void TImBitmap::CopyFromPlatformBitmap(TPlatformBitmap* bitmap) {
  if (bitmap == nullptr) return;
  const int width = bitmap->Width();
  const int height = bitmap->Height();
  if (location_ == imTBitmap) {
    if (bitmap != platformBitmap_) {
      try {
        TPlatformBitmap* own = EnsurePlatformBitmap();
        rowTable_.clear();
        // A zero-size source leaves a 1 x 1 bitmap in its format, which AdoptPlatformFormat then
        // records as a 1 x 1 image.
        if (width == 0 || height == 0) {
          own->SetSize(1, 1);
          own->SetPixelFormat(bitmap->PixelFormat());
        } else if (own->Width() != width || own->Height() != height ||
                   own->PixelFormat() != bitmap->PixelFormat()) {
          own->SetSize(1, 1);
          own->SetPixelFormat(bitmap->PixelFormat());
          own->SetSize(width, height);
        }
        // The colour table travels with the pixels, or palette images change colour.
        for (int i = 0; i < bitmap->PaletteSize(); ++i)
          own->SetPaletteEntry(i, bitmap->GetPaletteEntry(i));
        if (width > 0 && height > 0)
          std::memcpy(own->Bits(), bitmap->Bits(),
                      static_cast<size_t>(bitmap->RowStride() * height));
      } catch (const std::bad_alloc&) {
        MakeEmptyAfterFailure();
        ThrowOutOfMemory(width, height, bitmap->RowStride() * height);
      }
    }
    AdoptPlatformFormat();
    allOpaque_ = false;
    return;
  }

  const TPlatformPixelFormat format = bitmap->PixelFormat();
  // pfCustom sources are ignored and the image stays as it was.
  if (format == TPlatformPixelFormat::pfCustom) return;
  const bool monochrome = bitmap->Monochrome();
  TImPixelLayout layout = imRGB24;
  // Monochrome 1-bit images stay 1-bit. Colour 1-bit, 4-bit and 8-bit images become one palette
  // byte per pixel, and all other formats become RGB24.
  if (format == TPlatformPixelFormat::pf1bit)
    layout = monochrome ? imBW1 : imPal8;
  else if (format == TPlatformPixelFormat::pf4bit || format == TPlatformPixelFormat::pf8bit)
    layout = imPal8;
  AllocateBuffer(width, height, layout);
  // Also covers a zero-size source, for which AllocateBuffer allocates nothing.
  if (IsEmpty()) return;
  if (layout == imPal8) {
    for (int i = 0; i < std::min(paletteCount_, bitmap->PaletteSize()); ++i) {
      const TPaletteEntry e = bitmap->GetPaletteEntry(i);
      palette_[i] = TImRGB{e.Blue, e.Green, e.Red};
    }
  }
  // Copies no more than the shorter of the two rows.
  const int copyBytes = static_cast<int>(std::min<int64_t>(rowLength_, bitmap->RowStride()));
  TRowAccessScope writing(*this, imWrite);
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = bitmap->ScanLine(y);
    uint8_t* dst = RowData(y);
    switch (format) {
      case TPlatformPixelFormat::pf1bit:
        if (monochrome)
          std::memcpy(dst, src, copyBytes);
        else
          for (int x = 0; x < width; ++x) dst[x] = (src[x >> 3] >> (7 - (x & 7))) & 1;
        break;
      case TPlatformPixelFormat::pf4bit:
        for (int x = 0; x < width; ++x)
          dst[x] = (x & 1) ? (src[x >> 1] & 0x0F) : (src[x >> 1] >> 4);
        break;
      case TPlatformPixelFormat::pf8bit:
      case TPlatformPixelFormat::pf24bit:
        std::memcpy(dst, src, copyBytes);
        break;
      case TPlatformPixelFormat::pf15bit:
      case TPlatformPixelFormat::pf16bit: {
        const bool five = format == TPlatformPixelFormat::pf15bit;
        for (int x = 0; x < width; ++x) {
          // Reads each 16-bit pixel low byte first and scales every field to 8 bits by shifting
          // left: 5-5-5 for 15-bit, 5-6-5 for 16-bit. An all-ones 16-bit word gives 248, 252, 248.
          const int w = src[2 * x] | (src[2 * x + 1] << 8);
          uint8_t* p = dst + 3 * static_cast<int64_t>(x);
          p[0] = static_cast<uint8_t>((w & 31) << 3);
          p[1] = static_cast<uint8_t>(five ? ((w >> 5) & 31) << 3 : ((w >> 5) & 63) << 2);
          p[2] = static_cast<uint8_t>(five ? ((w >> 10) & 31) << 3 : ((w >> 11) & 31) << 3);
        }
        break;
      }
      default:  // 32 bits, and the display's default, which is 32 bits here
        // Keeps the first three bytes of every four and drops the fourth.
        for (int x = 0; x < width; ++x) std::memcpy(dst + 3 * int64_t{x}, src + 4 * int64_t{x}, 3);
        break;
    }
  }
  // The alpha plane is left as it was, and opacity is not known for the new pixels.
  allOpaque_ = false;
}
