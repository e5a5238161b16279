// Whole-page capture of local pages through the real engine, beside the engine's own
// one-pass snapshot of the full document, in the same run and the same window.
//
// Synthetic pages 1280 pixels wide: coloured bands, and an article (paragraphs, headings, a
// sticky header, gradients, coloured boxes), 20000 and 100000 pixels tall, and a page whose
// closed menu holds most of its elements, 3000 pixels tall. Real pages written
// by others: Debian's Python documentation (package python3.11-doc), a long library reference,
// a tutorial page and the index. Each in a 1280 x 1000 view and in the main window's browser
// area at the window's default size (468 x 449). Counters:
//   tiles         visible-area paintings the capture needed
//   image_MB      size of the finished 24-bit image
//   peak_MB       rise of this process's peak resident memory during the call
//   engine_MB     the same for the engine's web processes
//   own_cpu_ms, engine_cpu_ms  CPU time of this process and of the engine's processes per call
//                 (steadier than wall time on a busy machine)
//   complete      1 when the result covers the whole page with its content
//   snapshot_ms   (full snapshot) the engine's part alone, before its pixels are taken over
//   requests      scripts and paintings asked of the engine per capture
// CapturePlain is the capture with plain tiling and no look for lazy images. CaptureVsSnapshot
// takes the two by turns on the same page (see there); its ratio is the one to quote.
//
// Needs a display: run under xvfb-run -a -s "-screen 0 1280x1024x24".
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>
#include <gtkmm/window.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "capture/uhtmlrender.h"
#include "capture/webkit/toolkit_renderer.h"
#include "capture/webkit/webkit_browser.h"
#include "common/article_page.h"
#include "common/main_loop.h"

namespace {

// Bands 100 pixels tall, each of its own colour, down to the height in the page's address.
const char* kBandsScript = R"JS(
const h = +location.hash.slice(1);
for (let r = 0; r < h / 100; r++) {
  const d = document.createElement('div');
  d.style.background = `rgb(${(r * 53) % 256},${(r * 101 + 60) % 256},${(r * 29 + 120) % 256})`;
  document.body.appendChild(d);
}
)JS";

std::string BandsPage() {
  return std::string(R"PAGE(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Bands</title>
<style>html,body{margin:0;padding:0} div{height:100px}</style></head><body><script>)PAGE") +
         kBandsScript + "</script></body></html>\n";
}

// The bands below a site's closed navigation menu of 10,000 elements, with a tab fixed halfway
// down the view: what the look at a page costs where most of the document is hidden.
std::string MenuPage() {
  return std::string(R"PAGE(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Menu</title>
<style>html,body{margin:0;padding:0} nav{display:none} div{height:100px}
#tab{position:fixed;left:10px;top:50%;width:30px;height:40px;background:rgb(0,0,200)}</style>
</head><body><nav><ul></ul></nav><span id="tab"></span><script>
const list = document.querySelector('nav ul');
for (let i = 0; i < 5000; i++) {
  const item = document.createElement('li');
  item.innerHTML = `<a href="#${i}">Entry ${i}</a>`;
  list.appendChild(item);
})PAGE") +
         kBandsScript + "</script></body></html>\n";
}

std::string PageDir() {
  static const std::string dir = [] {
    char pattern[] = "/tmp/vistrel-capture-bench-XXXXXX";
    const std::string d = mkdtemp(pattern) ? pattern : "/tmp";
    std::ofstream(d + "/bands.html") << BandsPage();
    std::ofstream(d + "/article.html") << kArticlePage;
    std::ofstream(d + "/menu.html") << MenuPage();
    return d;
  }();
  // The pages go with the bench: nothing of a run stays in the temp folder.
  static const struct TRemovedAtExit {
    std::string path;
    ~TRemovedAtExit() {
      std::error_code ec;
      if (path != "/tmp") std::filesystem::remove_all(path, ec);
    }
  } removed{dir};
  return dir;
}

