// JPEG encoding of a whole-page capture (1280 x 20000, quality 75) through our writer, beside
// cjpeg encoding the same pixels with the same library in the same run. Goal: within 1.1x.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <streambuf>
#include <string>

#include "image/imbitmap.h"
#include "imageio/imwriters.h"

namespace {

// The capture is 1280 x 20000 pixels, 25.6 million per encode, which is the figure behind the
// Mpix/s counters below.
constexpr int kWidth = 1280;
constexpr int kHeight = 20000;

// Something like a rendered page: white paper, lines of dark "text", coloured panels and a
// photo-like gradient every so often.
void PagePixel(int x, int y, uint8_t& r, uint8_t& g, uint8_t& b) {
  // Rows fall into 600-row bands cycling 0..3: rows 1800..2399 are band 3, where columns 101..1179
  // get the gradient; band 1 adds a pale panel in the first 240 columns.
  const int block = (y / 600) % 4;
  if (block == 3 && x > 100 && x < 1180) {
    r = static_cast<uint8_t>((x * 7 + y) >> 3);
    g = static_cast<uint8_t>((y * 3) >> 2);
    b = static_cast<uint8_t>((x ^ y) & 0xFF);
    return;
  }
  // The first 14 of every 24 rows form a text line; a pixel there is a dark glyph when the hash
  // modulo 11 is below 4, about 4 in 11 pixels.
  const bool textLine = (y % 24) < 14 && x > 80 && x < 1200;
  const bool glyph = textLine && ((x * 13 + (y % 24) * 7 + (x / 9) * 31) % 11) < 4;
  if (glyph) {
    r = g = b = 30;
  } else if (block == 1 && x < 240) {
    r = 235, g = 240, b = 250;
  } else {
    r = g = b = 255;
  }
}

// Built on the first call only, while Width() is still 0, and then shared by every iteration;
// PagePixel writes red into byte 2 and blue into byte 0, so rows are stored blue-first.
TImBitmap& Capture() {
  static TImBitmap image;
  if (image.Width() == 0) {
    image.AllocateBuffer(kWidth, kHeight, imRGB24);
    for (int y = 0; y < kHeight; ++y) {
      uint8_t* row = image.RowData(y);
      for (int x = 0; x < kWidth; ++x) PagePixel(x, y, row[3 * x + 2], row[3 * x + 1], row[3 * x]);
    }
  }
  return image;
}

// The same pixels as Capture, written red-first to a PPM once per process; the empty path marks
// the file as not yet written this run.
const std::string& CapturePpm() {
  static std::string path;
  if (path.empty()) {
    path = (std::filesystem::temp_directory_path() / "vistrel_jpeg_bench.ppm").string();
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << kWidth << " " << kHeight << "\n255\n";
    std::string row(kWidth * 3, '\0');
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        uint8_t r, g, b;
        PagePixel(x, y, r, g, b);
        row[3 * x] = static_cast<char>(r);
        row[3 * x + 1] = static_cast<char>(g);
        row[3 * x + 2] = static_cast<char>(b);
      }
      out.write(row.data(), static_cast<std::streamsize>(row.size()));
    }
  }
  return path;
}

// Counts the bytes and drops them, so both sides pay nothing for storage.
class TCountingBuf : public std::streambuf {
 public:
  size_t count = 0;

 protected:
  std::streamsize xsputn(const char*, std::streamsize n) override {
    count += static_cast<size_t>(n);
    return n;
  }
  // Single characters count one byte each; returning not_eof keeps the stream from treating the
  // write as a failure.
  int_type overflow(int_type ch) override {
    ++count;
    return traits_type::not_eof(ch);
  }
};

void BM_WriteJpegStream(benchmark::State& state) {
  TImBitmap& image = Capture();
  TIOParamsVals params;
  params.JpegQuality = 75;
  size_t bytes = 0;
  for (auto _ : state) {
    // A fresh sink each iteration, so bytes ends as the size of one encode rather than a sum.
    TCountingBuf sink;
    std::ostream out(&sink);
    bool aborting = false;
    ProgressContext progress;
    // Nothing sets the flag, so each encode runs to the end.
    progress.Aborting = &aborting;
    WriteJpegStream(out, image, params, progress);
    bytes = sink.count;
  }
  state.counters["jpeg_bytes"] = static_cast<double>(bytes);
  // An iteration-invariant rate is multiplied by the iteration count and divided by the time,
  // which gives megapixels per second.
  state.counters["Mpix/s"] = benchmark::Counter(static_cast<double>(kWidth) * kHeight / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Cjpeg(benchmark::State& state) {
  const std::string ppm = CapturePpm();
  // The output is thrown away as our sink does, but the timed process also starts up and parses
  // the PPM.
  const std::string command = "cjpeg -quality 75 '" + ppm + "' > /dev/null";
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("cjpeg failed");
      break;
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["Mpix/s"] = benchmark::Counter(static_cast<double>(kWidth) * kHeight / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_WriteJpegStream)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
// Manual time is the wall time of each system call, measured around it.
BENCHMARK(BM_Cjpeg)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
