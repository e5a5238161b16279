// Quantizing a page capture to 256 colours, beside ImageMagick's "+dither -colors 256" on the
// same image in the same run. Counters: psnr_db (mean error against the 24-bit source) and,
// for our quantizer, the number of palette entries used.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "image/imbitmap.h"
#include "imageio/gif/imquantizer.h"
#include "support/page_raster.h"

namespace {

using namespace bench_page;

// Our reduction as the GIF and BMP writers run it: build the palette, then one lookup per
// pixel (with the writers' cache of the last colour).
void BM_TImQuantizer256(benchmark::State& state) {
  const TRaster& page = Page();
  auto image = ToBitmap(page);
  TRaster mapped{page.width, page.height, std::vector<uint8_t>(page.rgb.size())};
  std::vector<bool> used(256);
  for (auto _ : state) {
    std::vector<TImRGB> palette(256);
    TImQuantizer quantizer(*image, -1, 256, palette.data());
    int32_t last = -1;
    int index = 0;
    for (int y = 0; y < page.height; ++y) {
      const uint8_t* row = image->RowData(y);
      uint8_t* out = &mapped.rgb[size_t{static_cast<size_t>(y)} * page.width * 3];
      for (int x = 0; x < page.width; ++x, row += 3, out += 3) {
        int32_t c = (row[2] << 16) | (row[1] << 8) | row[0];
        if (c != last) {
          last = c;
          index = quantizer.IndexOf(c);
        }
        used[index] = true;
        out[0] = palette[index].r;
        out[1] = palette[index].g;
        out[2] = palette[index].b;
      }
    }
    benchmark::DoNotOptimize(mapped.rgb.data());
  }
  state.counters["psnr_db"] = Psnr(page, mapped);
  state.counters["colours"] = static_cast<double>(std::count(used.begin(), used.end(), true));
}
BENCHMARK(BM_TImQuantizer256)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// ImageMagick on the same page, through files (the time includes reading and writing the
// uncompressed PPMs, which is small beside the quantization).
void BM_ImageMagick256(benchmark::State& state) {
  const TRaster& page = Page();
  auto dir =
      std::filesystem::temp_directory_path() / ("vistrel_qbench_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string in = (dir / "page.ppm").string();
  const std::string out = (dir / "page256.ppm").string();
  if (!WritePpm(in, page)) {
    state.SkipWithError("cannot write the page");
    return;
  }
  const std::string command = "/usr/bin/convert '" + in + "' +dither -colors 256 'ppm:" + out + "'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("convert failed");
      break;
    }
  }
  TRaster result = ReadPpm(out);
  state.counters["psnr_db"] = Psnr(page, result);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ImageMagick256)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