// Peak resident memory, in bytes, of this process or of the engine's processes (the
// descendants of this one), and resetting it so that one call can be measured alone.
std::vector<int> EngineProcesses() {
  std::map<int, int> parent;
  if (DIR* proc = opendir("/proc")) {
    while (dirent* entry = readdir(proc)) {
      const int pid = std::atoi(entry->d_name);
      if (pid <= 0) continue;
      std::ifstream status("/proc/" + std::to_string(pid) + "/status");
      std::string line;
      while (std::getline(status, line))
        if (line.rfind("PPid:", 0) == 0) parent[pid] = std::atoi(line.c_str() + 5);
    }
    closedir(proc);
  }
  std::vector<int> result;
  const int self = getpid();
  for (const auto& [pid, ppid] : parent) {
    for (int p = ppid, hops = 0; p > 1 && hops < 8; p = parent.count(p) ? parent[p] : 0, ++hops)
      if (p == self) {
        result.push_back(pid);
        break;
      }
  }
  return result;
}

// A "Vm..." line of a process's status, in bytes.
int64_t StatusBytes(int pid, const char* key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const size_t length = std::strlen(key);
  while (std::getline(status, line))
    if (line.compare(0, length, key) == 0) return std::atoll(line.c_str() + length) * 1024;
  return 0;
}

int64_t PeakBytes(int pid) { return StatusBytes(pid, "VmHWM:"); }
int64_t ResidentBytes(int pid) { return StatusBytes(pid, "VmRSS:"); }

