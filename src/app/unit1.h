#pragma once

// The main window: the browser, the capture of every page it completes into the preview, and
// the controls that save it. Its handlers live in files by concern:
//   unit1.cpp            controls, layout, connections, the error handler, the log
//   unit1_capture.cpp    browser events, timers, grab now, the button rule, the selection
//   unit1_save.cpp       Save, Create new PDF, Close PDF, Browse, leaving the browser page
//   unit1_navigation.cpp toolbar, address box, Go, Quit, About
//   unit1_batch.cpp      grabbing from a list
//   unit1_settings.cpp   loading and saving the configuration
// The decisions the handlers take (names, page sizes, the button rule, the save in each
// format) live in src/workflow, where tests reach them without a display.

#include <gtkmm.h>

#include <array>
#include <chrono>
#include <memory>
#include <string>

#include "app/dialogs.h"
#include "app/ttimer.h"
#include "capture/webkit/webkit_browser.h"
#include "viewer/gtk/imagebox.h"
#include "workflow/outputformat.h"

class TForm2;
struct TSettingsControls;

// The application's title: the caption of information and error boxes.
inline constexpr const char* kApplicationTitle = "Vistrel KESTORA";
// What the status line says until the first capture, and what the about box shows.
inline constexpr const char* kVersionText = " Version KESTORA 1.06";
// The domain of the program's diagnostic messages (G_MESSAGES_DEBUG=Vistrel shows them).
inline constexpr const char* kLogDomain = "Vistrel";

class TForm1 : public Gtk::Window {
 public:
  // `dialogs`: where questions go (the GTK dialogs in the program, a script in tests).
  // `startAddress`: when not empty, the first page instead of the info page.
  explicit TForm1(std::shared_ptr<TDialogs> dialogs = nullptr, std::string startAddress = {});
  ~TForm1() override;

  TDialogs& Dialogs() { return *dialogs_; }
  // The about box; the window does not own it (created after the main window, by main).
  void SetForm2(TForm2* form2) { Form2 = form2; }
  TForm2* Form2 = nullptr;

  // Appends one line to the log.
  void Log(const std::string& line);
  // The log's whole text.
  std::string LogText() const;

  // Shows the message of the exception being handled in an error box under the application
  // title; the caller goes on. Used by the application's error handler and by the browser
  // events, which arrive outside the toolkit's own handler guard.
  void ShowException();

  // The output format and paper size the configuration page selects.
  TOutputFormat SelectedFormat() const;
  // The width pages are captured at; 0 for the width the browser shows them at.
  int SelectedCaptureWidth() const;
  void SetCaptureWidth(int width);
  // The view, never shown, that a page is loaded into again to be captured at a chosen width;
  // null until the first such capture.
  TWebKitBrowser* WideBrowser() { return wideBrowser_.get(); }
  int SelectedPaperSize() const;
  // True while a page is being captured; the engine's waits run the main loop, so clicks and
  // timers arrive during it.
  bool Capturing() const { return capturing_; }
  // True while a save runs, or a page that completed meanwhile waits to be captured.
  bool CaptureDeferred() const { return saving_ || captureWanted_ || wantedCapture_.connected(); }
  // How many captures have finished (whether or not they succeeded), for tests and the batch.
  int CaptureCount() const { return captureCount_; }

  // --- window state
  bool FStopRequested = false;
  bool FAddressSelected = false;
  bool FPdfOpen = false;
  bool FPageGrabbed = false;
  // The name of the open PDF document.
  std::string FPdfFileName;

  // --- controls (public: the handlers in their own files and the tests reach them by name)
  Gtk::Box MainBox{Gtk::Orientation::VERTICAL};
  Gtk::Notebook XPPageControl1;
  Gtk::Box XPTabSheet1{Gtk::Orientation::VERTICAL};
  Gtk::Box XPTabSheet2{Gtk::Orientation::VERTICAL};
  Gtk::Box BottomBar{Gtk::Orientation::HORIZONTAL};
  Gtk::Button Button2{"Quit"};
  Gtk::Button XPBitBtn5{"About"};
  Gtk::Label XPStatusBar1{kVersionText};
  // Holds the main box over the unseen view that captures pages at a chosen width.
  Gtk::Overlay RootOverlay;

