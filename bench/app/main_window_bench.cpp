// Whole-page capture in the real main window, the way a user gets it: the article page 20000
// pixels tall, captured by the window's own road (grab now: size rule, tiles, preview, the
// automatic selection, the button rule), once with the browser area the window has at its
// default size and once with a browser area of 1280 x 1000. Beside each, on the same loaded
// page in the same run, the engine's own one-pass snapshot of the full document turned into
// the same 24-bit image.
//
// Counters:
//   tiles        visible-area paintings the capture needed (columns x rows)
//   complete     1 when the preview holds the whole page with its content to the bottom
//   snapshot_ms  (full snapshot) the engine's part alone
//
// Needs a display: xvfb-run -a -s "-screen 0 1920x1200x24" build/bench/app_main_window_bench
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/scripted_dialogs.h"
#include "app/unit1.h"
#include "capture/uhtmlrender.h"
#include "capture/webkit/toolkit_renderer.h"
#include "common/article_page.h"
#include "common/main_loop.h"

namespace {

constexpr int kPageHeight = 20000;

struct TFolder {
  TFolder() {
    char pattern[] = "/tmp/vistrel-window-bench-XXXXXX";
    path = mkdtemp(pattern) ? pattern : "";
    std::ofstream(path + "/article.html") << kArticlePage;
    // The window's settings, web data and caches go here, not into the user's own.
    for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
      setenv(variable, path.c_str(), 1);
  }
  ~TFolder() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

TFolder& Folder() {
  static TFolder folder;
  return folder;
}

// The main window on the article page, with the browser area at its default size (0 x 0) or
// at the given one, once the page has loaded and been captured the first time.
class TLoadedWindow {
 public:
  TLoadedWindow(int browserWidth, int browserHeight) {
    dialogs_ = std::make_shared<TScriptedDialogs>();
    form_ = std::make_unique<TForm1>(
        dialogs_, "file://" + Folder().path + "/article.html#" + std::to_string(kPageHeight));
    Gtk::Widget& view = form_->WebBrowser1.Widget();
    if (browserWidth > 0) view.set_size_request(browserWidth, browserHeight);
    form_->present();
    ok_ = PumpUntil(
        [&] {
          return form_->CaptureCount() >= 1 && !form_->Capturing() &&
                 (browserWidth == 0 ||
                  (view.get_width() == browserWidth && view.get_height() == browserHeight));
        },
        180000);
    form_->WebBrowser1.SetAnswerTimeout(std::chrono::milliseconds(120000));
  }
  ~TLoadedWindow() {
    form_->destroy();
    form_.reset();
    Pump(50);
  }
  bool Ok() const { return ok_ && dialogs_->Of("error").empty(); }
  TForm1& Form() { return *form_; }
  std::string Errors() const {
    std::string text;
    for (const auto& e : dialogs_->Of("error")) text += e.Text + " ";
    return text;
  }

