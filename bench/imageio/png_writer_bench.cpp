// PNG of a whole-page capture (1280 x 20000, the shared page-like raster repeated) through our
// writer, beside ImageMagick's convert to PNG at its defaults, pngcrush and optipng when they are
// installed, and libspng encoding the same rows (the other library the writer could sit on), in
// the same run. Sizes are counters. Goal: faster than convert, at a file no larger than its.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "image/imbitmap.h"
#include "imageio/imageboxio.h"
#include "support/page_raster.h"

#ifdef VISTREL_BENCH_SPNG
#include <spng.h>
#endif

namespace {

constexpr int kWidth = bench_page::kWidth;
constexpr int kHeight = 20000;

const bench_page::TRaster& Capture() {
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

std::filesystem::path Dir() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / "vistrel_png_bench";
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

const std::string& CapturePpm() {
  static const std::string path = [] {
    const std::string p = (Dir() / "page.ppm").string();
    bench_page::WritePpm(p, Capture());
    return p;
  }();
  return path;
}

double FileSize(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : static_cast<double>(size);
}

void SetRate(benchmark::State& state) {
  state.counters["Mpix/s"] = benchmark::Counter(static_cast<double>(kWidth) * kHeight / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

// Our writer through the component, into a file, at the compression level given.
void BM_SavePngFile(benchmark::State& state) {
  TImageBoxIO io;
  {
    auto image = bench_page::ToBitmap(Capture());
    io.Bitmap()->CopyFrom(image.get());
  }
  io.Params().PngCompression = static_cast<int32_t>(state.range(0));
  const std::string out = (Dir() / "ours.png").string();
  for (auto _ : state) io.SavePngFile(out);
  state.counters["png_bytes"] = FileSize(out);
  SetRate(state);
}

// A peer run as a whole process; its time includes reading the PPM, which ours does not pay.
void RunCommand(benchmark::State& state, const std::string& tool, const std::string& command,
                const std::string& out) {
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
  state.counters["png_bytes"] = FileSize(out);
  SetRate(state);
}

void BM_MagickConvert(benchmark::State& state) {
  // Debian's policy refuses images this tall; the suite's own policy lifts the limit.
  setenv("MAGICK_CONFIGURE_PATH", VISTREL_MAGICK_POLICY, 1);
  const std::string out = (Dir() / "magick.png").string();
  RunCommand(state, "/usr/bin/convert", "/usr/bin/convert '" + CapturePpm() + "' '" + out + "'",
             out);
}

// pngcrush and optipng recompress a PNG: they start from ImageMagick's file.
std::string MagickPng() {
  const std::string out = (Dir() / "magick_source.png").string();
  if (FileSize(out) == 0) {
    setenv("MAGICK_CONFIGURE_PATH", VISTREL_MAGICK_POLICY, 1);
    std::system(("/usr/bin/convert '" + CapturePpm() + "' '" + out + "'").c_str());
  }
  return out;
}

void BM_Pngcrush(benchmark::State& state) {
  const std::string out = (Dir() / "crush.png").string();
  RunCommand(state, "pngcrush", "pngcrush -q '" + MagickPng() + "' '" + out + "'", out);
}

void BM_Optipng(benchmark::State& state) {
  const std::string out = (Dir() / "opti.png").string();
  RunCommand(state, "optipng", "optipng -quiet -o2 -out '" + out + "' '" + MagickPng() + "'", out);
}

#ifdef VISTREL_BENCH_SPNG
// libspng on the same rows at the same level, into memory: what choosing it would have cost.
void BM_LibspngEncode(benchmark::State& state) {
  const bench_page::TRaster& page = Capture();
  size_t bytes = 0;
  for (auto _ : state) {
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, static_cast<int>(state.range(0)));
    spng_ihdr ihdr{};
    ihdr.width = kWidth;
    ihdr.height = kHeight;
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
  SetRate(state);
}
BENCHMARK(BM_LibspngEncode)->Arg(3)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

BENCHMARK(BM_SavePngFile)->Arg(3)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MagickConvert)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_Pngcrush)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Optipng)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