  // Browser page
  Gtk::Box XPToolBar1{Gtk::Orientation::HORIZONTAL};
  // The toolbar's pictures, by picture index: refresh, forward, back, stop, home.
  std::array<const char*, 5> ImageList1{"view-refresh", "go-next", "go-previous", "process-stop",
                                        "go-home"};
  Gtk::Button ToolButton3, ToolButton2, ToolButton4, ToolButton1, ToolButton5;
  Gtk::Separator ToolButton6{Gtk::Orientation::VERTICAL};
  Gtk::Separator ToolButton7{Gtk::Orientation::VERTICAL};
  Gtk::Label Label3{"Address :"};
  Gtk::Entry Edit1;
  Gtk::Button Button1{"Go"};
  Gtk::Button Button3{"Grab now!"};
  Gtk::Label Label5;
  Gtk::ProgressBar ProgressBar1;
  Gtk::Frame Panel1;
  TWebKitBrowser WebBrowser1;
  Gtk::Label Label6{"Image preview :"};
  TImageBox* ImageBox1 = nullptr;
  Gtk::Button XPBitBtn4{"Remove sel."};
  Gtk::Button XPBitBtn6{"Grab from list (experimental)"};
  Gtk::Label Label18{"Please wait while grabbing from list !!!"};
  Gtk::Label Label4{"Debug:"};
  Gtk::ScrolledWindow Memo1Scroll;
  Gtk::TextView Memo1;
  Gtk::Button XPBitBtn1{"Save"};
  Gtk::Button XPBitBtn2{"Create new PDF"};
  Gtk::Button XPBitBtn3{"Close PDF"};
  Gtk::Paned BrowserSplit{Gtk::Orientation::HORIZONTAL};

  // Configuration page
  Gtk::Label Label7{"Selection definition "};
  Gtk::CheckButton rbManSelection{"Manually set the selection"};
  Gtk::CheckButton rbAutoSelect{"Set automatically following selection :"};
  Gtk::Frame XPGroupBox1{" Selection specs "};
  Gtk::Label Label8{"X"}, Label9{"Y"}, Label10{"width"}, Label11{"height"};
  Gtk::SpinButton SpinEdit1, SpinEdit2, SpinEdit3, SpinEdit4;
  Gtk::Button Button4{"Get current"};
  Gtk::Label Label12{"Save parameteres "};
  Gtk::Label Label13{"Path :"};
  Gtk::Entry ePath;
  Gtk::Button Button5{"Browse"};
  Gtk::Frame XPGroupBox3{" File format "};
  Gtk::CheckButton rbPDF{"PDF (Many pages to one file)"};
  Gtk::CheckButton rbJPG{"JPG (Single page)"};
  Gtk::CheckButton rbBMP{"BMP (Single page)"};
  Gtk::CheckButton rbGIF{"GIF"};
  Gtk::CheckButton rbPNG{"PNG (Single page)"};
  Gtk::Frame XPGroupBox2{" Filename selection "};
  Gtk::CheckButton rbAutomatically{"Automatically (datetime and resp. page name)"};
  Gtk::CheckButton rbManually{"Manually"};
  Gtk::Label Label2{"Compression quality"};
  Gtk::Scale tbQuality{Gtk::Orientation::HORIZONTAL};
  Gtk::Label Label15{"worst"};
  Gtk::Label Label14{"best"};
  Gtk::Label Label1{"PDF Paper Size"};
  Gtk::DropDown cbSize;
  Gtk::Label Label16{"Webpage download timeout (usefull for grabbing from the list)"};
  Gtk::SpinButton SpinEdit5;
  Gtk::Label Label17{"seconds (0 - infinite)"};
  // Capture options of the renderer.
  Gtk::Label LabelCapture{"Capture "};
  Gtk::CheckButton cbFixedOnce{"Show fixed headers and banners only once"};
  Gtk::CheckButton cbLazyContent{"Scroll through the page first so late images load"};
  Gtk::Label LabelCaptureWidth{"Capture width"};
  Gtk::DropDown cbCaptureWidth;
  Gtk::SpinButton SpinCaptureWidth;

  // --- non-visual components
  TTimer Timer1{100};
  TTimer Timer2{1000};
  TFileDialogOptions OpenDialog1;
  TFileDialogOptions OpenDialog2;
  std::string BrowseForFolder1Title = "Select the folder for Vistrels";

