#include "grab/grab_run.h"

#include <gtkmm/window.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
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
#include "grab/step_trace.h"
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

// One view with a web process of its own, in which the pages of the list load one at a time.
// With several, the next pages load while one is captured.
struct TGrabSlot {
  explicit TGrabSlot(std::unique_ptr<TWebKitBrowser> browser)
      : browser(std::move(browser)), watch(this->browser->View()) {}
  std::unique_ptr<TWebKitBrowser> browser;
  TNavigationWatch watch;
  Gtk::Window window;
  int index = -1;  // the page here (from 0), or -1
  // Its load was started before its turn came; the first attempt takes it up.
  bool started = false;
  std::chrono::steady_clock::time_point loadStart;
  // What the run learnt about the page here; it goes with the page to its save.
  TPageReport page;
  // Notices of a page whose turn has not come: told when it comes.
  std::vector<std::string> early;
  // For each page begun here, the browser's document count as its load began.
  std::vector<uint64_t> navigatedAt;
  std::vector<int> navigatedPage;  // and its place in the list (1-based)
};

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
    // No more views than pages: each starts a web process of its own.
    const int slots =
        std::max(1, std::min<int>(options.Jobs, static_cast<int>(options.Addresses.size())));
    for (int i = 0; i < slots; ++i) {
      auto browser = i == 0
                         ? std::make_unique<TWebKitBrowser>(TWebKitBrowser::TSession::ssThrowAway)
                         : std::make_unique<TWebKitBrowser>(
                               TWebKitBrowser::TSameSessionAs{*slots_[0]->browser});
      slots_.push_back(std::make_unique<TGrabSlot>(std::move(browser)));
      SetUp(*slots_.back());
    }
    // The capture works on the image; there is nobody to undo a crop for.
    view_.ImageProc()->AutoUndo = false;
    ios_.push_back(NewSaveIo());
    captureOptions_.FixedElementsOnce = options.FixedElementsOnce;
    captureOptions_.LoadLazyContent = options.LoadLazyContent;
    captureOptions_.OnePaintWhereFaster = options.OnePaintWhereFaster;
    captureOptions_.SettleAnimations = options.SettleAnimations;
    captureOptions_.OnProgress = [this](int done, int total) {
      if (interrupted_) throw EInterrupted();
      progress_.Tiles(done, total);
    };
    captureOptions_.OnNotice = [this](const std::string& text) { Notice(text); };
    if (slots > 1) progress_.ShowPagesInFlight();
    TraceStep("views made");
  }

  ~TGrabRun() {
    for (auto& slot : slots_) {
      slot->browser->OnDownloadBegin = nullptr;
      slot->browser->OnDocumentComplete = nullptr;
      slot->browser->OnNotice = nullptr;
      slot->window.unset_child();
      slot->window.destroy();
    }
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
        CreatePdf(*ios_.front(), options_.OutputFile);
      } catch (const std::exception& e) {
        progress_.RunFailed(e.what());
        return 1;
      }
    }
    for (int i = 0; i < total && !interrupted_; ++i) {
      if (!existing_[i].empty()) {
        // Its line comes after the lines of the pages before, still being saved.
        FinishAllSaves();
        Skip(i);
        continue;
      }
      StartLoads();
      TGrabSlot& slot = SlotOf(i);
      current_ = &slot;
      progress_.Begin(i + 1, options_.Addresses[i]);
      for (const std::string& text : slot.early) progress_.Notice(text);
      slot.early.clear();
      currentIndex_ = i + 1;
      try {
        captured_ = false;
        CaptureWithRetries(slot);
        // A page captured whole as the signal came is still saved; one not captured is not.
        if (interrupted_ && !captured_) break;
        StartSave(slot);
      } catch (const std::exception& e) {
        if (interrupted_) break;
        FinishAllSaves();
        progress_.Failed(e.what());
        slot.page.Error = e.what();
        Report(slot.page);
      }
      slot.index = -1;
      current_ = nullptr;
      // Done with the page: whatever it would start now is not the next address's.
      if (!interrupted_) slot.watch.Close();
      // With pages in flight, what is written is told as soon as the pages before it are.
      if (options_.Jobs > 1) FinishReadySaves();
    }
    FinishAllSaves();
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
    int tiles = 0;
    TPageReport page;
    std::future<TSaved> result;
    // The name taken for the page in the folder, given up again when the save fails.
    std::string claimed;
    // What the helper thread saves from; only it touches this while the save runs.
    std::unique_ptr<TImageBoxIO> io;
  };

  void SetUp(TGrabSlot& slot) {
    slot.window.set_decorated(false);
    slot.window.set_default_size(options_.ViewportWidth, options_.ViewportHeight);
    slot.window.set_title("vistrel-grab");
    slot.window.set_child(slot.browser->Widget());
    slot.window.present();
    TWebKitBrowser& browser = *slot.browser;
    // A page that stops answering while it is captured is given no longer than one that does
    // not load: the page's time, not the engine's usual patience on top of it.
    browser.SetAnswerTimeout(std::min<std::chrono::milliseconds>(
        browser.AnswerTimeout(), std::chrono::seconds(options_.TimeoutSeconds)));
    browser.OnNotice = [this, &slot](IWebBrowser2*, const std::string& text) {
      Notice(PageOfDocument(slot, slot.browser->NoticeGeneration()), text);
    };
    ApplyPageSettings(browser, options_.Preparation);
  }

  std::unique_ptr<TImageBoxIO> NewSaveIo() {
    auto io = std::make_unique<TImageBoxIO>();
    // Kept like the viewer's, so that a capture passes from one to the other without a copy.
    io->Bitmap()->SetLocation(view_.ImBitmap()->Location());
    return io;
  }

  // Starts the loads of the next pages of the list in the views that have none, in list order.
  void StartLoads() {
    const int total = static_cast<int>(options_.Addresses.size());
    for (auto& slot : slots_) {
      if (slot->index >= 0) continue;
      while (nextLoad_ < total && !existing_[nextLoad_].empty()) ++nextLoad_;
      if (nextLoad_ >= total) return;
      const int i = nextLoad_++;
      slot->index = i;
      slot->page = TPageReport{};
      slot->page.Address = options_.Addresses[i];
      slot->early.clear();
      slot->navigatedAt.push_back(slot->browser->Generation());
      slot->navigatedPage.push_back(i + 1);
      // An address the browser cannot take fails when its turn comes, in its place.
      try {
        Navigate(*slot);
        TraceStep("load asked");
        slot->started = true;
        progress_.InFlight(i + 1, "loading...");
      } catch (const std::exception&) {
        slot->started = false;
      }
    }
  }

  // The page's turn has come: it is in a view, loading or loaded.
  TGrabSlot& SlotOf(int index) {
    for (auto& slot : slots_)
      if (slot->index == index) return *slot;
    throw std::logic_error("page not started");
  }

  void Navigate(TGrabSlot& slot) {
    const std::string address = TWebKitBrowser::NormalizeAddress(
        LocalFileAddress(options_.Addresses[static_cast<size_t>(slot.index)]));
    slot.loadStart = std::chrono::steady_clock::now();
    TWebKitBrowser& browser = *slot.browser;
    slot.watch.Navigate(address, [&browser](const std::string& uri) { browser.Navigate(uri); });
  }

  // The page (1-based) whose address brought the document of `generation` to the slot's
  // view: the last one whose load began before that document came. The blank view before the
  // first page is the first page's.
  static int PageOfDocument(const TGrabSlot& slot, uint64_t generation) {
    for (size_t i = slot.navigatedAt.size(); i-- > 0;)
      if (generation > slot.navigatedAt[i]) return slot.navigatedPage[i];
    return slot.navigatedPage.empty() ? 1 : slot.navigatedPage[0];
  }

  // A notice belongs to the page in progress, in its report too.
  void Notice(const std::string& text) {
    if (current_) current_->page.Notices.push_back(text);
    progress_.Notice(text);
  }
  // One of page `index` (1-based): one being saved, the page in progress, or one loading
  // whose turn has not come.
  void Notice(int index, const std::string& text) {
    for (TSaveJob& job : pending_)
      if (job.index == index) {
        job.page.Notices.push_back(text);
        progress_.Notice(index, text);
        return;
      }
    for (auto& slot : slots_)
      if (slot->index + 1 == index) {
        slot->page.Notices.push_back(text);
        if (index > currentIndex_) {
          slot->early.push_back(text);
          return;
        }
      }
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
  void CaptureWithRetries(TGrabSlot& slot) {
    for (int attempt = 1;; ++attempt) {
      slot.page.Attempts = attempt;
      try {
        CapturePage(slot);
        return;
      } catch (const EPageFailed& e) {
        if (!e.Retry() || attempt > options_.Retries || interrupted_) throw;
        progress_.Notice(std::string(e.what()) + "; trying again (" + std::to_string(attempt) +
                         " of " + std::to_string(options_.Retries) + ")");
        slot.watch.Close();
        PumpUntil([] { return false; }, interrupted_,
                  std::chrono::steady_clock::now() + std::chrono::seconds(attempt));
      }
    }
  }

  // Loads the page of the slot (or takes up its load begun earlier) and captures it into the
  // viewer, cropped to the selection.
  void CapturePage(TGrabSlot& slot) {
    if (!slot.started) Navigate(slot);
    slot.started = false;
    TNavigationWatch& watch = slot.watch;
    const auto deadline = slot.loadStart + std::chrono::seconds(options_.TimeoutSeconds);
    progress_.Loading();
    const bool loaded = AwaitPage(slot, deadline);
    TraceStep("page loaded");
    // A page that loaded while another was captured took until it completed, not until its
    // turn.
    slot.page.LoadSeconds =
        watch.Settled() && watch.CompletedAt() >= slot.loadStart
            ? std::chrono::duration<double>(watch.CompletedAt() - slot.loadStart).count()
            : SecondsSince(slot.loadStart);
    if (!loaded) return;

    // A page that moves on while it is read (a refresh, a reload at once) is read again where
    // it went, a few times at most: one that never stays has no page to give.
    constexpr int kReads = 4;
    for (int read = 1;; ++read) {
      const int documents = watch.Documents(), loads = watch.Loads();
      const auto moved = [&] {
        return watch.Documents() != documents || watch.Loads() != loads || watch.Failed();
      };
      try {
        CaptureDocument(slot);
        if (interrupted_ || !moved()) break;
      } catch (const EBrowserError&) {
        if (interrupted_) return;
        if (!watch.Answers(std::chrono::seconds(1))) Abandon(slot);
        if (!moved()) throw;
      }
      if (read == kReads)
        throw EPageFailed("the page went on loading new pages and never stayed to be captured");
      if (!AwaitPage(slot, std::chrono::steady_clock::now() +
                               std::chrono::seconds(options_.TimeoutSeconds)))
        return;
    }
    // Where the page went by itself, if it did, is what the file holds.
    const std::string landed = watch.Address();
    if (WithoutFragment(landed) != WithoutFragment(watch.Asked()))
      Notice("the page went on to " + landed + "; captured there");
  }

  // Runs the loop until the navigation's page has loaded or its time is up; raises EPageFailed
  // when there is no page to capture, answers false when the run was interrupted.
  bool AwaitPage(TGrabSlot& slot, std::chrono::steady_clock::time_point deadline) {
    TNavigationWatch& watch = slot.watch;
    TWebKitBrowser& browser = *slot.browser;
    const bool settled = PumpUntil(
        [&watch] {
          watch.Probe();
          return watch.Settled() || watch.Failed();
        },
        interrupted_, deadline);
    if (interrupted_) return false;
    if (watch.Failed()) {
      const std::string& why = browser.LoadError().empty() ? watch.Error() : browser.LoadError();
      // What the engine would not even try (a blocked port) fails the same way again.
      throw EPageFailed("cannot load the page: " + why, !browser.LoadError().empty());
    }
    if (!settled) {
      // A page stuck in a script answers nothing, now or later: it is not waited on further.
      if (watch.Documents() > 0 && watch.Stuck(std::chrono::seconds(1))) Abandon(slot);
      browser.Stop();
      if (watch.Documents() == 0)
        throw EPageFailed("no page arrived within " + Seconds(options_.TimeoutSeconds), true);
      Notice("still loading after " + Seconds(options_.TimeoutSeconds) +
             "; captured what had arrived");
    }
    slot.page.FinalAddress = browser.LocationURL();
    const int status = browser.HttpStatus();
    slot.page.HttpStatus = status;
    if (!browser.LoadError().empty())
      throw EPageFailed("cannot load the page: " + browser.LoadError(), true);
    if (status >= 400)
      throw EPageFailed("the server answered with HTTP status " + std::to_string(status),
                        RetryStatus(status));
    return true;
  }

  // Ends the web process of a page that has stopped answering, so that the next page gets one
  // that works (and none is left spinning after the run), and fails the page.
  [[noreturn]] static void Abandon(TGrabSlot& slot) {
    slot.watch.EndWebProcess();
    throw EPageFailed("the page stopped answering (a script that never ends); abandoned");
  }

  static std::string WithoutFragment(const std::string& address) {
    return address.substr(0, address.find('#'));
  }

  // Prepares the page shown as the options say and captures it into the viewer, cropped to
  // the selection.
  void CaptureDocument(TGrabSlot& slot) {
    TWebKitBrowser& browser = *slot.browser;
    // The window system decides the scale the engine paints at; a display that would not give
    // the one asked for would give an image of another size than promised.
    const int scale = options_.Preparation.ScaleFactor;
    if (scale > 1 && browser.PixelsPerCssPixel() != scale)
      throw EPageFailed("the display draws at a scale of " +
                        std::to_string(browser.PixelsPerCssPixel()) + ", not " +
                        std::to_string(scale));

    PreparePage(browser, options_.Preparation,
                {std::chrono::steady_clock::now() + std::chrono::seconds(options_.TimeoutSeconds),
                 [this] { return interrupted_.load(); },
                 [this](const std::string& text) { Notice(text); }});
    if (interrupted_) return;

    // Told before the capture, not after it: a page too large for the format costs nothing.
    const TPoint size = PageCaptureSize(browser);
    std::optional<TSelectionRect> selection = options_.Selection;
    if (const auto box = ElementBox(browser, options_.Preparation, size.X, size.Y))
      selection = TSelectionRect{box->Left, box->Top, box->Right, box->Bottom};
    const TPoint saved = SelectedSize(size, selection);
    if (saved.X <= 0 || saved.Y <= 0)
      throw EPageFailed("the selection lies outside the page, which is " + SizeText(size));
    const std::string tooLarge = FormatLimitProblem(options_.Format, saved.X, saved.Y);
    if (!tooLarge.empty()) throw EPageFailed(tooLarge);

    slot.page.Title = browser.LocationName();
    AwaitMemory(size);
    progress_.Capturing(size.X, size.Y);
    TraceStep("capture begins");
    const auto captureStart = std::chrono::steady_clock::now();
    CapturePageToView(browser, view_, captureOptions_, selection);
    captured_ = true;
    TraceStep("captured");
    if (selection) view_.ImageProc()->CropToSelection();
    slot.page.CaptureSeconds = SecondsSince(captureStart);
    // What the page asked for while the capture waited for the engine (a download it started
    // as it finished loading, say) was held until the capture was done: it is told now, under
    // this page, rather than under the next or, after the last, not at all.
    for (int i = 0; i < 100; ++i)
      if (!g_main_context_iteration(nullptr, FALSE)) break;
  }

  // Pages still being written hold their images: a large capture waits for them to be done
  // with rather than fail for want of memory when several large pages come together.
  void AwaitMemory(TPoint size) {
    const int64_t pixels = static_cast<int64_t>(size.X) * size.Y;
    // The image, and as much again for a capture painted in one pass.
    const int64_t needed = pixels * 3 * (options_.OnePaintWhereFaster ? 2 : 1);
    while (!pending_.empty() && TImBitmap::AvailableMemoryReader() < needed) FinishOldestSave();
  }

  // Hands the capture in the viewer to a saver, named now, written on a helper thread.
  void StartSave(TGrabSlot& slot) {
    // The one PDF takes its pages one after another, in order; files may be written side by
    // side, as many at once as there are pages in flight.
    const size_t writers = onePdf_ ? 1 : static_cast<size_t>(options_.Jobs);
    while (pending_.size() >= writers) FinishOldestSave();
    std::unique_ptr<TImageBoxIO> io;
    if (!ios_.empty()) {
      io = std::move(ios_.back());
      ios_.pop_back();
    } else {
      io = NewSaveIo();
    }
    if (!io->Bitmap()->ExchangeWith(*view_.ImBitmap())) io->Bitmap()->CopyFrom(view_.ImBitmap());
    view_.ClearImage();
    TPageReport& page = slot.page;
    page.Width = io->Bitmap()->Width();
    page.Height = io->Bitmap()->Height();
    std::string name = options_.OutputFile;
    std::string claimed;
    std::future<TSaved> result;
    try {
      if (!onePdf_ && name.empty() && !options_.ToStandardOutput) {
        name = ClaimedName(page.Title);
        claimed = name;
      }
      TImageBoxIO* writer = io.get();
      result = std::async(std::launch::async, [this, writer, name] {
        const auto start = std::chrono::steady_clock::now();
        TSaved saved;
        saved.told = SaveImage(*writer, name);
        saved.seconds = SecondsSince(start);
        return saved;
      });
    } catch (...) {
      Settle(claimed, false);  // no thread to write it: the name is not kept empty
      ios_.push_back(std::move(io));
      throw;
    }
    page.File = onePdf_ ? options_.OutputFile : options_.ToStandardOutput ? "-" : name;
    progress_.InFlight(slot.index + 1, "saving...");
    pending_.push_back(TSaveJob{slot.index + 1, progress_.TilesDone(), std::move(page),
                                std::move(result), claimed, std::move(io)});
  }

  // The automatic name of a page of that title, taken in the folder before anything is written:
  // another run saving into the same folder at the same moment gets another name. The save
  // replaces the empty file that holds the name.
  std::string ClaimedName(const std::string& title) {
    std::string name = AutomaticUnicodeName(FolderWithSeparator(options_.OutputFolder),
                                            TimeStampNow(), title, options_.Format);
    std::lock_guard<std::mutex> lock(ClaimsMutex());
    if (const int error = ClaimFreeFileName(name); error != 0)
      throw EPageFailed("Cannot create file " + name + ": " + std::strerror(error));
    Claims().insert(name);
    return name;
  }

  // Waits for every save under way, oldest first.
  void FinishAllSaves() {
    while (!pending_.empty()) FinishOldestSave();
  }

  // Tells of the saves that are over, as long as none before them is still under way.
  void FinishReadySaves() {
    while (!pending_.empty() &&
           pending_.front().result.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
      FinishOldestSave();
  }

  void FinishOldestSave() {
    TSaveJob job = std::move(pending_.front());
    pending_.pop_front();
    TPageReport& page = job.page;
    try {
      const TSaved saved = job.result.get();
      TraceStep("saved");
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
      progress_.Failed(job.index, page.Address, e.what());
      page.Error = e.what();
      page.File.clear();
    }
    // The image written is not kept for the next page: an idle saver holds no memory.
    if (!onePdf_) {
      job.io->Bitmap()->SetWidth(1);
      job.io->Bitmap()->SetHeight(1);
    }
    ios_.push_back(std::move(job.io));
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

  // Writes the image of `io` (on a helper thread); answers what to tell the user was saved.
  std::string SaveImage(TImageBoxIO& io, const std::string& name) {
    if (options_.ToStandardOutput) {
      SaveCaptureToStandardOutput(io, options_.Format, options_.Quality);
      return "standard output";
    }
    if (onePdf_) {
      const int first = pdfPages_ + 1;
      AddCapturePages(io, options_.Quality, options_.PaperIndex);
      pdfPages_ = io.PdfPageCount();
      return (pdfPages_ == first
                  ? "page " + std::to_string(first)
                  : "pages " + std::to_string(first) + " to " + std::to_string(pdfPages_)) +
             " of " + options_.OutputFile;
    }
    if (options_.Format == TOutputFormat::ofPdf) {
      // A document of its own for this page; like every file, it takes its name only whole.
      try {
        CreatePdf(io, name);
        AddCapturePages(io, options_.Quality, options_.PaperIndex);
        ClosePdf(io, name);
      } catch (...) {
        DropPdf(io);
        throw;
      }
      return name;
    }
    SaveCapture(io, options_.Format, name, options_.Quality);
    return name;
  }

  // Writes out the one PDF of the run; false when it could not be written (reported). The
  // saver that holds it is the only one, back among the idle ones once every save is over.
  bool FinishPdf() {
    TImageBoxIO& pdf = *ios_.front();
    if (pdfPages_ > 0 && !interrupted_) {
      try {
        ClosePdf(pdf, options_.OutputFile);
        return true;
      } catch (const std::exception& e) {
        progress_.RunFailed(e.what());
        return false;
      }
    }
    // Whatever the name held stays: an interrupted run or one without a page writes nothing.
    DropPdf(pdf);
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
  std::vector<std::unique_ptr<TGrabSlot>> slots_;
  // The next page of the list to start loading.
  int nextLoad_ = 0;
  // The page in progress, whose turn it is, and its place in the list (1-based).
  TGrabSlot* current_ = nullptr;
  int currentIndex_ = 0;
  TImageBoxView view_;
  // Savers not in use, and the saves under way, oldest first.
  std::vector<std::unique_ptr<TImageBoxIO>> ios_;
  std::deque<TSaveJob> pending_;
  TCaptureOptions captureOptions_;
  // The page in progress is in the viewer, whole.
  bool captured_ = false;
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