// CPU time used so far by a process, in milliseconds.
double CpuMs(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i == 14 || i == 15) ticks += std::atof(field.c_str());
  return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void ResetPeak(int pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

// Measures how far the peak memory of this process and of the engine rises during `run`.
struct TMemory {
  double own = 0, engine = 0;
  double ownCpu = 0, engineCpu = 0;
};
TMemory MeasurePeak(const std::function<void()>& run) {
  const int self = getpid();
  const auto engine = EngineProcesses();
  ResetPeak(self);
  for (int pid : engine) ResetPeak(pid);
  const int64_t ownBase = ResidentBytes(self);
  int64_t engineBase = 0;
  for (int pid : engine) engineBase += ResidentBytes(pid);
  double ownCpu = CpuMs(self), engineCpu = 0;
  for (int pid : engine) engineCpu += CpuMs(pid);
  run();
  TMemory m;
  m.ownCpu = CpuMs(self) - ownCpu;
  for (int pid : engine) m.engineCpu += CpuMs(pid);
  m.engineCpu -= engineCpu;
  m.own = static_cast<double>(PeakBytes(self) - ownBase);
  int64_t enginePeak = 0;
  for (int pid : engine) enginePeak += PeakBytes(pid);
  m.engine = static_cast<double>(enginePeak - engineBase);
  return m;
}

constexpr double kMB = 1024.0 * 1024.0;

// One page loaded in a window whose web view has the given size.
struct TPageCase {
  std::string page;  // a synthetic page, or a path under the Python documentation
  int height = 0;    // of a synthetic page; 0 for a real one
  int viewWidth = 0, viewHeight = 0;
  bool Real() const { return height == 0; }
  std::string Url() const {
    return Real() ? "file://" + std::string(kDocs) + page
                  : "file://" + PageDir() + "/" + page + ".html#" + std::to_string(height);
  }
  static constexpr const char* kDocs = "/usr/share/doc/python3.11/html/";
};

class TLoadedPage {
 public:
  explicit TLoadedPage(const TPageCase& c) {
    window_ = std::make_unique<Gtk::Window>();
    window_->set_default_size(c.viewWidth, c.viewHeight);
    window_->set_child(browser_.Widget());
    window_->present();
    bool done = false;
    browser_.OnDocumentComplete = [&](IWebBrowser2*, const TDomPtr&, const std::string&) {
      done = true;
    };
    browser_.Navigate(c.Url());
    ok_ = PumpUntil([&] { return done; }, 120000);
    browser_.OnDocumentComplete = nullptr;
    if (ok_) ok_ = Succeeded(FindScrollElement(browser_, element_));
  }
  ~TLoadedPage() {
    window_->unset_child();
    window_->destroy();
  }
  bool Ok() const { return ok_; }
  TWebKitBrowser& Browser() { return browser_; }
  IHTMLElement2& Element() { return *element_; }

 private:
  TWebKitBrowser browser_;
  std::unique_ptr<Gtk::Window> window_;
  std::shared_ptr<IHTMLElement2> element_;
  bool ok_ = false;
};

// Both benchmarks of a case run on the same loaded page; it is loaded once.
TLoadedPage* Page(const TPageCase& c) {
  static std::unique_ptr<TLoadedPage> page;
  static std::string key;
  const std::string k = c.page + std::to_string(c.height) + "@" + std::to_string(c.viewWidth) +
                        "x" + std::to_string(c.viewHeight);
  if (k != key) {
    page.reset();
    page = std::make_unique<TLoadedPage>(c);
    key = k;
  }
  return page.get();
}

int Steps(int content, int visible) {
  if (content <= visible) return 1;
  return 1 + (content - visible + visible - 5) / (visible - 4);
}

// `plain`: plain tiling, without holding fixed elements or looking for lazy images, to show
// what those cost.
void BM_Capture(benchmark::State& state, TPageCase c, bool plain) {
  TLoadedPage* page = Page(c);
  if (!page->Ok()) {
    state.SkipWithError("the page did not load");
    return;
  }
  IHTMLElement2& element = page->Element();
  const TPoint size = PageCaptureSize(page->Browser());
  const int width = size.X, height = size.Y;
  const int cw = element.clientWidth(), ch = element.clientHeight();
  TMemory peak;
  bool complete = true;
  uint64_t requests = 0;
  for (auto _ : state) {
    std::unique_ptr<TPlatformBitmap> image;
    const uint64_t requestsBefore = page->Browser().Requests();
    const TMemory m = MeasurePeak([&] {
      TCaptureOptions options;
      options.FixedElementsOnce = !plain;
      options.LoadLazyContent = !plain;
      image = RenderWholePage(page->Browser(), {width, height}, options);
    });
    peak.own = std::max(peak.own, m.own);
    peak.engine = std::max(peak.engine, m.engine);
    peak.ownCpu += m.ownCpu;
    peak.engineCpu += m.engineCpu;
    requests += page->Browser().Requests() - requestsBefore;
    state.PauseTiming();
    // The bottom of the page must be there, not white: it is the first tile painted.
    // The top-left corner is the last one.
    auto inked = [&](int top, int bottom) {
      for (int y = std::max(top, 0); y < std::min(bottom, image->Height()); ++y)
        for (int x = 0; x < image->Width(); x += 3)
          if (!(image->PixelColor(x, y) == TPaletteEntry{255, 255, 255})) return true;
      return false;
    };
    complete = complete && image->Height() == height && image->Width() == width &&
               inked(height - 60, height) && inked(0, 60);
    image.reset();
    state.ResumeTiming();
  }
  state.counters["tiles"] = Steps(width, cw) * Steps(height, ch);
  state.counters["requests"] =
      static_cast<double>(requests) / static_cast<double>(state.iterations());
  state.counters["image_MB"] = static_cast<double>(width) * 3 * height / kMB;
  state.counters["peak_MB"] = peak.own / kMB;
  state.counters["engine_MB"] = peak.engine / kMB;
  state.counters["own_cpu_ms"] = peak.ownCpu / static_cast<double>(state.iterations());
  state.counters["engine_cpu_ms"] = peak.engineCpu / static_cast<double>(state.iterations());
  state.counters["complete"] = complete;
  state.SetLabel(std::to_string(width) + "x" + std::to_string(height) + " in " +
                 std::to_string(cw) + "x" + std::to_string(ch));
}

// The loaded page of a case whose benchmark takes the engine's snapshot, which may take
// longer than an ordinary answer; null, with the benchmark skipped, when it did not load.
TLoadedPage* PageForSnapshots(benchmark::State& state, const TPageCase& c) {
  TLoadedPage* page = Page(c);
  if (!page->Ok()) {
    state.SkipWithError("the page did not load");
    return nullptr;
  }
  page->Browser().SetAnswerTimeout(std::chrono::milliseconds(120000));
  return page;
}

double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// The engine's full-document snapshot taken over as the same product as a capture: a 24-bit
// image of the page. Adds the engine's part alone to `*engineMs` when given.
std::unique_ptr<TPlatformBitmap> SnapshotImage(TLoadedPage& page, std::string& error,
                                               double* engineMs = nullptr) {
  const auto start = std::chrono::steady_clock::now();
  GdkTexture* texture = page.Browser().Snapshot(WEBKIT_SNAPSHOT_REGION_FULL_DOCUMENT, error);
  if (engineMs) *engineMs += MsSince(start);
  if (!texture) return nullptr;
  auto image = std::make_unique<TPlatformBitmap>(gdk_texture_get_width(texture),
                                                 gdk_texture_get_height(texture),
                                                 TPlatformPixelFormat::pf24bit);
  DrawTexture(texture, *image, 0, 0);
  g_object_unref(texture);
  return image;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A capture and the engine's snapshot of the same page, taken by turns (each pair in the
// other order than the one before), so that a machine that gets busier or quieter during the
// run weighs on both alike, each on a page left alone for a moment first. Counters: the medians of
// both, the ratio of the medians, and each one's highest peak rise of this process against the
// image.
void BM_CaptureVsSnapshot(benchmark::State& state, TPageCase c) {
  TLoadedPage* page = PageForSnapshots(state, c);
  if (!page) return;
  const TPoint size = PageCaptureSize(page->Browser());
  std::vector<double> captureMs, snapshotMs;
  double capturePeak = 0, snapshotPeak = 0;
  std::string error;
  bool same = true;
  int pair = 0;
  for (auto _ : state) {
    for (int i = 0; i < 4 && error.empty(); ++i) {
      const bool capture = (pair % 2 == 0) == (i < 2);
      // Each is timed the second time in a row: whichever ran before leaves the engine in a
      // state of its own (a capture right after a snapshot paints slower than after a
      // capture), and a user captures page after page.
      const bool timed = i % 2 == 1;
      std::unique_ptr<TPlatformBitmap> image;
      double ms = 0;
      // Timed inside the measuring of memory, which reads the processes' records around it.
      const TMemory m = MeasurePeak([&] {
        const auto start = std::chrono::steady_clock::now();
        image = capture ? RenderWholePage(page->Browser(), size, TCaptureOptions())
                        : SnapshotImage(*page, error);
        ms = MsSince(start);
      });
      if (timed) (capture ? captureMs : snapshotMs).push_back(ms);
      // What the call leaves the toolkit and the engine to do (the window drawn again after a
      // capture) is done before the next call starts, as on a page left alone for a moment.
      Pump(100);
      (capture ? capturePeak : snapshotPeak) =
          std::max(capture ? capturePeak : snapshotPeak, m.own);
      same = same && image && image->Width() == size.X && image->Height() == size.Y;
    }
    ++pair;
  }
  if (!error.empty()) {
    state.SkipWithError(("the engine's full-document snapshot failed: " + error).c_str());
    return;
  }
  const double imageBytes = static_cast<double>(size.X) * 3 * size.Y;
  state.counters["capture_ms"] = Median(captureMs);
  state.counters["snapshot_ms"] = Median(snapshotMs);
  state.counters["ratio"] = Median(captureMs) / Median(snapshotMs);
  state.counters["peak_x_image"] = capturePeak / imageBytes;
  state.counters["snapshot_peak_x_image"] = snapshotPeak / imageBytes;
  state.counters["complete"] = same;
}

void BM_FullDocumentSnapshot(benchmark::State& state, TPageCase c) {
  TLoadedPage* page = PageForSnapshots(state, c);
  if (!page) return;
  const TPoint size = PageCaptureSize(page->Browser());
  const int width = size.X, height = size.Y;
  TMemory peak;
  double snapshotMs = 0;
  bool complete = true;
  std::string error;
  for (auto _ : state) {
    std::unique_ptr<TPlatformBitmap> image;
    const TMemory m = MeasurePeak([&] { image = SnapshotImage(*page, error, &snapshotMs); });
    peak.own = std::max(peak.own, m.own);
    peak.engine = std::max(peak.engine, m.engine);
    peak.ownCpu += m.ownCpu;
    peak.engineCpu += m.engineCpu;
    complete = complete && image && image->Height() == height && image->Width() == width;
    if (!image) break;
  }
  if (!error.empty()) {
    state.SkipWithError(("the engine's full-document snapshot failed: " + error).c_str());
    return;
  }
  state.counters["image_MB"] = static_cast<double>(width) * 3 * height / kMB;
  state.counters["peak_MB"] = peak.own / kMB;
  state.counters["engine_MB"] = peak.engine / kMB;
  state.counters["own_cpu_ms"] = peak.ownCpu / static_cast<double>(state.iterations());
  state.counters["engine_cpu_ms"] = peak.engineCpu / static_cast<double>(state.iterations());
  state.counters["complete"] = complete;
  state.counters["snapshot_ms"] = snapshotMs / static_cast<double>(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check()) {
    std::fprintf(stderr,
                 "%s: no display. The capture benchmarks drive the web engine in a window; run "
                 "them under xvfb-run -a -s \"-screen 0 1280x1024x24\".\n",
                 argv[0]);
    return 1;
  }
  Gtk::init_gtkmm_internals();
  ChooseToolkitRenderer(true);  // as the desktop program does
  const TPageCase cases[] = {
      {"bands", 20000, 1280, 1000},
      {"bands", 100000, 1280, 1000},
      {"article", 20000, 1280, 1000},
      {"article", 100000, 1280, 1000},
      {"article", 20000, 800, 600},
      {"menu", 3000, 1280, 1000},
      {"library/stdtypes.html", 0, 1280, 1000},
      {"library/functions.html", 0, 1280, 1000},
      {"tutorial/introduction.html", 0, 1280, 1000},
      {"index.html", 0, 1280, 1000},
      {"library/stdtypes.html", 0, 468, 449},
      {"library/functions.html", 0, 468, 449},
      {"tutorial/introduction.html", 0, 468, 449},
      {"index.html", 0, 468, 449},
  };
  for (const auto& c : cases) {
    if (c.Real() && access((std::string(TPageCase::kDocs) + c.page).c_str(), R_OK) != 0) {
      std::fprintf(stderr, "%s: %s%s is missing; install the Debian package python3.11-doc.\n",
                   argv[0], TPageCase::kDocs, c.page.c_str());
      return 1;
    }
    const std::string name = c.page + (c.Real() ? "" : "/" + std::to_string(c.height)) +
                             "/view:" + std::to_string(c.viewWidth) + "x" +
                             std::to_string(c.viewHeight);
    for (const bool plain : {false, true})
      benchmark::RegisterBenchmark(((plain ? "CapturePlain/" : "Capture/") + name).c_str(),
                                   BM_Capture, c, plain)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(3);
    benchmark::RegisterBenchmark(("CaptureVsSnapshot/" + name).c_str(), BM_CaptureVsSnapshot, c)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(9);
    benchmark::RegisterBenchmark(("FullDocumentSnapshot/" + name).c_str(), BM_FullDocumentSnapshot,
                                 c)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
