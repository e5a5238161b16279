// Grabbing a list of pages into the open PDF document. The batch reads the list, and for
// each address presses "Go", waits until the page has been captured and presses "Save". It
// stays inside the button's click handler and runs the main loop itself while it waits, so
// the capture, the time-out, "Grab now!", the stop buttons and every other handler of the
// window run inside its wait.

#include <webkit/webkit.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "app/unit1.h"
#include "workflow/batchreport.h"
#include "workflow/listfile.h"

namespace {

using TClock = std::chrono::steady_clock;

// Handles what is pending, as the window does between two clicks. A source that is ready
// every time it is asked must not keep the batch here for ever.
void ProcessPendingMessages() {
  for (int i = 0; i < 10000 && g_main_context_pending(nullptr); ++i)
    g_main_context_iteration(nullptr, FALSE);
}

// Wakes the main loop every 5 ms while the batch waits, so that its checks run even when
// nothing else happens.
class TWakeUp {
 public:
  TWakeUp()
      : source_(g_timeout_add(
            5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr)) {}
  ~TWakeUp() { g_source_remove(source_); }
  TWakeUp(const TWakeUp&) = delete;
  TWakeUp& operator=(const TWakeUp&) = delete;

 private:
  guint source_;
};

std::string ErrorText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}

std::string Seconds(std::chrono::milliseconds bound) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(bound.count()) / 1000.0);
  return text;
}

// What became of the page the batch waits for.
struct TPageWatch {
  // The navigation has begun: events before it belong to the page before (the engine may
  // still be delivering them).
  bool begun = false;
  // The address asked for.
  std::string address;
  bool timedOut = false;        // captured before it finished: the time-out or the bound fired
  bool finished = false;        // document complete came and left nothing captured
  bool noPage = false;          // the load ended before the address's page came
  std::string captureError;     // why the last capture of the page failed
  std::string loadError;        // why the engine could not load the address
  bool loadErrorShown = false;  // the engine shows a page that says why
};

// The engine's load failures carry the reason the log wants. The browser host answers them
// itself (it shows a page that says why, and stops the signal there), so the batch listens
// ahead of every handler.
struct TLoadFailureHook {
  TLoadFailureHook(WebKitWebView* view, TPageWatch*& page) : view_(view), page_(page) {
    signal_ = g_signal_lookup("load-failed", WEBKIT_TYPE_WEB_VIEW);
    hook_ = g_signal_add_emission_hook(signal_, 0, &TLoadFailureHook::OnLoadFailed, this, nullptr);
  }
  ~TLoadFailureHook() { g_signal_remove_emission_hook(signal_, hook_); }
  TLoadFailureHook(const TLoadFailureHook&) = delete;
  TLoadFailureHook& operator=(const TLoadFailureHook&) = delete;

 private:
  static gboolean OnLoadFailed(GSignalInvocationHint*, guint count, const GValue* values,
                               gpointer data) {
    auto* self = static_cast<TLoadFailureHook*>(data);
    if (count < 4 || g_value_get_object(&values[0]) != G_OBJECT(self->view_)) return TRUE;
    TPageWatch* page = self->page_;
    const auto* error = static_cast<const GError*>(g_value_get_boxed(&values[3]));
    if (page == nullptr || error == nullptr || !page->loadError.empty()) return TRUE;
    const bool beforePage = g_value_get_enum(&values[1]) != WEBKIT_LOAD_COMMITTED;
    // A load stopped once its page had come is that page as the user chose to take it; one
    // stopped before left the page before in view, which is no page of this address.
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
      if (beforePage) {
        page->loadError = "stopped before its page came";
        page->noPage = true;
      }
      return TRUE;
    }
    // An address that the engine hands over as a download shows nothing new: what the view
    // still shows is the page before.
    const bool download = g_error_matches(
        error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
    page->loadError = download ? "the address is a file to download, not a page" : error->message;
    page->loadErrorShown = !download;
    return TRUE;
  }

  WebKitWebView* view_;
  TPageWatch*& page_;
  guint signal_ = 0;
  gulong hook_ = 0;
};

}  // namespace