 private:
  std::shared_ptr<TScriptedDialogs> dialogs_;
  std::unique_ptr<TForm1> form_;
  bool ok_ = false;
};

// Both benchmarks of one browser area run on the same loaded window.
std::unique_ptr<TLoadedWindow> window;
TLoadedWindow* Window(int browserWidth, int browserHeight) {
  static std::pair<int, int> key{-1, -1};
  if (key != std::pair{browserWidth, browserHeight}) {
    window.reset();
    window = std::make_unique<TLoadedWindow>(browserWidth, browserHeight);
    key = {browserWidth, browserHeight};
  }
  return window.get();
}

// The renderer's steps along one axis: the visible extent less its 4-pixel overlap.
int Steps(int content, int visible) {
  if (content <= visible) return 1;
  return 1 + (content - visible + visible - 5) / (visible - 4);
}

std::string AreaLabel(TForm1& form) {
  Gtk::Widget& view = form.WebBrowser1.Widget();
  return "browser area " + std::to_string(view.get_width()) + "x" +
         std::to_string(view.get_height());
}

void BM_WindowCapture(benchmark::State& state, int browserWidth, int browserHeight) {
  TLoadedWindow* window = Window(browserWidth, browserHeight);
  if (!window->Ok()) {
    state.SkipWithError(("the page was not captured: " + window->Errors()).c_str());
    return;
  }
  TForm1& form = window->Form();
  std::shared_ptr<IHTMLElement2> element;
  if (Failed(FindScrollElement(form.WebBrowser1, element))) {
    state.SkipWithError("no scroll element");
    return;
  }
  const TPoint size = PageCaptureSize(form.WebBrowser1);
  const int tiles = Steps(size.X, element->clientWidth()) * Steps(size.Y, element->clientHeight());
  bool complete = true;
  for (auto _ : state) {
    const int before = form.CaptureCount();
    form.Label5Click();  // grab now: the capture runs to its end inside the call
    state.PauseTiming();
    TImBitmap* image = form.ImageBox1->ImBitmap();
    complete = complete && form.CaptureCount() == before + 1 && image != nullptr &&
               image->Width() == size.X && image->Height() == kPageHeight;
    if (complete) {
      // The bottom of the page is the first tile painted, the top-left corner the last.
      const auto* bottom = reinterpret_cast<const TImRGB*>(image->RowData(kPageHeight - 40));
      const auto* top = reinterpret_cast<const TImRGB*>(image->RowData(20));
      const auto white = [](const TImRGB& p) { return p.r == 255 && p.g == 255 && p.b == 255; };
      complete = !white(bottom[size.X / 2]) && !white(top[20]);
    }
    state.ResumeTiming();
  }
  state.counters["tiles"] = tiles;
  state.counters["complete"] = complete;
  state.SetLabel(std::to_string(size.X) + "x" + std::to_string(size.Y) + " in " + AreaLabel(form));
}

void BM_FullDocumentSnapshot(benchmark::State& state, int browserWidth, int browserHeight) {
  TLoadedWindow* window = Window(browserWidth, browserHeight);
  if (!window->Ok()) {
    state.SkipWithError(("the page was not captured: " + window->Errors()).c_str());
    return;
  }
  TForm1& form = window->Form();
  const TPoint size = PageCaptureSize(form.WebBrowser1);
  double snapshotMs = 0;
  bool complete = true;
  std::string error;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    GdkTexture* texture = form.WebBrowser1.Snapshot(WEBKIT_SNAPSHOT_REGION_FULL_DOCUMENT, error);
    snapshotMs +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (texture == nullptr) break;
    // The same product as a capture: a 24-bit image of the page.
    TPlatformBitmap image(gdk_texture_get_width(texture), gdk_texture_get_height(texture),
                          TPlatformPixelFormat::pf24bit);
    DrawTexture(texture, image, 0, 0);
    g_object_unref(texture);
    complete = complete && image.Width() == size.X && image.Height() == size.Y;
  }
  if (!error.empty()) {
    state.SkipWithError(("the engine's full-document snapshot failed: " + error).c_str());
    return;
  }
  state.counters["complete"] = complete;
  state.counters["snapshot_ms"] = snapshotMs / static_cast<double>(state.iterations());
  state.SetLabel(std::to_string(size.X) + "x" + std::to_string(size.Y) + " in " + AreaLabel(form));
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check()) {
    std::fprintf(stderr,
                 "%s: no display. The window benchmarks need one; run them under xvfb-run -a -s "
                 "\"-screen 0 1920x1200x24\".\n",
                 argv[0]);
    return 1;
  }
  Gtk::init_gtkmm_internals();
  ChooseToolkitRenderer(true);  // as the desktop program does
  struct TCase {
    const char* name;
    int width, height;
  } cases[] = {{"default_window", 0, 0}, {"browser_1280x1000", 1280, 1000}};
  for (const TCase& c : cases) {
    const std::string suffix = std::string("/article/20000/") + c.name;
    benchmark::RegisterBenchmark(("WindowCapture" + suffix).c_str(), BM_WindowCapture, c.width,
                                 c.height)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3);
    benchmark::RegisterBenchmark(("FullDocumentSnapshot" + suffix).c_str(), BM_FullDocumentSnapshot,
                                 c.width, c.height)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  window.reset();  // closed while the toolkit is still there
  return 0;
}
