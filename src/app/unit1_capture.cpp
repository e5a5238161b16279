// The capture road: the browser's download and document events, the two timers, grab now,
// and what a finished capture enables.

#include <algorithm>
#include <chrono>

#include "app/unit1.h"
#include "capture/uhtmlrender.h"
#include "workflow/buttonrule.h"
#include "workflow/capturepage.h"

namespace {

// 34000 as "34,000": the sizes of long pages are read at a glance.
std::string Grouped(int value) {
  const std::string digits = std::to_string(value < 0 ? -value : value);
  std::string text = value < 0 ? "-" : "";
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

// What the preview leaves for its vertical scroll bar when it fits a long page's width.
constexpr int kPreviewScrollBarRoom = 17;

std::string SizeText(TPoint size) { return Grouped(size.X) + " x " + Grouped(size.Y); }

}  // namespace

void TForm1::ShowStage(const std::string& text) { XPStatusBar1.set_text(" " + text); }

void TForm1::SetLabel5Link(bool link) {
  label5Link_ = link;
  if (link) {
    Label5.set_markup(
        "<span foreground=\"blue\" underline=\"single\">More data incoming... Click here to stop "
        "and grab.</span>");
    Label5.set_cursor("pointer");
  } else {
    Label5.set_text("Loading page ...");
    Label5.set_cursor("default");
  }
}

void TForm1::WebBrowser1DownloadBegin() {
  XPBitBtn1.set_sensitive(false);
  // During a batch the button is "Stop!", which must stay within reach while pages load.
  if (!batchRunning_) XPBitBtn6.set_sensitive(false);
  SetLabel5Link(false);
  Label5.set_visible(true);
  Timer1.Start();
}

void TForm1::Timer1Timer() {
  // Before it counts anything a capture waits for the page (a page loaded again at another
  // width, the late images until the first count) for as long as that takes: the bar shows
  // that something is going on. Once it counts (the images in, then the parts), the bar is the
  // count's.
  if (capturing_) {
    if (captureWaiting_) ProgressBar1.pulse();
    return;
  }
  progressPosition_ += 10;
  if (progressPosition_ > 100) progressPosition_ = 0;
  ProgressBar1.set_fraction(progressPosition_ / 100.0);
}

void TForm1::WebBrowser1DownloadComplete() {
  SetLabel5Link(true);
  Edit1.set_text(WebBrowser1.LocationURL());
  const int timeout = SpinEdit5.get_value_as_int();
  if (timeout < 1) {
    Timer2.Stop();
  } else {
    Timer2.SetInterval(static_cast<unsigned>(timeout) * 1000u);
    Timer2.Start();
  }
}

void TForm1::Timer2Timer() {
  Timer2.Stop();
  Label5Click();
}

void TForm1::Label5Click() { WebBrowser1DocumentComplete(nullptr, Edit1.get_text()); }

void TForm1::LoadEnded() {
  Timer2.Stop();
  XPBitBtn1.set_sensitive(true);
  XPBitBtn6.set_sensitive(true);
  Label5.set_visible(false);
  label5Link_ = false;
  Timer1.Stop();
  progressPosition_ = 0;
  ProgressBar1.set_fraction(0);
}

void TForm1::WebBrowser1DocumentComplete(const TDomPtr& frame, const std::string& url) {
  completionOvertaken_ = false;
  LoadEnded();
  if (url == "about:blank") return;
  // A page left while it was loading completes as its load is cancelled; once the next page
  // has replaced its document there is nothing of it to capture (what the browser holds is
  // the next page, which completes in its turn).
  std::shared_ptr<IHTMLDocument2> completed;
  if (frame && Failed(QueryInterface(frame, completed))) {
    completionOvertaken_ = true;
    return;
  }
  // The engine's waits run the main loop, so grab now, the time-out and the loading link can
  // ask again while a capture runs; the running capture already takes the current page.
  if (capturing_) return;
  // A save shows its file dialog after the crop; a capture now would hand the save another
  // page than the one the user chose a name for.
  if (saving_) {
    captureWanted_ = true;
    return;
  }
  CapturePage();
}

void TForm1::RunWantedCapture() {
  if (!captureWanted_ || wantedCapture_.connected()) return;
  captureWanted_ = false;
  wantedCapture_ = Glib::signal_idle().connect([this] {
    Guarded([this] { WebBrowser1DocumentComplete(nullptr, WebBrowser1.LocationURL()); });
    return false;
  });
}

IWebBrowser2* TForm1::LoadAtWidth(int width) {
  if (!wideBrowser_) {
    wideBrowser_ = std::make_unique<TWebKitBrowser>();
    wideBrowser_->OnNotice = [this](IWebBrowser2*, const std::string& text) { Log(text); };
    wideBrowser_->OnDocumentComplete = [this](IWebBrowser2*, const TDomPtr&,
                                              const std::string& url) {
      if (url != "about:blank") wideComplete_ = true;
    };
    wideHolder_.set_child(wideBrowser_->Widget());
  }
  // As tall as the browser the user sees, for pages that lay out by the view's height too,
  // but never a sliver.
  const int height = std::max(600, WebBrowser1.Widget().get_height());
  wideBrowser_->Widget().set_size_request(width, height);
  ShowStage("Loading the page at " + Grouped(width) + " pixels wide ...");
  const uint64_t document = WebBrowser1.Generation();
  const guint wake = g_timeout_add(
      20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  // The page is laid out at the width the view has been given, not the one asked for: a load
  // asked before the toolkit has sized the view anew completes at the width it had before.
  const auto sized = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (wideBrowser_->Widget().get_width() != width && WebBrowser1.Generation() == document &&
         !closeAfterCapture_ && std::chrono::steady_clock::now() < sized)
    g_main_context_iteration(nullptr, TRUE);
  wideComplete_ = false;
  wideBrowser_->Navigate(WebBrowser1.LocationURL());
  const int timeout = SpinEdit5.get_value_as_int();
  const std::chrono::milliseconds bound =
      timeout > 0 ? std::chrono::milliseconds(timeout * 1000) : BatchCompletionBound;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!wideComplete_ && WebBrowser1.Generation() == document && !closeAfterCapture_ &&
         std::chrono::steady_clock::now() < deadline)
    g_main_context_iteration(nullptr, TRUE);
  g_source_remove(wake);
  if (WebBrowser1.Generation() != document || closeAfterCapture_) return nullptr;
  if (!wideComplete_)
    Log("The page had not completed at " + Grouped(width) + " pixels wide after " +
        std::to_string(bound.count() / 1000) + " seconds: it is captured as it stands.");
  return wideBrowser_.get();
}

void TForm1::CapturePage() {
  capturing_ = true;
  // The preview is the capture's until it is done: what Save would write is not there yet.
  XPBitBtn1.set_sensitive(false);
  captureWaiting_ = true;
  Timer1.Start();
  // However the capture ends, the window takes clicks for it again, and a quit asked for
  // during it is carried out.
  struct TDone {
    TForm1& form;
    ~TDone() {
      form.capturing_ = false;
      form.captureWaiting_ = false;
      // A page that began loading meanwhile keeps its own animation.
      if (!form.Label5.get_visible()) {
        form.Timer1.Stop();
        form.ProgressBar1.set_fraction(0);
      }
      // The unseen view lets go of the page: its scripts and sounds end with the capture.
      if (form.wideBrowser_) {
        try {
          form.wideBrowser_->Navigate("about:blank");
        } catch (const std::exception&) {
        }
      }
      ++form.captureCount_;
      form.RunWantedCapture();
      if (form.closeAfterCapture_) {
        form.closeAfterCapture_ = false;
        Glib::signal_idle().connect_once([&f = form] {
          if (f.FinishClosing()) f.close();
        });
      }
    }
  } done{*this};

  ShowStage("Capturing the page ...");
  TCaptureOptions options;
  options.FixedElementsOnce = cbFixedOnce.get_active();
  options.LoadLazyContent = cbLazyContent.get_active();
  // The bar follows the count the status line shows.
  const auto counted = [this](int done, int total) {
    captureWaiting_ = false;
    ProgressBar1.set_fraction(std::clamp(static_cast<double>(done) / total, 0.0, 1.0));
  };
  options.OnProgress = [this, counted](int tilesDone, int total) {
    captureWaiting_ = false;
    if (total <= 0) return;
    ShowStage("Capturing " + captureSize_ + ": part " + std::to_string(tilesDone) + " of " +
              std::to_string(total));
    counted(tilesDone, total);
  };
  options.OnNotice = [this](const std::string& text) { Log(text); };
  options.OnStage = [this](const std::string& stage) { ShowStage(stage + " ..."); };
  options.OnImages = [counted](int done, int total) {
    if (total > 0) counted(done, total);
  };
  std::optional<TSelectionRect> autoSelect;
  if (rbAutoSelect.get_active())
    autoSelect = TSelectionRect{SpinEdit1.get_value_as_int(), SpinEdit2.get_value_as_int(),
                                SpinEdit3.get_value_as_int(), SpinEdit4.get_value_as_int()};
  // A new page that replaces this one while it is captured (the user or the page went on to
  // another address) overtakes the capture: whatever it read or failed to read is of no page
  // in particular, and the new page is captured when it completes.
  const uint64_t document = WebBrowser1.Generation();
  const auto overtaken = [&] {
    if (WebBrowser1.Generation() == document && !closeAfterCapture_) return false;
    completionOvertaken_ = true;
    ShowStage("Capture abandoned");
    Log("The capture was abandoned: another page replaced the one being captured.");
    return true;
  };
  TPoint captured;
  try {
    IWebBrowser2* source = &WebBrowser1;
    if (const int width = SelectedCaptureWidth(); width > 0 && !WebBrowser1.LocationURL().empty())
      source = LoadAtWidth(width);
    if (source == nullptr) {
      overtaken();
      return;
    }
    captureSize_ = SizeText(PageCaptureSize(*source));
    ShowStage("Capturing " + captureSize_ + " pixels ...");
    // A page that cannot be measured leaves the last capture in the preview.
    captured = CapturePageToView(*source, *ImageBox1, options, autoSelect);
  } catch (const EBrowserError& e) {
    if (overtaken()) return;
    CaptureFailed();
    // The browser has no document at all: nothing was ever loaded, or the load gave none.
    if (e.Code() == E_NOINTERFACE) {
      if (WebBrowser1.LocationURL().empty()) throw std::runtime_error("No page is loaded yet.");
      throw std::runtime_error(
          "This page has nothing to capture: it has no document body (an image or a drawing "
          "shown on its own, say).");
    }
    throw;
  } catch (const std::exception&) {
    if (overtaken()) return;
    CaptureFailed();
    throw;
  }
  if (overtaken()) return;
  ShowNewCapture();
  ApplyButtonRule();
  FPageGrabbed = true;
  ShowStage("Captured " + SizeText(captured) + " pixels");
}

void TForm1::ShowNewCapture() {
  ImageBox1->ZoomToFit();
  // A long page fitted whole is a strip a few pixels wide: its width fits instead (never
  // beyond its own size), the top of the page in view, a scroll bar's room left.
  const int width = ImageBox1->ImBitmap()->Width();
  const int room = ImageBox1->ViewWidth() - kPreviewScrollBarRoom;
  if (width <= 0 || room <= 0) return;
  const double widthZoom = std::min(100.0, room * 100.0 / width);
  if (widthZoom <= ImageBox1->Zoom() * 1.05) return;
  ImageBox1->SetZoom(widthZoom);
  ImageBox1->ScrollTo(0, 0);
}

void TForm1::CaptureFailed() {
  ShowStage("The page could not be captured");
  // What the preview still holds (a page that could not even be measured leaves the last
  // capture there) can be saved as before.
  if (ImageBox1->ImBitmap()->Width() > 0)
    XPBitBtn1.set_sensitive(ButtonRule(SelectedFormat(), FPdfOpen).Save);
}

void TForm1::ApplyButtonRule() {
  const TSaveButtons buttons = ButtonRule(SelectedFormat(), FPdfOpen);
  XPBitBtn1.set_sensitive(buttons.Save);
  XPBitBtn2.set_sensitive(buttons.CreatePdf);
  XPBitBtn3.set_sensitive(buttons.ClosePdf);
  XPBitBtn6.set_sensitive(buttons.GrabFromList || batchRunning_);
}

void TForm1::XPPageControl1Change() {
  if (XPPageControl1.get_current_page() == 0) ApplyButtonRule();
}

void TForm1::Button4Click() {
  if (!ImageBox1->HasSelection()) {
    Dialogs().ShowMessage(kApplicationTitle, "No selection active.");
    return;
  }
  SpinEdit1.set_value(ImageBox1->SelectionLeft());
  SpinEdit2.set_value(ImageBox1->SelectionTop());
  SpinEdit3.set_value(ImageBox1->SelectionRight());
  SpinEdit4.set_value(ImageBox1->SelectionBottom());
  rbAutoSelect.set_active(true);
}

void TForm1::XPBitBtn4Click() { ImageBox1->ClearSelection(); }
