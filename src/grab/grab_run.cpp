#include "grab/grab_run.h"

#include <gtkmm/window.h>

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
#include "grab/standard_output.h"
#include "viewer/imageboxproc.h"
#include "viewer/imageboxview.h"
#include "workflow/capturepage.h"
#include "workflow/filenames.h"
#include "workflow/formatlimits.h"
#include "workflow/savecapture.h"

namespace fs = std::filesystem;

namespace {

// A failure of one address; the message is the reason told to the user.
class EPageFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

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
           const std::atomic<bool>& interrupted)
      : options_(options), progress_(progress), interrupted_(interrupted) {
    window_.set_decorated(false);
    window_.set_default_size(options.ViewportWidth, options.ViewportHeight);
    window_.set_title("vistrel-grab");
    window_.set_child(browser_.Widget());
    window_.present();
    browser_.OnDownloadBegin = [this](IWebBrowser2*) { ++loadsStarted_; };
    browser_.OnDocumentComplete = [this](IWebBrowser2*, const TDomPtr&, const std::string&) {
      // A completion still queued from the page before (stopped at its time-out) comes before
      // the new load has started and is not this page's.
      if (loadsStarted_ > loadsAtNavigate_) documentComplete_ = true;
    };
    browser_.OnNotice = [this](IWebBrowser2*, const std::string& text) {
      progress_.Notice(PageOfDocument(browser_.NoticeGeneration()), text);
    };
    // The capture works on the image; there is nobody to undo a crop for.
    view_.ImageProc()->AutoUndo = false;
    // Kept like the viewer's, so that a capture passes from one to the other without a copy.
    saveIo_.Bitmap()->SetLocation(view_.ImBitmap()->Location());
    captureOptions_.FixedElementsOnce = options.FixedElementsOnce;
    captureOptions_.LoadLazyContent = options.LoadLazyContent;
    captureOptions_.OnePaintWhereFaster = options.OnePaintWhereFaster;
    captureOptions_.OnProgress = [this](int done, int total) {
      if (interrupted_) throw EInterrupted();
      progress_.Tiles(done, total);
    };
    captureOptions_.OnNotice = [this](const std::string& text) { progress_.Notice(text); };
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
    if (onePdf_) {
      try {
        CreatePdf(saveIo_, options_.OutputFile);
      } catch (const std::exception& e) {
        progress_.RunFailed(e.what());
        return 1;
      }
    }
    const int total = static_cast<int>(options_.Addresses.size());
    for (int i = 0; i < total && !interrupted_; ++i) {
      progress_.Begin(i + 1, options_.Addresses[i]);
      try {
        captured_ = false;
        navigatedAt_.push_back(browser_.Generation());
        CapturePage(options_.Addresses[i]);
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
      }
      browser_.Stop();
    }
    FinishPendingSave();
    bool pdfFailed = false;
    if (onePdf_) pdfFailed = !FinishPdf();
    return progress_.FailedCount() > 0 || interrupted_ || pdfFailed ? 1 : 0;
  }

 private:
  // A page being written on a helper thread while the browser loads the next one: encoding a
  // long capture (PNG above all) takes as long as loading a page, and the two need different
  // resources (the encoder a processor, the engine mostly its own processes).
  struct TSaveJob {
    int index = 0;
    std::string address;
    int tiles = 0;
    std::future<std::string> result;
    // The name taken for the page in the folder, given up again when the save fails.
    std::string claimed;
  };

  // The page (1-based) whose address brought the document of `generation`: the last one whose
  // load began before that document came. The blank view before the first page is the
  // first page's.
  int PageOfDocument(uint64_t generation) const {
    for (size_t i = navigatedAt_.size(); i-- > 0;)
      if (generation > navigatedAt_[i]) return static_cast<int>(i) + 1;
    return 1;
  }

  // Loads the address and captures it into the viewer, cropped to the selection.
  void CapturePage(const std::string& given) {
    const std::string address = LocalFileAddress(given);
    TWebKitBrowser::NormalizeAddress(address);  // an address it cannot take fails here
    loadsAtNavigate_ = loadsStarted_;
    documentComplete_ = false;
    const uint64_t documentsBefore = browser_.Generation();
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(options_.TimeoutSeconds);
    browser_.Navigate(address);
    progress_.Loading();
    if (!PumpUntil([this] { return documentComplete_; }, interrupted_, deadline)) {
      if (interrupted_) return;
      browser_.Stop();
      if (browser_.Generation() == documentsBefore)
        throw EPageFailed("no page arrived within " + Seconds(options_.TimeoutSeconds));
      progress_.Notice("still loading after " + Seconds(options_.TimeoutSeconds) +
                       "; captured what had arrived");
    }
    if (!browser_.LoadError().empty())
      throw EPageFailed("cannot load the page: " + browser_.LoadError());
    const int status = browser_.HttpStatus();
    if (status >= 400)
      throw EPageFailed("the server answered with HTTP status " + std::to_string(status));

    PreparePage(browser_, options_.Preparation,
                {std::chrono::steady_clock::now() + std::chrono::seconds(options_.TimeoutSeconds),
                 [this] { return interrupted_.load(); },
                 [this](const std::string& text) { progress_.Notice(text); }});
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
    progress_.Capturing(size.X, size.Y);
    CapturePageToView(browser_, view_, captureOptions_, selection);
    captured_ = true;
    if (selection) view_.ImageProc()->CropToSelection();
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
    std::string name = options_.OutputFile;
    std::string claimed;
    if (!onePdf_ && name.empty() && !options_.ToStandardOutput) {
      name = ClaimedName();
      claimed = name;
    }
    std::future<std::string> result;
    try {
      result = std::async(std::launch::async, [this, name] { return SaveImage(name); });
    } catch (...) {
      Settle(claimed, false);  // no thread to write it: the name is not kept empty
      throw;
    }
    pending_ = TSaveJob{index, address, progress_.TilesDone(), std::move(result), claimed};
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
    try {
      const std::string saved = job.result.get();
      Settle(job.claimed, true);
      progress_.Saved(job.index, saved, job.tiles);
    } catch (const std::exception& e) {
      Settle(job.claimed, false);
      progress_.Failed(job.index, job.address, e.what());
    }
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
  TWebKitBrowser browser_{TWebKitBrowser::TSession::ssThrowAway};
  Gtk::Window window_;
  TImageBoxView view_;
  // What the helper thread saves from; only it touches this while a save runs.
  TImageBoxIO saveIo_;
  std::optional<TSaveJob> pending_;
  TCaptureOptions captureOptions_;
  int loadsStarted_ = 0;
  int loadsAtNavigate_ = 0;
  bool documentComplete_ = false;
  // The page in progress is in the viewer, whole.
  bool captured_ = false;
  // For each page begun, the browser's document count as its load began.
  std::vector<uint64_t> navigatedAt_;
  std::string title_;
  // One PDF for the whole run, open from the start to FinishPdf.
  bool onePdf_ = false;
  int pdfPages_ = 0;
};

}  // namespace

int RunGrab(const TGrabOptions& options, TGrabProgress& progress,
            const std::atomic<bool>& interrupted) {
  TGrabRun run(options, progress, interrupted);
  return run.Run();
}

void ReleaseAllClaimedNames() {
  // The lock is kept: the process ends right after, and no name is taken meanwhile.
  ClaimsMutex().lock();
  for (const std::string& name : Claims()) ReleaseClaimedFileName(name);
  Claims().clear();
}
