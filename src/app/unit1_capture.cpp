// The capture road: the browser's download and document events, the two timers, grab now,
// and what a finished capture enables.

#include "app/unit1.h"
#include "capture/uhtmlrender.h"
#include "workflow/buttonrule.h"
#include "workflow/capturepage.h"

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
  XPBitBtn6.set_sensitive(false);
  SetLabel5Link(false);
  Label5.set_visible(true);
  Timer1.Start();
}

void TForm1::Timer1Timer() {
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

void TForm1::CapturePage() {
  capturing_ = true;
  // However the capture ends, the window takes clicks for it again, and a quit asked for
  // during it is carried out.
  struct TDone {
    TForm1& form;
    ~TDone() {
      form.capturing_ = false;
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

  TCaptureOptions options;
  options.FixedElementsOnce = cbFixedOnce.get_active();
  options.LoadLazyContent = cbLazyContent.get_active();
  options.OnProgress = [this](int tilesDone, int total) {
    if (total > 0) ProgressBar1.set_fraction(std::min(1.0, static_cast<double>(tilesDone) / total));
  };
  options.OnNotice = [this](const std::string& text) { Log(text); };
  std::optional<TSelectionRect> autoSelect;
  if (rbAutoSelect.get_active())
    autoSelect = TSelectionRect{SpinEdit1.get_value_as_int(), SpinEdit2.get_value_as_int(),
                                SpinEdit3.get_value_as_int(), SpinEdit4.get_value_as_int()};
  // A new page that replaces this one while it is captured (the user or the page went on to
  // another address) overtakes the capture: whatever it read or failed to read is of no page
  // in particular, and the new page is captured when it completes.
  const uint64_t document = WebBrowser1.Generation();
  const auto overtaken = [&] {
    if (WebBrowser1.Generation() == document) return false;
    ProgressBar1.set_fraction(0);
    completionOvertaken_ = true;
    Log("The capture was abandoned: another page replaced the one being captured.");
    return true;
  };
  try {
    // A page that cannot be measured leaves the last capture in the preview.
    CapturePageToView(WebBrowser1, *ImageBox1, options, autoSelect);
  } catch (const std::exception&) {
    if (overtaken()) return;
    throw;
  }
  if (overtaken()) return;
  ProgressBar1.set_fraction(0);
  ImageBox1->ZoomToFit();
  ApplyButtonRule();
  FPageGrabbed = true;
}

void TForm1::ApplyButtonRule() {
  const TSaveButtons buttons = ButtonRule(SelectedFormat(), FPdfOpen);
  XPBitBtn1.set_sensitive(buttons.Save);
  XPBitBtn2.set_sensitive(buttons.CreatePdf);
  XPBitBtn3.set_sensitive(buttons.ClosePdf);
  XPBitBtn6.set_sensitive(buttons.GrabFromList);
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
