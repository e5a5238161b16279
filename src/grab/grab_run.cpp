#include "grab/grab_run.h"

#include <gtkmm/window.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "capture/webkit/page_preparation.h"
#include "capture/webkit/webkit_browser.h"
#include "grab/grab_report.h"
#include "grab/navigation_watch.h"
#include "grab/standard_output.h"
#include "viewer/imageboxproc.h"
#include "viewer/imageboxview.h"
#include "workflow/capturepage.h"
#include "workflow/filenames.h"
#include "workflow/formatlimits.h"
#include "workflow/savecapture.h"

namespace fs = std::filesystem;

namespace {

// A failure of one address; the message is the reason told to the user. `retry`: another
// attempt may well succeed (no answer, a network error, a server busy or failing for now).
class EPageFailed : public std::runtime_error {
 public:
  explicit EPageFailed(const std::string& reason, bool retry = false)
      : std::runtime_error(reason), retry_(retry) {}
  bool Retry() const { return retry_; }

 private:
  bool retry_;
};

bool RetryStatus(int status) { return status >= 500 || status == 408 || status == 429; }

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string Seconds(int seconds) {
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

std::string SizeText(TPoint size) {
  return std::to_string(size.X) + " x " + std::to_string(size.Y) + " pixels";
}

// Runs the main loop until `done` holds, `interrupted` is set or `deadline` passes; answers
// whether `done` held. A wake-up timer keeps the loop from sleeping past the deadline.
template <class TDone>
bool PumpUntil(TDone done, const std::atomic<bool>& interrupted,
               std::chrono::steady_clock::time_point deadline) {
  const guint wake = g_timeout_add(
      20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && !interrupted && std::chrono::steady_clock::now() < deadline)
    g_main_context_iteration(nullptr, TRUE);
  g_source_remove(wake);
  return done();
}

// A run stopped by a signal abandons the capture under way; raised from the capture's
// progress report, the one place the renderer calls back between its steps.
class EInterrupted : public std::runtime_error {
 public:
  EInterrupted() : std::runtime_error("interrupted") {}
};

// The names taken in the output folder whose pages are not yet written, for
// ReleaseAllClaimedNames, which a second signal runs on a thread of its own.
std::mutex& ClaimsMutex() {
  static std::mutex mutex;
  return mutex;
}
std::set<std::string>& Claims() {
  static std::set<std::string> names;
  return names;
}

// On a command line, "page.html" means the file beside the user, not a host of that name:
// the path of an existing file is made absolute, which the browser takes as a file address.
std::string LocalFileAddress(const std::string& address) {
  if (address.empty() || address[0] == '/' || address.find("://") != std::string::npos)
    return address;
  std::error_code ec;
  if (!fs::is_regular_file(address, ec)) return address;
  const fs::path absolute = fs::absolute(address, ec);
  return ec ? address : absolute.lexically_normal().string();
}

class TGrabRun {
 public:
  TGrabRun(const TGrabOptions& options, TGrabProgress& progress,
           const std::atomic<bool>& interrupted, TGrabReport* report,
           std::vector<std::string> existing)
      : options_(options),
        progress_(progress),
        interrupted_(interrupted),
        report_(report),
        existing_(std::move(existing)) {
    existing_.resize(options.Addresses.size());
    window_.set_decorated(false);
    window_.set_default_size(options.ViewportWidth, options.ViewportHeight);
    window_.set_title("vistrel-grab");
    window_.set_child(browser_.Widget());
    window_.present();
    // A page that stops answering while it is captured is given no longer than one that does
    // not load: the page's time, not the engine's usual patience on top of it.
    browser_.SetAnswerTimeout(std::min<std::chrono::milliseconds>(
        browser_.AnswerTimeout(), std::chrono::seconds(options.TimeoutSeconds)));
    browser_.OnNotice = [this](IWebBrowser2*, const std::string& text) {
      Notice(PageOfDocument(browser_.NoticeGeneration()), text);
    };
    // The capture works on the image; there is nobody to undo a crop for.
    view_.ImageProc()->AutoUndo = false;
    // Kept like the viewer's, so that a capture passes from one to the other without a copy.
    saveIo_.Bitmap()->SetLocation(view_.ImBitmap()->Location());
    captureOptions_.FixedElementsOnce = options.FixedElementsOnce;
    captureOptions_.LoadLazyContent = options.LoadLazyContent;
    captureOptions_.OnePaintWhereFaster = options.OnePaintWhereFaster;
    captureOptions_.SettleAnimations = options.SettleAnimations;
    captureOptions_.OnProgress = [this](int done, int total) {
      if (interrupted_) throw EInterrupted();
      progress_.Tiles(done, total);
    };
    captureOptions_.OnNotice = [this](const std::string& text) { Notice(text); };
    ApplyPageSettings(browser_, options.Preparation);
  }

  ~TGrabRun() {
    browser_.OnDownloadBegin = nullptr;
    browser_.OnDocumentComplete = nullptr;
    browser_.OnNotice = nullptr;
    window_.unset_child();
    window_.destroy();
  }

  int Run() {
    onePdf_ = !options_.ToFolder() && options_.Format == TOutputFormat::ofPdf;
    const int total = static_cast<int>(options_.Addresses.size());
    // The one PDF is only ever written whole: when it is there, the run that made it ended.
    if (onePdf_ && total > 0 && !existing_[0].empty()) {
      for (int i = 0; i < total; ++i) Skip(i);
      return reportBroken_ ? 1 : 0;
    }
    if (onePdf_) {
      try {
        CreatePdf(saveIo_, options_.OutputFile);
      } catch (const std::exception& e) {
        progress_.RunFailed(e.what());
        return 1;
      }
    }
    for (int i = 0; i < total && !interrupted_; ++i) {
      if (!existing_[i].empty()) {
        // Its line comes after the line of the page before, still being saved.
        FinishPendingSave();
        Skip(i);
        continue;
      }
      progress_.Begin(i + 1, options_.Addresses[i]);
      currentIndex_ = i + 1;
      page_ = TPageReport{};
      page_.Address = options_.Addresses[i];
      try {
        captured_ = false;
        navigatedAt_.push_back(browser_.Generation());
        navigatedPage_.push_back(i + 1);  // skipped pages load nothing
        CaptureWithRetries(options_.Addresses[i]);
        // A page captured whole as the signal came is still saved; one not captured is not.
        if (interrupted_ && !captured_) break;
        // The page before is written out before this one is named, so that two pages of the
        // same title in the same second get different names.
        FinishPendingSave();
        StartSave(i + 1, options_.Addresses[i]);
      } catch (const std::exception& e) {
        if (interrupted_) break;
        FinishPendingSave();
        progress_.Failed(e.what());
        page_.Error = e.what();
        Report(page_);
      }
      // Done with the page: whatever it would start now is not the next address's.
      if (!interrupted_) watch_.Close();
    }
    FinishPendingSave();
    bool pdfFailed = false;
    if (onePdf_) pdfFailed = !FinishPdf();
    return progress_.FailedCount() > 0 || interrupted_ || pdfFailed || reportBroken_ ? 1 : 0;
  }

 private:
  // A page being written on a helper thread while the browser loads the next one: encoding a
  // long capture (PNG above all) takes as long as loading a page, and the two need different
  // resources (the encoder a processor, the engine mostly its own processes).
  struct TSaved {
    std::string told;  // what the user is told was saved
    double seconds = 0;
  };
  struct TSaveJob {
    int index = 0;
    std::string address;
    int tiles = 0;
    TPageReport page;
    std::future<TSaved> result;
    // The name taken for the page in the folder, given up again when the save fails.
    std::string claimed;
  };

  // The page (1-based) whose address brought the document of `generation`: the last one whose
  // load began before that document came. The blank view before the first page is the
  // first page's.
  int PageOfDocument(uint64_t generation) const {
    for (size_t i = navigatedAt_.size(); i-- > 0;)
      if (generation > navigatedAt_[i]) return navigatedPage_[i];
    return navigatedPage_.empty() ? 1 : navigatedPage_[0];
  }

  // A notice belongs to the page in progress, in its report too.
  void Notice(const std::string& text) {
    page_.Notices.push_back(text);
    progress_.Notice(text);
  }
  // One of page `index` (1-based), which may be the page before, still being saved.
  void Notice(int index, const std::string& text) {
    if (index == currentIndex_)
      page_.Notices.push_back(text);
    else if (pending_ && pending_->index == index)
      pending_->page.Notices.push_back(text);
    progress_.Notice(index, text);
  }

  void Skip(int i) {
    progress_.Begin(i + 1, options_.Addresses[i]);
    TPageReport page;
    page.Address = options_.Addresses[i];
    page.Result = TPageReport::TResult::skipped;
    page.File = existing_[i];
    progress_.Skipped(existing_[i]);
    Report(page);
  }

  // A report that cannot be written is told once, and the run goes on without it.
  void Report(const TPageReport& page) {
    if (report_ == nullptr || reportBroken_) return;
    try {
      report_->Write(page);
    } catch (const EReportError& e) {
      reportBroken_ = true;
      progress_.RunFailed(e.what());
    }
  }

  // A page that failed to load is tried again, after a pause a little longer each time, so that
  // a server that is busy for a moment gets that moment.
  void CaptureWithRetries(const std::string& address) {
    for (int attempt = 1;; ++attempt) {
      page_.Attempts = attempt;
      try {
        CapturePage(address);
        return;
      } catch (const EPageFailed& e) {
        if (!e.Retry() || attempt > options_.Retries || interrupted_) throw;
        progress_.Notice(std::string(e.what()) + "; trying again (" + std::to_string(attempt) +
                         " of " + std::to_string(options_.Retries) + ")");
        watch_.Close();
        PumpUntil([] { return false; }, interrupted_,
                  std::chrono::steady_clock::now() + std::chrono::seconds(attempt));
      }
    }
  }

  // Loads the address and captures it into the viewer, cropped to the selection.
  void CapturePage(const std::string& given) {
    const std::string address = TWebKitBrowser::NormalizeAddress(LocalFileAddress(given));
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(options_.TimeoutSeconds);
    const auto loadStart = std::chrono::steady_clock::now();
    watch_.Navigate(address, [this](const std::string& uri) { browser_.Navigate(uri); });
    progress_.Loading();
    const bool loaded = AwaitPage(deadline);
    page_.LoadSeconds = SecondsSince(loadStart);
    if (!loaded) return;

    // A page that moves on while it is read (a refresh, a reload at once) is read again where
    // it went, a few times at most: one that never stays has no page to give.
    constexpr int kReads = 4;
    for (int read = 1;; ++read) {
      const int documents = watch_.Documents(), loads = watch_.Loads();
      const auto moved = [&] {
        return watch_.Documents() != documents || watch_.Loads() != loads || watch_.Failed();
      };
      try {
        CaptureDocument();
        if (interrupted_ || !moved()) break;
      } catch (const EBrowserError&) {
        if (interrupted_) return;
        if (!watch_.Answers(std::chrono::seconds(1))) Abandon();
        if (!moved()) throw;
      }
      if (read == kReads)
        throw EPageFailed("the page went on loading new pages and never stayed to be captured");
      if (!AwaitPage(std::chrono::steady_clock::now() +
                     std::chrono::seconds(options_.TimeoutSeconds)))
        return;
    }
    // Where the page went by itself, if it did, is what the file holds.
    const std::string landed = watch_.Address();
    if (WithoutFragment(landed) != WithoutFragment(watch_.Asked()))
      Notice("the page went on to " + landed + "; captured there");
  }

  // Runs the loop until the navigation's page has loaded or its time is up; raises EPageFailed
  // when there is no page to capture, answers false when the run was interrupted.
  bool AwaitPage(std::chrono::steady_clock::time_point deadline) {
    const bool settled = PumpUntil(
        [this] {
          watch_.Probe();
          return watch_.Settled() || watch_.Failed();
        },
        interrupted_, deadline);
    if (interrupted_) return false;
    if (watch_.Failed()) {
      const std::string& why = browser_.LoadError().empty() ? watch_.Error() : browser_.LoadError();
      // What the engine would not even try (a blocked port) fails the same way again.
      throw EPageFailed("cannot load the page: " + why, !browser_.LoadError().empty());
    }
    if (!settled) {
      // A page stuck in a script answers nothing, now or later: it is not waited on further.
      if (watch_.Documents() > 0 && watch_.Stuck(std::chrono::seconds(1))) Abandon();
      browser_.Stop();
      if (watch_.Documents() == 0)
        throw EPageFailed("no page arrived within " + Seconds(options_.TimeoutSeconds), true);
      Notice("still loading after " + Seconds(options_.TimeoutSeconds) +
             "; captured what had arrived");
    }
    page_.FinalAddress = browser_.LocationURL();
    const int status = browser_.HttpStatus();
    page_.HttpStatus = status;
    if (!browser_.LoadError().empty())
      throw EPageFailed("cannot load the page: " + browser_.LoadError(), true);
    if (status >= 400)
      throw EPageFailed("the server answered with HTTP status " + std::to_string(status),
                        RetryStatus(status));
    return true;
  }

  // Ends the web process of a page that has stopped answering, so that the next page gets one
  // that works (and none is left spinning after the run), and fails the page.
  [[noreturn]] void Abandon() {
    watch_.EndWebProcess();
    throw EPageFailed("the page stopped answering (a script that never ends); abandoned");
  }

  static std::string WithoutFragment(const std::string& address) {
    return address.substr(0, address.find('#'));
  }

  // Prepares the page shown as the options say and captures it into the viewer, cropped to
  // the selection.
  void CaptureDocument() {
    // The window system decides the scale the engine paints at; a display that would not give
    // the one asked for would give an image of another size than promised.
    const int scale = options_.Preparation.ScaleFactor;
    if (scale > 1 && browser_.PixelsPerCssPixel() != scale)
      throw EPageFailed("the display draws at a scale of " +
                        std::to_string(browser_.PixelsPerCssPixel()) + ", not " +
                        std::to_string(scale));

    PreparePage(browser_, options_.Preparation,
                {std::chrono::steady_clock::now() + std::chrono::seconds(options_.TimeoutSeconds),
                 [this] { return interrupted_.load(); },
                 [this](const std::string& text) { Notice(text); }});
    if (interrupted_) return;

    // Told before the capture, not after it: a page too large for the format costs nothing.
    const TPoint size = PageCaptureSize(browser_);
    std::optional<TSelectionRect> selection = options_.Selection;
    if (const auto box = ElementBox(browser_, options_.Preparation, size.X, size.Y))
      selection = TSelectionRect{box->Left, box->Top, box->Right, box->Bottom};
    const TPoint saved = SelectedSize(size, selection);
    if (saved.X <= 0 || saved.Y <= 0)
      throw EPageFailed("the selection lies outside the page, which is " + SizeText(size));
    const std::string tooLarge = FormatLimitProblem(options_.Format, saved.X, saved.Y);
    if (!tooLarge.empty()) throw EPageFailed(tooLarge);

    title_ = browser_.LocationName();
    page_.Title = title_;
    progress_.Capturing(size.X, size.Y);
    const auto captureStart = std::chrono::steady_clock::now();
    CapturePageToView(browser_, view_, captureOptions_, selection);
    captured_ = true;
    if (selection) view_.ImageProc()->CropToSelection();
    page_.CaptureSeconds = SecondsSince(captureStart);
    // What the page asked for while the capture waited for the engine (a download it started
    // as it finished loading, say) was held until the capture was done: it is told now, under
    // this page, rather than under the next or, after the last, not at all.
    for (int i = 0; i < 100; ++i)
      if (!g_main_context_iteration(nullptr, FALSE)) break;
  }

  // Hands the capture in the viewer to the saver, named now, written on a helper thread.
  void StartSave(int index, const std::string& address) {
    if (!saveIo_.Bitmap()->ExchangeWith(*view_.ImBitmap()))
      saveIo_.Bitmap()->CopyFrom(view_.ImBitmap());
    view_.ClearImage();
    page_.Width = saveIo_.Bitmap()->Width();
    page_.Height = saveIo_.Bitmap()->Height();
    std::string name = options_.OutputFile;
    std::string claimed;
    if (!onePdf_ && name.empty() && !options_.ToStandardOutput) {
      name = ClaimedName();
      claimed = name;
    }
    std::future<TSaved> result;
    try {
      result = std::async(std::launch::async, [this, name] {
        const auto start = std::chrono::steady_clock::now();
        TSaved saved;
        saved.told = SaveImage(name);
        saved.seconds = SecondsSince(start);
        return saved;
      });
    } catch (...) {
      Settle(claimed, false);  // no thread to write it: the name is not kept empty
      throw;
    }
    page_.File = onePdf_ ? options_.OutputFile : options_.ToStandardOutput ? "-" : name;
    pending_ = TSaveJob{index,  address, progress_.TilesDone(), std::move(page_), std::move(result),
                        claimed};
  }

  // The automatic name of the page in view, taken in the folder before anything is written:
  // another run saving into the same folder at the same moment gets another name. The save
  // replaces the empty file that holds the name.
  std::string ClaimedName() {
    std::string name = AutomaticUnicodeName(FolderWithSeparator(options_.OutputFolder),
                                            TimeStampNow(), title_, options_.Format);
    std::lock_guard<std::mutex> lock(ClaimsMutex());
    if (const int error = ClaimFreeFileName(name); error != 0)
      throw EPageFailed("Cannot create file " + name + ": " + std::strerror(error));
    Claims().insert(name);
    return name;
  }

  void FinishPendingSave() {
    if (!pending_) return;
    TSaveJob job = std::move(*pending_);
    pending_.reset();
    TPageReport& page = job.page;
    try {
      const TSaved saved = job.result.get();
      Settle(job.claimed, true);
      progress_.Saved(job.index, saved.told, job.tiles);
      page.Result = TPageReport::TResult::saved;
      page.SaveSeconds = saved.seconds;
      std::error_code ec;
      // The one PDF is written at the end of the run; no page of it has a size of its own.
      if (!onePdf_ && !options_.ToStandardOutput) {
        const auto bytes = fs::file_size(page.File, ec);
        if (!ec) page.Bytes = static_cast<long long>(bytes);
      }
    } catch (const std::exception& e) {
      Settle(job.claimed, false);
      progress_.Failed(job.index, job.address, e.what());
      page.Error = e.what();
      page.File.clear();
    }
    Report(page);
  }

  // The save of a page whose name was taken is over: a written page keeps the name, a failed
  // one gives it up.
  static void Settle(const std::string& claimed, bool written) {
    if (claimed.empty()) return;
    std::lock_guard<std::mutex> lock(ClaimsMutex());
    if (!written) ReleaseClaimedFileName(claimed);
    Claims().erase(claimed);
  }

  // Writes the saver's image (on the helper thread); answers what to tell the user was saved.
  std::string SaveImage(const std::string& name) {
    if (options_.ToStandardOutput) {
      SaveCaptureToStandardOutput(saveIo_, options_.Format, options_.Quality);
      return "standard output";
    }
    if (onePdf_) {
      const int first = pdfPages_ + 1;
      AddCapturePages(saveIo_, options_.Quality, options_.PaperIndex);
      pdfPages_ = saveIo_.PdfPageCount();
      return (pdfPages_ == first
                  ? "page " + std::to_string(first)
                  : "pages " + std::to_string(first) + " to " + std::to_string(pdfPages_)) +
             " of " + options_.OutputFile;
    }
    if (options_.Format == TOutputFormat::ofPdf) {
      // A document of its own for this page; like every file, it takes its name only whole.
      try {
        CreatePdf(saveIo_, name);
        AddCapturePages(saveIo_, options_.Quality, options_.PaperIndex);
        ClosePdf(saveIo_, name);
      } catch (...) {
        DropPdf(saveIo_);
        throw;
      }
      return name;
    }
    SaveCapture(saveIo_, options_.Format, name, options_.Quality);
    return name;
  }

  // Writes out the one PDF of the run; false when it could not be written (reported).
  bool FinishPdf() {
    if (pdfPages_ > 0 && !interrupted_) {
      try {
        ClosePdf(saveIo_, options_.OutputFile);
        return true;
      } catch (const std::exception& e) {
        progress_.RunFailed(e.what());
        return false;
      }
    }
    // Whatever the name held stays: an interrupted run or one without a page writes nothing.
    DropPdf(saveIo_);
    progress_.RunFailed(interrupted_ ? "interrupted, so " + options_.OutputFile + " was not written"
                                     : "no page could be captured, so " + options_.OutputFile +
                                           " was not written");
    return false;
  }

  const TGrabOptions& options_;
  TGrabProgress& progress_;
  const std::atomic<bool>& interrupted_;
  TGrabReport* report_;
  bool reportBroken_ = false;
  // Per address: the file of an earlier run that stands for it, or "" to load it.
  std::vector<std::string> existing_;
  // What the run learnt about the page in progress; it goes with the page to its save.
  TPageReport page_;
  int currentIndex_ = 0;
  TWebKitBrowser browser_{TWebKitBrowser::TSession::ssThrowAway};
  TNavigationWatch watch_{browser_.View()};
  Gtk::Window window_;
  TImageBoxView view_;
  // What the helper thread saves from; only it touches this while a save runs.
  TImageBoxIO saveIo_;
  std::optional<TSaveJob> pending_;
  TCaptureOptions captureOptions_;
  // The page in progress is in the viewer, whole.
  bool captured_ = false;
  // For each page begun, the browser's document count as its load began.
  std::vector<uint64_t> navigatedAt_;
  std::vector<int> navigatedPage_;  // and its place in the list (1-based)
  std::string title_;
  // One PDF for the whole run, open from the start to FinishPdf.
  bool onePdf_ = false;
  int pdfPages_ = 0;
};

}  // namespace

int RunGrab(const TGrabOptions& options, TGrabProgress& progress,
            const std::atomic<bool>& interrupted, TGrabReport* report,
            const std::vector<std::string>& existing) {
  // Before the run's view exists: the engine reads it as it starts the view's web process.
  try {
    SendHeadersWithEveryRequest(options.Preparation.Headers);
  } catch (const EPreparationFailed& e) {
    progress.RunFailed(e.what());
    return 1;
  }
  TGrabRun run(options, progress, interrupted, report, existing);
  return run.Run();
}

void ReleaseAllClaimedNames() {
  // The lock is kept: the process ends right after, and no name is taken meanwhile.
  ClaimsMutex().lock();
  for (const std::string& name : Claims()) ReleaseClaimedFileName(name);
  Claims().clear();
}
