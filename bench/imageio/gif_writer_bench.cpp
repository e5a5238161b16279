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

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 8000;

struct TRaster {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // red, green, blue, top-down
};

uint32_t Hash(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352d;
  x ^= x >> 15;
  x *= 0x846ca68b;
  return x ^ (x >> 16);
}

void Blend(uint8_t* p, const uint8_t c[3], int coverage) {
  for (int k = 0; k < 3; ++k) p[k] = static_cast<uint8_t>(p[k] + (c[k] - p[k]) * coverage / 255);
}

// A page as a browser renders it: white body, a coloured banner, a grey sidebar, lines of
// anti-aliased text in black and link blue, flat buttons, and two photographs.
TRaster MakePage() {
  TRaster page{kWidth, kHeight, std::vector<uint8_t>(size_t{kWidth} * kHeight * 3, 255)};
  auto at = [&](int x, int y) { return &page.rgb[(static_cast<size_t>(y) * kWidth + x) * 3]; };
  auto fill = [&](int x0, int y0, int x1, int y1, uint8_t r, uint8_t g, uint8_t b) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        uint8_t* p = at(x, y);
        p[0] = r;
        p[1] = g;
        p[2] = b;
      }
  };
  fill(0, 0, kWidth, 110, 32, 72, 140);
  fill(1000, 110, kWidth, kHeight, 242, 242, 246);
  const uint8_t black[3] = {20, 20, 20};
  const uint8_t link[3] = {0, 0, 238};
  const uint8_t white[3] = {255, 255, 255};
  for (int line = 0; line * 22 + 140 < kHeight - 20; ++line) {
    const int top = line * 22 + 140;
    if ((top > 1500 && top < 1960) || (top > 4200 && top < 4760)) continue;
    int x = line % 7 == 0 ? 60 : 40;
    const int right = line % 5 == 4 ? 600 : 960;
    while (x < right) {
      const uint32_t h = Hash(static_cast<uint32_t>(line * 4099 + x));
      const int glyph = 4 + static_cast<int>(h % 7);
      const uint8_t* ink = (h >> 8) % 11 == 0 ? link : black;
      for (int y = top + 3; y < top + 16; ++y) {
        for (int gx = 0; gx < glyph && x + gx < right; ++gx) {
          uint32_t bit = Hash(h + static_cast<uint32_t>((y - top) * 16 + gx));
          int coverage = (bit & 3) == 0 ? 255 : (bit & 3) == 1 ? static_cast<int>(bit >> 24) : 0;
          if (coverage > 0) Blend(at(x + gx, y), ink, coverage);
        }
      }
      x += glyph + 1 + ((h >> 16) % 5 == 0 ? 5 : 0);
    }
    if (line % 40 == 10) {
      fill(1020, top, 1250, top + 18, 220, 90, 40);
      for (int bx = 1030; bx < 1200; bx += 8) Blend(at(bx, top + 8), white, 200);
    }
  }
  for (int photo = 0; photo < 2; ++photo) {
    const int y0 = photo == 0 ? 1520 : 4220;
    const int h = photo == 0 ? 420 : 520;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < 900; ++x) {
        uint8_t* p = at(40 + x, y0 + y);
        double sky = static_cast<double>(y) / h;
        double wave = std::sin(x * 0.021 + photo) * std::cos(y * 0.017) * 40;
        int noise = static_cast<int>(Hash(static_cast<uint32_t>(x * 7919 + y * 104729)) % 17) - 8;
        auto clamp = [](double v) {
          return static_cast<uint8_t>(std::max(0.0, std::min(255.0, v)));
        };
        p[0] = clamp(90 + 120 * sky + wave + noise);
        p[1] = clamp(140 + 60 * std::sin(sky * 3 + x * 0.004) + noise);
        p[2] = clamp(200 - 150 * sky - wave * 0.5 + noise);
      }
    }
  }
  return page;
}

const TRaster& Page() {
  static const TRaster page = MakePage();
  return page;
}

std::filesystem::path WorkDir() {
  static const auto dir = [] {
    auto d =
        std::filesystem::temp_directory_path() / ("vistrel_gif_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

TRaster ReadPpm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  TRaster r;
  int maxval = 0;
  in >> magic >> r.width >> r.height >> maxval;
  in.get();
  if (magic != "P6" || maxval != 255) return {};
  r.rgb.resize(static_cast<size_t>(r.width) * r.height * 3);
  in.read(reinterpret_cast<char*>(r.rgb.data()), static_cast<std::streamsize>(r.rgb.size()));
  return r;
}

// Decodes a GIF with netpbm (neither side's own code) and compares it with the source.
double PsnrOfGif(const std::string& gif) {
  const std::string ppm = gif + ".ppm";
  if (std::system(("giftopnm '" + gif + "' > '" + ppm + "' 2>/dev/null").c_str()) != 0) return 0;
  const TRaster decoded = ReadPpm(ppm);
  const TRaster& page = Page();
  if (decoded.rgb.size() != page.rgb.size()) return 0;
  double sum = 0;
  for (size_t i = 0; i < page.rgb.size(); ++i) {
    const double d = static_cast<double>(page.rgb[i]) - decoded.rgb[i];
    sum += d * d;
  }
  const double mse = sum / static_cast<double>(page.rgb.size());
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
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
