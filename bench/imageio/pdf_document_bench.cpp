// A 50-page PDF of 1280 x 4000 captures through the component (open, 50 pages, close), beside
// img2pdf packing the same JPEGs, in the same run: time and peak memory of each.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "imageio/imageboxio.h"

namespace {

constexpr int kPages = 50;
constexpr int kWidth = 1280;
// Each page is 1280 x 4000 x 3 = 15,360,000 bytes of 24-bit pixels before encoding.
constexpr int kHeight = 4000;

std::filesystem::path WorkDir() {
  static const auto dir = [] {
    auto d = std::filesystem::temp_directory_path() / "vistrel_pdf_bench";
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

// A page-like capture that differs a little from page to page.
void FillCapture(TImBitmap& image, int page) {
  image.AllocateBuffer(kWidth, kHeight, imRGB24);
  for (int y = 0; y < kHeight; ++y) {
    uint8_t* row = image.RowData(y);
    for (int x = 0; x < kWidth; ++x) {
      // The glyph hash takes 31 + page as its multiplier, so the text pattern shifts from page to
      // page.
      const bool text = (y % 24) < 14 && x > 80 && x < 1200 &&
                        ((x * 13 + (y % 24) * 7 + (x / 9) * (31 + page)) % 11) < 4;
      // Every third 500-row band is a coloured panel, and the bands slide down 97 rows per page.
      const bool panel = ((y + page * 97) / 500) % 3 == 2 && x > 100 && x < 1180;
      uint8_t* p = row + 3 * x;
      if (panel) {
        p[0] = static_cast<uint8_t>(x ^ y), p[1] = static_cast<uint8_t>(y >> 2),
        p[2] = static_cast<uint8_t>(x + page);
      } else {
        p[0] = p[1] = p[2] = text ? 30 : 255;
      }
    }
  }
}

// Peak resident memory of this process since the last reset, in MiB.
void ResetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }
// Reads the VmHWM line, which the kernel gives in kB; returns 0 if the line is absent.
double PeakMemoryMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // substr(6) leaves the spaces, number and " kB"; stod skips the leading spaces and stops at
    // the unit.
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

void BM_PdfDocument50Pages(benchmark::State& state) {
  TImageBoxIO io;
  io.Params().PdfCompression = 4;
  io.Params().JpegQuality = 75;
  const std::string path = (WorkDir() / "ours.pdf").string();
  double peak = 0;
  for (auto _ : state) {
    // Writing "5" to clear_refs resets the high-water mark, so each iteration's peak covers only
    // its own document.
    state.PauseTiming();
    ResetPeakMemory();
    state.ResumeTiming();
    io.OpenPdfDocument(path);
    for (int page = 0; page < kPages; ++page) {
      // Filling the pixels is kept out of the timing, so only encoding and adding each page is
      // measured.
      state.PauseTiming();
      FillCapture(*io.Bitmap(), page);
      state.ResumeTiming();
      io.AddPdfPage();
    }
    io.ClosePdfDocument();
    // Read after closing, so the peak includes whatever the close step holds.
    peak = PeakMemoryMiB();
  }
  state.counters["peak_MiB"] = peak;
  // The size of the file written by the last iteration.
  state.counters["file_MiB"] = std::filesystem::file_size(path) / 1048576.0;
}

// The same JPEGs as separate files, made once with our writer.
const std::string& JpegList() {
  // Built once on first call: each path is quoted and preceded by a space, ready to append to the
  // img2pdf command.
  static std::string list;
  if (list.empty()) {
    TImageBoxIO io;
    io.Params().JpegQuality = 75;
    for (int page = 0; page < kPages; ++page) {
      FillCapture(*io.Bitmap(), page);
      const std::string name = (WorkDir() / ("page" + std::to_string(page) + ".jpg")).string();
      io.SaveJpegFile(name);
      list += " '" + name + "'";
    }
  }
  return list;
}

void BM_Img2pdf50Pages(benchmark::State& state) {
  const std::string command =
      "img2pdf" + JpegList() + " -o '" + (WorkDir() / "img2pdf.pdf").string() + "'";
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("img2pdf failed");
      break;
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  rusage usage{};
  // ru_maxrss for waited-for children is the largest resident set among them, in KiB on Linux,
  // hence the division by 1024.
  getrusage(RUSAGE_CHILDREN, &usage);
  state.counters["peak_MiB"] = usage.ru_maxrss / 1024.0;
}

// Only the part img2pdf does: writing out a document whose page images are already encoded.
void BM_PdfCloseOnly50Pages(benchmark::State& state) {
  TImageBoxIO io;
  io.Params().PdfCompression = 4;
  io.Params().JpegQuality = 75;
  const std::string path = (WorkDir() / "ours_close.pdf").string();
  // Opening the document and adding all 50 pages happen with the timer paused; only
  // ClosePdfDocument is timed.
  for (auto _ : state) {
    state.PauseTiming();
    io.OpenPdfDocument(path);
    for (int page = 0; page < kPages; ++page) {
      FillCapture(*io.Bitmap(), page);
      io.AddPdfPage();
    }
    state.ResumeTiming();
    io.ClosePdfDocument();
  }
}

// Two fixed iterations, measured as wall time.
BENCHMARK(BM_PdfDocument50Pages)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_PdfCloseOnly50Pages)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
// Manual time counts only the img2pdf process run, measured around each system call.
BENCHMARK(BM_Img2pdf50Pages)->Unit(benchmark::kMillisecond)->Iterations(2)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
