// vistrel-grab: whole-page captures from the command line. See --help.

#include <gtk/gtk.h>
#include <gtkmm/init.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "capture/webkit/accessibility.h"
#include "capture/webkit/toolkit_renderer.h"
#include "grab/grab_options.h"
#include "grab/grab_prepare_options.h"
#include "grab/grab_progress.h"
#include "grab/grab_report.h"
#include "grab/grab_run.h"
#include "grab/run_folder.h"
#include "grab/step_trace.h"
#include "grab/stop_signals.h"
#include "grab/virtual_display.h"
#include "image/imbitmap.h"
#include "platform/safefile.h"

#ifndef VISTREL_VERSION
#define VISTREL_VERSION "0"
#endif

namespace {

std::atomic<bool> gInterrupted{false};

// What a second Ctrl-C takes away before the process ends at once: the files being written
// (only complete files stay), the private display, and the run's folder. Copies, since the
// main thread goes on meanwhile.
void StopAtOnce(pid_t server, const std::string& runFolder) {
  RemoveUnfinishedReplacements();
  ReleaseAllClaimedNames();
  if (server > 0) {
    kill(server, SIGTERM);
    for (int i = 0; i < 100 && waitpid(server, nullptr, WNOHANG) == 0; ++i) usleep(10000);
    kill(server, SIGKILL);
  }
  std::error_code ec;
  std::filesystem::remove_all(runFolder, ec);
}

int Run(int argc, char** argv) {
  TraceStep("main");
  TGrabOptions options;
  try {
    options = ParseGrabOptions(std::vector<std::string>(argv + 1, argv + argc));
    HidePasswordArgument(argc, argv);
  } catch (const EUsageError& e) {
    std::fprintf(stderr, "vistrel-grab: %s\n", e.what());
    return 2;
  }
  if (options.Help) {
    std::fputs(GrabHelpText().c_str(), stdout);
    return 0;
  }
  if (options.Version) {
    std::printf("vistrel-grab %s\n", VISTREL_VERSION);
    return 0;
  }
  std::signal(SIGPIPE, SIG_IGN);
  // Whatever keeps the run from telling its scripts about it stops it before the first page.
  std::unique_ptr<TGrabReport> report;
  std::vector<std::string> existing;
  try {
    existing = ExistingOutputs(options);
    if (!options.ReportPath.empty())
      report = std::make_unique<TGrabReport>(options.ReportPath, options.SkipExisting);
  } catch (const EReportError& e) {
    std::fprintf(stderr, "vistrel-grab: %s\n", e.what());
    return 2;
  }
  if (options.Addresses.empty()) {
    // A shard of a list shorter than the number of shards: nothing to do is no failure.
    if (!options.Quiet)
      std::fprintf(stderr, "vistrel-grab: shard %d/%d of a list of %d addresses holds none\n",
                   options.ShardIndex, options.ShardCount, options.ListLength);
    return 0;
  }
  InstallStopSignals(gInterrupted, options.Quiet ? std::string()
                                                 : "vistrel-grab: stopping after the page being "
                                                   "written (once more to stop at once)\n");

  // The toolkit draws at a whole scale it takes from its environment when it starts; the
  // engine then paints the page at that density and tells the page so.
  const int scale = options.Preparation.ScaleFactor;
  if (scale > 1) g_setenv("GDK_SCALE", std::to_string(scale).c_str(), TRUE);

  TraceStep("options read");
  const auto start = std::chrono::steady_clock::now();
  std::unique_ptr<TRunFolder> runFolder;
  std::unique_ptr<TVirtualDisplay> display;
  try {
    runFolder = std::make_unique<TRunFolder>(std::filesystem::temp_directory_path());
    if (!DisplayAvailable())
      display = std::make_unique<TVirtualDisplay>(runFolder->Path(), options.ViewportWidth * scale,
                                                  options.ViewportHeight * scale);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vistrel-grab: %s\n", e.what());
    return gInterrupted ? StatusForSignal(StopSignal()) : 1;
  }
  TraceStep("display ready");
  // The private display's OpenGL is Mesa's, rasterised on the processor by as many threads as
  // there are processors, which then wait on each other and on everything else the run does:
  // one thread made a list of 99 documentation pages 12-17 % faster, with the same pixels.
  if (display) g_setenv("LP_NUM_THREADS", "1", FALSE);
  SetImmediateStop([server = display ? display->ServerPid() : pid_t{-1},
                    folder = runFolder->Path()] { StopAtOnce(server, folder); });
  // The image buffer's scratch files of a long capture go into the run's folder too, which
  // goes however the run ends.
  TImBitmap::TempFolder = runFolder->Path() + "/";
  // The engine keeps runtime files (notes on its sandboxes, sockets) in the session's runtime
  // folder; where the session names none they would go to the user's cache folder and stay.
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') {
    const std::string ours = runFolder->Path() + "/runtime";
    if (mkdir(ours.c_str(), 0700) == 0) g_setenv("XDG_RUNTIME_DIR", ours.c_str(), TRUE);
  }
  LeaveOutAccessibility();
  if (!gtk_init_check()) {
    std::fprintf(stderr, "vistrel-grab: cannot open the display %s\n",
                 g_getenv("DISPLAY") ? g_getenv("DISPLAY") : "");
    return 1;
  }
  Gtk::init_gtkmm_internals();
  ChooseToolkitRenderer(false);
  TraceStep("toolkit ready");
  TGrabProgress progress(stderr, isatty(STDERR_FILENO) != 0, options.Quiet,
                         static_cast<int>(options.Addresses.size()));
  int status = gInterrupted ? 1 : RunGrab(options, progress, gInterrupted, report.get(), existing);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  progress.Finish(seconds, gInterrupted);
  TraceStep("run over");
  // The toolkit's connection goes before the display it is connected to.
  if (display) {
    if (GdkDisplay* gdk = gdk_display_get_default()) gdk_display_close(gdk);
  }
  display.reset();
  TraceStep("display stopped");
  // Ended by a signal: the status says so, as a shell's would for a process the signal ended.
  return gInterrupted ? StatusForSignal(StopSignal()) : status;
}

}  // namespace

// Whatever goes wrong ends the run with a message and a status a script can test, never with
// an abort that leaves the private display running.
int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("vistrel-grab: out of memory\n", stderr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vistrel-grab: %s\n", e.what());
  } catch (...) {
    std::fputs("vistrel-grab: unknown error\n", stderr);
  }
  return 1;
}