  // --- handlers
  void FormCreate();
  bool FormCloseQuery();
  // Answers false when closing must be abandoned (settings could not be saved).
  bool FormClose();
  bool XPPageControl1Changing();
  void XPPageControl1Change();
  void WebBrowser1DownloadBegin();
  void WebBrowser1DownloadComplete();
  void WebBrowser1DocumentComplete(const TDomPtr& frame, const std::string& url);
  void Timer1Timer();
  void Timer2Timer();
  void Label5Click();
  void XPBitBtn4Click();
  void Button4Click();
  void XPBitBtn1Click();
  void XPBitBtn2Click();
  void XPBitBtn3Click();
  void Button5Click();
  void XPBitBtn6Click();
  void StopClick();
  void Edit1Click();
  void Edit1Exit();
  void Edit1KeyPress(guint key);
  void Button1Click();
  void ToolButton1Click();
  void ToolButton2Click();
  void ToolButton3Click();
  void ToolButton4Click();
  void ToolButton5Click();
  void Button2Click();
  void XPBitBtn5Click();

  // The button rule for the current format and document state.
  void ApplyButtonRule();
  // Loads the first page (the address given at start, or the info page); errors are ignored.
  void FirstNavigation();
  // Makes the pictures that come with the program available by name (toolbar, window icon).
  void UseOwnPictures();

  // What the batch button does when clicked: XPBitBtn6Click, or StopClick while a batch runs.
  void (TForm1::*XPBitBtn6Action)() = &TForm1::XPBitBtn6Click;
  // How long a batch waits, when no download time-out is set, for a page that does not
  // complete before it captures the page as it stands.
  std::chrono::milliseconds BatchCompletionBound{60000};
  bool BatchRunning() const { return batchRunning_; }

  // The configuration page as the settings store reads and writes it.
  TSettingsControls SettingsFromControls() const;
  void ApplySettingsToControls(const TSettingsControls& settings);

 private:
  void BuildBrowserPage();
  void BuildConfigurationPage();
  void ConnectHandlers();
  void SetLabel5Link(bool link);
  // After a switch of pages was turned down: the tabs' own focus back on the page shown.
  void RealignTabFocus();
  // What every document complete does first: the loading indicator, the timers and the
  // buttons a load disabled are reset.
  void LoadEnded();
  // After the quit question was answered Yes: saves the settings and writes out an open PDF
  // document; false when closing is abandoned.
  bool FinishClosing();
  // Writes out and closes the open PDF document. When it cannot be written (a full disk, a
  // folder gone), says why and offers to save it elsewhere, as often as the user names another
  // file; answers false, with the document still open and all its pages kept, when the user
  // declines. `logSaved`: the log says so when it is written.
  bool WriteOpenPdf(bool logSaved = true);
  // Runs a browser event's handler; an exception ends the handler and is shown.
  template <class F>
  void Guarded(F handler) {
    try {
      handler();
    } catch (...) {
      ShowException();
    }
  }
  // The capture road from the size to the button rule, for the current page.
  void CapturePage();
  // A capture asked for while a capture or a save was under way, run once that has ended.
  void RunWantedCapture();
  // Loads the current page into the unseen view at `width` and waits for it; answers the
  // view, or null when the capture was overtaken (another page, the window closed).
  IWebBrowser2* LoadAtWidth(int width);
  // Shows a capture just made: whole, or, for a long page, at the width of the preview.
  void ShowNewCapture();
  // The status line and the buttons after a capture that failed.
  void CaptureFailed();
  // What the status line says during a capture.
  void ShowStage(const std::string& text);

  std::shared_ptr<TDialogs> dialogs_;
  std::string startAddress_;
  sigc::connection exceptionHandler_;
  bool label5Link_ = false;
  bool capturing_ = false;
  bool batchRunning_ = false;
  // A save is between its crop and its write (its file dialog runs the main loop meanwhile).
  bool saving_ = false;
  // A page completed while capturing_ or saving_; captured when they end.
  bool captureWanted_ = false;
  sigc::connection wantedCapture_;
  sigc::connection tabFocus_;
  // The last document complete handled came for a page another had replaced, or its capture
  // was overtaken by one: nothing was captured, and nothing went wrong.
  bool completionOvertaken_ = false;
  bool closeAfterCapture_ = false;
  bool closeConfirmed_ = false;
  int captureCount_ = 0;
  int progressPosition_ = 0;
  // The capture has not yet reached its first tile: the bar pulses.
  bool captureWaiting_ = false;
  // What the status line says of the running capture's size ("1,280 x 34,000").
  std::string captureSize_;
  std::unique_ptr<TWebKitBrowser> wideBrowser_;
  Gtk::ScrolledWindow wideHolder_;
  bool wideComplete_ = false;
};
