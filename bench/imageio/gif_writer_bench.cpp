// Saving a 1280 x 8000 page capture as GIF (quantization to 256 colours plus LZW) through the
// component, beside ImageMagick writing a GIF of the same pixels without dithering in the same
// run. Counters: gif_bytes (file size) and psnr_db (mean error of the decoded file against
// the 24-bit source). Goal: faster, and no larger.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "imageio/imageboxio.h"
#include "support/page_raster.h"

namespace {

using namespace bench_page;

std::filesystem::path WorkDir() {
  static const auto dir = [] {
    auto d =
        std::filesystem::temp_directory_path() / ("vistrel_gif_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

// Decodes a GIF with netpbm (neither side's own code) and compares it with the source.
double PsnrOfGif(const std::string& gif) {
  const std::string ppm = gif + ".ppm";
  if (std::system(("giftopnm '" + gif + "' > '" + ppm + "' 2>/dev/null").c_str()) != 0) return 0;
  const TRaster decoded = ReadPpm(ppm);
  return Psnr(Page(), decoded);
}

// Saves `pixels` through the component as the application does: the interlace flag cleared,
// every other field at its default.
void SaveThroughComponent(benchmark::State& state, const TRaster& pixels, const std::string& path) {
  TImageBoxIO io;
  TImBitmap& image = *io.Bitmap();
  image.AllocateBuffer(pixels.width, pixels.height, imRGB24);
  for (int y = 0; y < pixels.height; ++y) {
    uint8_t* row = image.RowData(y);
    const uint8_t* src = &pixels.rgb[static_cast<size_t>(y) * pixels.width * 3];
    for (int x = 0; x < pixels.width; ++x) {
      row[x * 3] = src[x * 3 + 2];
      row[x * 3 + 1] = src[x * 3 + 1];
      row[x * 3 + 2] = src[x * 3];
    }
  }
  io.Params().GifInterlaced = false;
  for (auto _ : state) {
    io.SaveGifFile(path);
    if (io.Aborting()) {
      state.SkipWithError("save aborted");
      break;
    }
  }
  state.counters["gif_bytes"] = static_cast<double>(std::filesystem::file_size(path));
  state.counters["psnr_db"] = PsnrOfGif(path);
}

void BM_SaveGifFile(benchmark::State& state) {
  SaveThroughComponent(state, Page(), (WorkDir() / "ours.gif").string());
}

void BM_ImageMagickGif(benchmark::State& state) {
  const TRaster& page = Page();
  const std::string in = (WorkDir() / "page.ppm").string();
  const std::string out = (WorkDir() / "magick.gif").string();
  {
    std::ofstream ppm(in, std::ios::binary);
    ppm << "P6\n" << page.width << " " << page.height << "\n255\n";
    ppm.write(reinterpret_cast<const char*>(page.rgb.data()),
              static_cast<std::streamsize>(page.rgb.size()));
  }
  const std::string command = "/usr/bin/convert '" + in + "' +dither -colors 256 'gif:" + out + "'";
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("convert failed");
      break;
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["gif_bytes"] = static_cast<double>(std::filesystem::file_size(out));
  state.counters["psnr_db"] = PsnrOfGif(out);
}

// Our writer on ImageMagick's own colour reduction (its GIF decoded, at most 256 colours, so
// the exact-colour path keeps the same partition of the pixels): the size difference left is
// the encoder's alone, which tells the encoder's share of a gap from the palette's.
void BM_SaveGifFileOnMagickColours(benchmark::State& state) {
  const std::string magick = (WorkDir() / "magick.gif").string();
  const std::string ppm = magick + ".ppm";
  if (!std::filesystem::exists(ppm) &&
      std::system(("giftopnm '" + magick + "' > '" + ppm + "' 2>/dev/null").c_str()) != 0) {
    state.SkipWithError("no ImageMagick GIF to start from");
    return;
  }
  const TRaster reduced = ReadPpm(ppm);
  if (reduced.rgb.empty()) {
    state.SkipWithError("cannot read the decoded GIF");
    return;
  }
  SaveThroughComponent(state, reduced, (WorkDir() / "ours_on_magick.gif").string());
}

BENCHMARK(BM_SaveGifFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ImageMagickGif)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_SaveGifFileOnMagickColours)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (std::getenv("VISTREL_BENCH_KEEP") == nullptr) std::filesystem::remove_all(WorkDir());
  return 0;
}