void TForm1::XPBitBtn6Click() {
  if (!rbPDF.get_active()) {
    Dialogs().ShowMessage(kApplicationTitle,
                          "You can grab webpages from a list only to PDF files!");
    return;
  }
  if (batchRunning_) return;

  Label18.set_visible(true);
  XPBitBtn6.set_label("Stop!");
  XPBitBtn6Action = &TForm1::StopClick;
  FStopRequested = false;
  batchRunning_ = true;

  // While the batch runs, a failed capture goes to the log and the summary instead of a box
  // that waits for someone to press OK; and the batch learns which page the time-out took.
  TPageWatch* page = nullptr;
  auto savedDownloadBegin = WebBrowser1.OnDownloadBegin;
  auto savedDocumentComplete = WebBrowser1.OnDocumentComplete;
  auto savedTimeout = Timer2.OnTimer;
  const auto captureFailed = [this, &page](std::exception_ptr error) {
    const std::string reason = ErrorText(error);
    Log("Could not capture the page: " + reason);
    if (page) page->captureError = reason;
  };
  WebBrowser1.OnDownloadBegin = [this, &page, savedDownloadBegin](IWebBrowser2* browser) {
    if (page && !page->begun) {
      page->begun = true;
      FPageGrabbed = false;  // a capture of the page before, finished late, is not this page
    }
    if (savedDownloadBegin) savedDownloadBegin(browser);
  };
  WebBrowser1.OnDocumentComplete = [this, &page, captureFailed](IWebBrowser2*, const TDomPtr& frame,
                                                                const std::string& url) {
    if (page && page->begun && page->noPage) {
      // What the view shows is the page before: the completion ends the wait, not a capture.
      LoadEnded();
      page->finished = true;
      return;
    }
    try {
      WebBrowser1DocumentComplete(frame, url);
    } catch (...) {
      captureFailed(std::current_exception());
    }
    // A page that another replaced while it loaded or was captured has its successor complete
    // in its turn, and that is the page the wait is for.
    if (completionOvertaken_) return;
    if (!page || !page->begun || Capturing() || CaptureDeferred()) return;
    // The empty page a window starts with may still be completing when the first address
    // has been asked for; it is not that address's page.
    if (url == "about:blank" && page->address != url) return;
    if (FPageGrabbed)
      page->timedOut = false;  // the completed page replaced what a time-out took
    else
      page->finished = true;
  };
  Timer2.OnTimer = [this, &page, captureFailed] {
    if (page) page->timedOut = true;
    try {
      Timer2Timer();
    } catch (...) {
      captureFailed(std::current_exception());
    }
  };
  TLoadFailureHook loadFailures(WebBrowser1.View(), page);

  // However the batch ends, the button is the batch button again and the window's own
  // handlers are back.
  struct TRestore {
    TForm1& form;
    decltype(savedDownloadBegin) downloadBegin;
    decltype(savedDocumentComplete) documentComplete;
    decltype(savedTimeout) timeout;
    ~TRestore() {
      form.XPBitBtn6.set_label("Grab from list");
      form.XPBitBtn6Action = &TForm1::XPBitBtn6Click;
      form.Label18.set_visible(false);
      form.WebBrowser1.OnDownloadBegin = downloadBegin;
      form.WebBrowser1.OnDocumentComplete = documentComplete;
      form.Timer2.OnTimer = timeout;
      form.batchRunning_ = false;
    }
  } restore{*this, savedDownloadBegin, savedDocumentComplete, savedTimeout};

  const std::string listFile = Dialogs().ChooseFile(OpenDialog2);
  if (listFile.empty()) return;
  const std::vector<std::string> addresses = ReadAddressList(listFile);

  // "Grab from list" is enabled before any document is open: the batch opens one rather than
  // capture pages that have nowhere to go.
  if (!FPdfOpen) {
    Log("No PDF file is open: a new one is created for the list.");
    XPBitBtn2Click();
    if (!FPdfOpen) {
      Log("No PDF file was created, so the list was not grabbed.");
      return;
    }
  }

  TBatchReport report;
  TWakeUp wakeUp;
  bool windowClosed = false;
  try {
    for (const std::string& line : addresses) {
      ProcessPendingMessages();
      const std::string address = AddressToUtf8(line);
      Log("Grabbing webpage from list : " + address);
      Edit1.set_text(address);
      ProcessPendingMessages();
      FPageGrabbed = false;

      TPageWatch watch;
      watch.address = address;
      page = &watch;
      struct TForget {
        TPageWatch*& page;
        ~TForget() { page = nullptr; }
      } forget{page};
      const auto started = TClock::now();
      bool navigated = true;
      try {
        Button1Click();
      } catch (const EBrowserError& e) {
        // An address the browser refuses (an empty line, a script address) gives no page;
        // the rest of the list is still grabbed.
        Log("Could not open " + TBatchReport::Shown(address) + ": " + e.what());
        report.Failed(line, e.what());
        navigated = false;
      }

      bool captured = false;
      bool boundUsed = false;
      while (navigated) {
        if (gobj() == nullptr || !get_visible()) {
          // The window was closed (and its document written) while the batch waited.
          report.Stopped();
          windowClosed = true;
          break;
        }
        if ((watch.begun || boundUsed) && FPageGrabbed && !Capturing()) {
          captured = true;
          break;
        }
        if (watch.finished && !FPageGrabbed && !Capturing()) break;
        // Without a time-out nothing else would end the wait for a page that never completes;
        // nor with one, for an address whose load never begins (the same page with another
        // fragment is not loaded again).
        if (!boundUsed && (SpinEdit5.get_value_as_int() < 1 || !watch.begun) && !Capturing() &&
            TClock::now() - started >= BatchCompletionBound) {
          boundUsed = true;
          watch.timedOut = true;
          Log("The page has not completed after " + Seconds(BatchCompletionBound) +
              " seconds: it is captured as it stands.");
          try {
            Label5Click();
          } catch (...) {
            captureFailed(std::current_exception());
          }
          if (!FPageGrabbed) {
            // What the page has so far could not be captured: end its load, whose completion
            // tries once more and ends the wait either way.
            if (webkit_web_view_is_loading(WebBrowser1.View()))
              WebBrowser1.Stop();
            else
              break;
          }
        }
        // Sleeps at most 5 ms (the wake-up source), less when an event comes.
        g_main_context_iteration(nullptr, TRUE);
      }
      if (windowClosed) break;

      // The server's answer is an error page (not found, a server fault): what it shows is
      // no page of the address, however well it captures.
      const int status = captured ? WebBrowser1.HttpStatus() : 0;
      if (captured && status >= 400) {
        report.Failed(line, "the server answered with HTTP status " + std::to_string(status));
      } else if (captured) {
        if (!FPdfOpen && rbPDF.get_active()) {
          // The user closed the document while the page loaded; its pages are safe in it,
          // and this one goes into a new document rather than nowhere.
          Log("The PDF file was closed during the batch: a new one is created for the rest of "
              "the list.");
          XPBitBtn2Click();
          if (!FPdfOpen)
            throw std::runtime_error("The page of " + TBatchReport::Shown(address) +
                                     " was not saved: no PDF file is open.");
        }
        const bool intoPdf = FPdfOpen && rbPDF.get_active();
        XPBitBtn1Click();
        if (intoPdf) report.PageAdded(line, watch.timedOut);
        if (!watch.loadError.empty())
          report.Failed(line, watch.loadError + " (its page in the PDF file says so)");
      } else if (navigated) {
        std::string reason = watch.loadError;
        if (reason.empty()) reason = watch.captureError;
        if (reason.empty()) reason = "the page gave nothing to capture";
        report.Failed(line, reason);
      }
      if (FStopRequested) {
        report.Stopped();
        break;
      }
    }
  } catch (...) {
    report.EndedByError(ErrorText(std::current_exception()));
    for (const std::string& summary : report.Summary()) Log(summary);
    throw;
  }
  Label18.set_visible(false);
  // Whatever the last line did (a failure leaves the buttons as its load set them), the
  // document is open for more pages, another list, or "Close PDF".
  if (!windowClosed) ApplyButtonRule();
  for (const std::string& summary : report.Summary()) Log(summary);
  if (FPdfOpen) Log("The PDF file stays open for more pages; \"Close PDF\" writes it.");
}

void TForm1::StopClick() { FStopRequested = true; }
