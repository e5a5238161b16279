// Whole-image copies, fills and the 24-bit -> 1-bit conversion of a tall page capture
// (1280 x 20000, imRGB24, 76.8 MB), with the rows in memory and in a temp file, beside a plain
// memcpy of the same number of bytes. Every figure is bytes of the 24-bit image per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "image/imbitmap.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 20000;

int64_t ImageBytes() { return TImBitmap::ImageSize(kWidth, kHeight, imRGB24); }

// Location 0 keeps every buffer in memory, 1 sends every buffer to a temp file (the threshold
// is read when a buffer is constructed, so it is set before each one).
void UseLocation(int location) { TImBitmap::FileBackingThreshold = location == 0 ? INT64_MAX : 0; }

const char* LocationName(int location) { return location == 0 ? "in memory" : "temp file"; }

// A capture-like image: white page, gray and coloured blocks, dark text-like speckles.
void MakePage(TImBitmap& b, int location) {
  b.SetLocation(location == 0 ? imInMemory : imTempFile);
  b.AllocateBuffer(kWidth, kHeight, imRGB24);
  for (int y = 0; y < kHeight; ++y) {
    uint8_t* row = b.RowData(y);
    for (int x = 0; x < kWidth; ++x) {
      uint8_t* p = row + 3 * x;
      const uint32_t h =
          (static_cast<uint32_t>(x) * 2654435761u) ^ (static_cast<uint32_t>(y) * 40503u);
      uint8_t r = 255, g = 255, bl = 255;
      if (y % 1000 < 110)
        r = 32, g = 72, bl = 140;
      else if (x > 1000)
        r = g = 242, bl = 246;
      else if ((y / 22) % 2 == 0 && (h >> 7) % 5 == 0)
        r = g = bl = static_cast<uint8_t>(h % 90);
      p[0] = bl;
      p[1] = g;
      p[2] = r;
    }
  }
}

void BM_Memcpy(benchmark::State& state) {
  const auto bytes = static_cast<size_t>(ImageBytes());
  auto source = std::make_unique<uint8_t[]>(bytes);
  auto dest = std::make_unique<uint8_t[]>(bytes);
  std::memset(source.get(), 0x5A, bytes);
  std::memset(dest.get(), 0, bytes);
  for (auto _ : state) {
    std::memcpy(dest.get(), source.get(), bytes);
    benchmark::DoNotOptimize(dest.get());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * ImageBytes());
}

void BM_CopyFrom(benchmark::State& state) {
  const int location = static_cast<int>(state.range(0));
  UseLocation(location);
  TImBitmap source;
  MakePage(source, location);
  TImBitmap dest;
  dest.SetLocation(location == 0 ? imInMemory : imTempFile);
  dest.CopyFrom(&source);
  for (auto _ : state) {
    dest.CopyFrom(&source);
    benchmark::DoNotOptimize(dest.RowData(kHeight - 1));
  }
  if (dest.Location() != source.Location()) state.SkipWithError("copy landed elsewhere");
  state.SetLabel(LocationName(location));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * ImageBytes());
  TImBitmap::FileBackingThreshold = -1;
}

// The first copy of a capture into a new buffer, which also pays for fresh memory.
void BM_CopyFromIntoNewBuffer(benchmark::State& state) {
  UseLocation(0);
  TImBitmap source;
  MakePage(source, 0);
  for (auto _ : state) {
    TImBitmap dest;
    dest.SetLocation(imInMemory);
    dest.CopyFrom(&source);
    benchmark::DoNotOptimize(dest.RowData(kHeight - 1));
  }
  state.SetLabel("in memory");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * ImageBytes());
  TImBitmap::FileBackingThreshold = -1;
}

// The viewer's road for a new capture: the renderer's 24-bit platform bitmap copied into the
// buffer that wraps the viewer's own platform bitmap.
void BM_CopyCaptureIntoViewer(benchmark::State& state) {
  TPlatformBitmap capture(kWidth, kHeight, TPlatformPixelFormat::pf24bit);
  std::memset(capture.Bits(), 0xA5, static_cast<size_t>(capture.RowStride() * kHeight));
  TPlatformBitmap viewer(1, 1, TPlatformPixelFormat::pf24bit);
  TImBitmap view;
  view.WrapPlatformBitmap(&viewer, true);
  for (auto _ : state) {
    view.CopyFromPlatformBitmap(&capture);
    benchmark::DoNotOptimize(view.RowData(0));
  }
  state.SetLabel("platform bitmap");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * ImageBytes());
}

void BM_FillWith(benchmark::State& state) {
  const int location = static_cast<int>(state.range(0));
  UseLocation(location);
  TImBitmap b;
  MakePage(b, location);
  int64_t color = 0;
  if (b.Location() != (location == 0 ? imInMemory : imTempFile))
    state.SkipWithError("image landed elsewhere");
  for (auto _ : state) {
    b.FillWith(static_cast<double>(color));
    color = (color + 0x010203) & 0xFFFFFF;
    benchmark::DoNotOptimize(b.RowData(0));
  }
  state.SetLabel(LocationName(location));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * ImageBytes());
  TImBitmap::FileBackingThreshold = -1;
}

// The threshold method (the default) reads the image twice: once for the mean colour and once
// to convert. The ordered dither reads it once.
void BM_ToBlackAndWhite(benchmark::State& state) {
  const int location = static_cast<int>(state.range(0));
  const int method = static_cast<int>(state.range(1));
  UseLocation(location);
  TImBitmap source;
  MakePage(source, location);
  TImBitmap work;
  work.SetLocation(location == 0 ? imInMemory : imTempFile);
  for (auto _ : state) {
    state.PauseTiming();
    work.CopyFrom(&source);
    work.SetMonoConversion(method);
    state.ResumeTiming();
    work.SetPixelFormat(imBW1);
    benchmark::DoNotOptimize(work.RowData(0));
  }
  if (work.PixelFormat() != imBW1) state.SkipWithError("not converted");
  state.SetLabel(std::string(LocationName(location)) + (method == 0 ? ", dither" : ", threshold"));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * ImageBytes());
  TImBitmap::FileBackingThreshold = -1;
}

}  // namespace

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyFrom)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyFromIntoNewBuffer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyCaptureIntoViewer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillWith)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToBlackAndWhite)
    ->Args({0, 1})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
