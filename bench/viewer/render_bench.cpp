// Rendering the back buffer of an 800 x 600 view over a 1280 x 20000 page capture, at the zoom
// that fits the page into the view, at 100 % and at 400 %, nearest pixel and fast linear.
// Goal: every case well under one 60 Hz frame (16 ms) of wall time. The fit-zoom reduction
// reads rows on two threads, so the CPU column counts the whole process.
#include <benchmark/benchmark.h>

#include <memory>

#include "viewer/imageboxview.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 20000;

// A viewer in a window, with the render step reachable.
class TBenchView : public TImageBoxView {
 public:
  TBenchView() {
    SetBorderStyle(bsNone);
    SetScrollBars(ssNone);
    SetControlSize(800, 600);
    SetHasParent(true);
  }
  void ScrollToMiddle() {
    int maxX = 0, maxY = 0;
    GetMaxScroll(maxX, maxY);
    scrollX_ = maxX / 2;
    scrollY_ = maxY / 2;
    Update();
  }
  void Render() { RenderBackBuffer(); }
};

TBenchView& View() {
  static std::unique_ptr<TBenchView> view = [] {
    auto v = std::make_unique<TBenchView>();
    TImBitmap& image = *v->ImBitmap();
    image.AllocateBuffer(kWidth, kHeight, imRGB24);
    // Page-like content: light paper with dark text strokes and coloured panels.
    for (int y = 0; y < kHeight; ++y) {
      uint8_t* row = image.RowData(y);
      for (int x = 0; x < kWidth; ++x, row += 3) {
        const bool ink = (y % 24) < 14 && ((x * 13 + y * 7) % 11) < 4;
        const bool panel = (y / 600) % 4 == 3;
        row[0] = ink ? 30 : panel ? static_cast<uint8_t>(x ^ y) : 250;
        row[1] = ink ? 30 : panel ? static_cast<uint8_t>(y >> 2) : 248;
        row[2] = ink ? 30 : panel ? static_cast<uint8_t>(x >> 3) : 245;
      }
    }
    v->Update();
    return v;
  }();
  return *view;
}

enum : int { kFit = 0 };

void BM_RenderBackBuffer(benchmark::State& state) {
  TBenchView& view = View();
  const int zoom = static_cast<int>(state.range(0));
  view.SetZoomFilter(state.range(1) ? rfFastLinear : rfNone);
  if (zoom == kFit)
    view.ZoomToFit();
  else
    view.SetZoom(zoom);
  view.ScrollToMiddle();
  view.Paint();  // sizes the back buffer
  for (auto _ : state) {
    view.Render();
    benchmark::DoNotOptimize(view.BackBuffer().ScanLine(300)[1200]);
  }
  state.SetLabel((zoom == kFit ? std::string("fit ") + std::to_string(view.Zoom()).substr(0, 4)
                               : std::to_string(zoom)) +
                 "% " + (state.range(1) ? "rfFastLinear" : "rfNone"));
}

BENCHMARK(BM_RenderBackBuffer)
    ->ArgsProduct({{kFit, 100, 400}, {0, 1}})
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
