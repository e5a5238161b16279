// PNG of whole-page captures through our writer, beside ImageMagick's convert to PNG at its
// defaults, pngcrush and optipng when they are installed, and libspng encoding the same rows (the
// other library the writer could sit on), in the same run. Two captures, the benchmarks' second
// argument: 0, the shared page-like raster repeated to 1280 x 20000 (its glyphs are random, so
// no letter repeats as on a real page); 1, a real page written by others, Debian's Python
// documentation of the built-in functions (python3.11-doc), captured 1280 wide by vistrel-grab
// from this build. Sizes are counters. Goal: faster than convert, at a file no larger than its.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/imbitmap.h"
#include "imageio/imageboxio.h"
#include "support/page_raster.h"

#ifdef VISTREL_BENCH_SPNG
#include <spng.h>
#endif

namespace {

constexpr int kWidth = bench_page::kWidth;
constexpr int kHeight = 20000;

std::filesystem::path Dir();

double FileSizeOf(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : static_cast<double>(size);
}

const bench_page::TRaster& Synthetic() {
  static const bench_page::TRaster page = [] {
    const bench_page::TRaster& tile = bench_page::Page();
    bench_page::TRaster r{kWidth, kHeight, std::vector<uint8_t>(size_t{kWidth} * kHeight * 3)};
    const size_t row = size_t{kWidth} * 3;
    for (int y = 0; y < kHeight; ++y)
      std::memcpy(&r.rgb[y * row], &tile.rgb[(y % tile.height) * row], row);
    return r;
  }();
  return page;
}

uint32_t Le32(const std::vector<char>& b, size_t at) {
  return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 |
         static_cast<uint8_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

// The real page, captured by vistrel-grab into a 24-bit BMP and read back (empty when the
// documentation or the program is missing).
const bench_page::TRaster& RealPage() {
  static const bench_page::TRaster page = [] {
    const std::string html = "/usr/share/doc/python3.11/html/library/functions.html";
    const std::string bmp = (Dir() / "functions.bmp").string();
    bench_page::TRaster r;
    std::error_code ec;
    if (!std::filesystem::exists(html, ec) || !std::filesystem::exists(VISTREL_GRAB, ec)) return r;
    std::filesystem::remove(bmp, ec);
    const std::string command = std::string("env -u DISPLAY -u WAYLAND_DISPLAY '") + VISTREL_GRAB +
                                "' --quiet --viewport 1280x1000 -o '" + bmp + "' '" + html + "'";
    if (std::system(command.c_str()) != 0) return r;
    std::ifstream in(bmp, std::ios::binary);
    std::vector<char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M' || Le32(b, 28) % 65536 != 24) return r;
    const uint32_t offset = Le32(b, 10);
    const int width = static_cast<int>(Le32(b, 18));
    const int height = static_cast<int>(Le32(b, 22));  // positive: bottom-up
    const size_t stride = (static_cast<size_t>(width) * 3 + 3) / 4 * 4;
    if (width <= 0 || height <= 0 || b.size() < offset + stride * height) return r;
    r = {width, height, std::vector<uint8_t>(size_t{static_cast<size_t>(width)} * height * 3)};
    for (int y = 0; y < height; ++y) {
      const char* source = &b[offset + stride * static_cast<size_t>(height - 1 - y)];
      uint8_t* target = &r.rgb[size_t{static_cast<size_t>(width)} * 3 * y];
      for (int x = 0; x < width; ++x) {
        target[3 * x] = static_cast<uint8_t>(source[3 * x + 2]);
        target[3 * x + 1] = static_cast<uint8_t>(source[3 * x + 1]);
        target[3 * x + 2] = static_cast<uint8_t>(source[3 * x]);
      }
    }
    return r;
  }();
  return page;
}

// The capture a benchmark runs on; skips it when that capture cannot be had.
const bench_page::TRaster* Capture(benchmark::State& state) {
  const bench_page::TRaster& r = state.range(1) == 0 ? Synthetic() : RealPage();
  if (r.rgb.empty()) {
    state.SkipWithError(
        "no real page capture: needs python3.11-doc and vistrel-grab built beside this program");
    return nullptr;
  }
  state.SetLabel(std::string(state.range(1) == 0 ? "synthetic" : "python docs, functions") + " " +
                 std::to_string(r.width) + "x" + std::to_string(r.height));
  return &r;
}

std::filesystem::path Dir() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / "vistrel_png_bench";
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

std::string CapturePpm(benchmark::State& state, const bench_page::TRaster& raster) {
  const std::string p = (Dir() / ("page" + std::to_string(state.range(1)) + ".ppm")).string();
  if (FileSizeOf(p) == 0) bench_page::WritePpm(p, raster);
  return p;
}

void SetRate(benchmark::State& state, const bench_page::TRaster& raster) {
  state.counters["Mpix/s"] =
      benchmark::Counter(static_cast<double>(raster.width) * raster.height / 1e6,
                         benchmark::Counter::kIsIterationInvariantRate);
}

// Our writer through the component, into a file, at the compression level given.
void BM_SavePngFile(benchmark::State& state) {
  const bench_page::TRaster* raster = Capture(state);
  if (!raster) return;
  TImageBoxIO io;
  {
    auto image = bench_page::ToBitmap(*raster);
    io.Bitmap()->CopyFrom(image.get());
  }
  io.Params().PngCompression = static_cast<int32_t>(state.range(0));
  const std::string out = (Dir() / "ours.png").string();
  for (auto _ : state) io.SavePngFile(out);
  state.counters["png_bytes"] = FileSizeOf(out);
  SetRate(state, *raster);
}

// A peer run as a whole process; its time includes reading the PPM, which ours does not pay.
void RunCommand(benchmark::State& state, const bench_page::TRaster& raster, const std::string& tool,
                const std::string& command, const std::string& out) {
  if (std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) != 0) {
    state.SkipWithError((tool + " is not installed").c_str());
    return;
  }
  for (auto _ : state) {
    std::filesystem::remove(out);
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError((tool + " failed").c_str());
      return;
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["png_bytes"] = FileSizeOf(out);
  SetRate(state, raster);
}

void BM_MagickConvert(benchmark::State& state) {
  // Debian's policy refuses images this tall; the suite's own policy lifts the limit.
  setenv("MAGICK_CONFIGURE_PATH", VISTREL_MAGICK_POLICY, 1);
  const bench_page::TRaster* raster = Capture(state);
  if (!raster) return;
  const std::string out = (Dir() / "magick.png").string();
  RunCommand(state, *raster, "/usr/bin/convert",
             "/usr/bin/convert '" + CapturePpm(state, *raster) + "' '" + out + "'", out);
}

// pngcrush and optipng recompress a PNG: they start from ImageMagick's file.
std::string MagickPng(benchmark::State& state, const bench_page::TRaster& raster) {
  const std::string out =
      (Dir() / ("magick_source" + std::to_string(state.range(1)) + ".png")).string();
  if (FileSizeOf(out) == 0) {
    setenv("MAGICK_CONFIGURE_PATH", VISTREL_MAGICK_POLICY, 1);
    std::system(("/usr/bin/convert '" + CapturePpm(state, raster) + "' '" + out + "'").c_str());
  }
  return out;
}

void BM_Pngcrush(benchmark::State& state) {
  const bench_page::TRaster* raster = Capture(state);
  if (!raster) return;
  const std::string out = (Dir() / "crush.png").string();
  RunCommand(state, *raster, "pngcrush",
             "pngcrush -q '" + MagickPng(state, *raster) + "' '" + out + "'", out);
}

void BM_Optipng(benchmark::State& state) {
  const bench_page::TRaster* raster = Capture(state);
  if (!raster) return;
  const std::string out = (Dir() / "opti.png").string();
  RunCommand(state, *raster, "optipng",
             "optipng -quiet -o2 -out '" + out + "' '" + MagickPng(state, *raster) + "'", out);
}

#ifdef VISTREL_BENCH_SPNG
// libspng on the same rows at the same level, into memory: what choosing it would have cost.
void BM_LibspngEncode(benchmark::State& state) {
  const bench_page::TRaster* raster = Capture(state);
  if (!raster) return;
  const bench_page::TRaster& page = *raster;
  size_t bytes = 0;
  for (auto _ : state) {
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, static_cast<int>(state.range(0)));
    spng_ihdr ihdr{};
    ihdr.width = static_cast<uint32_t>(page.width);
    ihdr.height = static_cast<uint32_t>(page.height);
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    spng_set_ihdr(ctx, &ihdr);
    int status = spng_encode_image(ctx, page.rgb.data(), page.rgb.size(), SPNG_FMT_PNG,
                                   SPNG_ENCODE_FINALIZE);
    size_t length = 0;
    void* png = spng_get_png_buffer(ctx, &length, &status);
    std::free(png);
    spng_ctx_free(ctx);
    bytes = length;
  }
  state.counters["png_bytes"] = static_cast<double>(bytes);
  SetRate(state, page);
}
BENCHMARK(BM_LibspngEncode)
    ->ArgsProduct({{3, 6}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
#endif

BENCHMARK(BM_SavePngFile)
    ->ArgsProduct({{3, 6}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// The peers take no level; the first argument is there to line them up with ours.
BENCHMARK(BM_MagickConvert)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_Pngcrush)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK(BM_Optipng)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
