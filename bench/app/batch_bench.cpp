// A batch over an address list in the real main window: 20 pages of Debian's Python
// documentation (local files, python3.11-doc) grabbed into one PDF file, as a user's "Grab from
// list" does it: Go, wait for the page, capture, Save into the document, for every line; then
// the document is written out.
//
// Counters:
//   pages_per_min  pages added per minute of the batch (the document's writing excluded)
//   pages          pages in the written file (qpdf), which must be 20
//   pdf_MB         size of the written file
//   ui_peak_MB     peak resident memory of the program's own process
//   web_peak_MB    sum of the peaks of the engine's helper processes (they render the pages)
//
// Needs a display: xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/app_batch_bench
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/scripted_dialogs.h"
#include "app/unit1.h"
#include "capture/webkit/toolkit_renderer.h"
#include "common/main_loop.h"

namespace {

namespace fs = std::filesystem;

const char* const kDocs = "/usr/share/doc/python3.11/html/library/";
const char* const kPages[] = {"abc",   "array",    "base64", "bisect", "calendar",
                              "cmath", "colorsys", "copy",   "csv",    "difflib",
                              "enum",  "fnmatch",  "glob",   "heapq",  "json",
                              "math",  "operator", "random", "shutil", "string"};

// The peak resident size (VmHWM) of a process in MB, 0 when it cannot be read.
double PeakMb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// Every process descending from `root`.
std::vector<pid_t> Descendants(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  if (DIR* proc = opendir("/proc")) {
    while (dirent* entry = readdir(proc)) {
      const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
      if (pid <= 0) continue;
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      const size_t close = text.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(text.substr(close + 2));
      char state;
      pid_t parent = 0;
      rest >> state >> parent;
      children.emplace(parent, pid);
    }
    closedir(proc);
  }
  std::vector<pid_t> out, todo{root};
  while (!todo.empty()) {
    const pid_t p = todo.back();
    todo.pop_back();
    auto [first, last] = children.equal_range(p);
    for (auto it = first; it != last; ++it) {
      out.push_back(it->second);
      todo.push_back(it->second);
    }
  }
  return out;
}

int PdfPages(const std::string& file) {
  FILE* pipe = popen(("qpdf --show-npages '" + file + "' 2>/dev/null").c_str(), "r");
  if (!pipe) return -1;
  int pages = -1;
  if (std::fscanf(pipe, "%d", &pages) != 1) pages = -1;
  pclose(pipe);
  return pages;
}

void BM_GrabListIntoPdf(benchmark::State& state) {
  static const bool toolkit = [] {
    gtk_init();
    Gtk::init_gtkmm_internals();
    ChooseToolkitRenderer(true);  // as the desktop program does
    return true;
  }();
  (void)toolkit;
  char pattern[] = "/tmp/vistrel-batch-bench-XXXXXX";
  const std::string folder = mkdtemp(pattern) ? pattern : "";
  // The window's settings, web data and caches go here, not into the user's own.
  for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
    setenv(variable, folder.c_str(), 1);
  std::string list;
  for (const char* page : kPages) {
    if (!fs::exists(std::string(kDocs) + page + ".html")) {
      state.SkipWithError("python3.11-doc is not installed");
      return;
    }
    list += std::string("file://") + kDocs + page + ".html\n";
  }
  std::ofstream(folder + "/list.txt") << list;

  double pagesPerMinute = 0, uiPeak = 0, webPeak = 0, pdfMb = 0;
  int pages = 0;
  for (auto _ : state) {
    auto dialogs = std::make_shared<TScriptedDialogs>();
    auto form = std::make_unique<TForm1>(dialogs, "about:blank");
    form->present();
    PumpUntil([&] { return form->get_mapped(); });
    Pump(500);  // the first, empty page settles
    form->ePath.set_text(folder + "/");
    form->XPBitBtn2Click();  // Create new PDF
    dialogs->FileAnswers.push_back(folder + "/list.txt");

    const auto start = std::chrono::steady_clock::now();
    g_signal_emit_by_name(form->XPBitBtn6.gobj(), "clicked");
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count());
    pagesPerMinute = 60.0 * std::size(kPages) / took.count();

    uiPeak = PeakMb(getpid());
    webPeak = 0;
    for (pid_t child : Descendants(getpid())) webPeak += PeakMb(child);

    const std::string pdf = form->FPdfFileName;
    dialogs->ConfirmAnswers.push_back(true);
    form->XPBitBtn3Click();  // Close PDF: the document is written
    pages = PdfPages(pdf);
    std::error_code ec;
    pdfMb = static_cast<double>(fs::file_size(pdf, ec)) / (1024.0 * 1024.0);
    if (!dialogs->Of("error").empty()) state.SkipWithError(dialogs->Of("error")[0].Text.c_str());
    form->destroy();
    form.reset();
    Pump(200);
  }
  state.counters["pages_per_min"] = pagesPerMinute;
  state.counters["pages"] = pages;
  state.counters["pdf_MB"] = pdfMb;
  state.counters["ui_peak_MB"] = uiPeak;
  state.counters["web_peak_MB"] = webPeak;
  std::error_code ec;
  fs::remove_all(folder, ec);
}
BENCHMARK(BM_GrabListIntoPdf)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
