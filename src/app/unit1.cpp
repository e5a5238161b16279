/*
 * Builds the main window's controls, stacks them over an unseen holder, and wires every signal to
 * the handlers declared in unit1.h. The constructor runs in a fixed order: dialogs and the error
 * handler come first, then both pages, the overlay, the timers, the file dialog options and the
 * connections, and FormCreate last. Closing goes close request → FormCloseQuery → a deferral while
 * a capture runs → FinishClosing, which calls FormClose and then writes any open PDF. A switch
 * away from the browser page is checked by XPPageControl1Changing before it happens, and
 * XPPageControl1Change runs only after a switch that went through.
 */
#include "app/unit1.h"

#include <climits>

#include "app/gtk_dialogs.h"
#include "app/pages.h"
#include "workflow/savecapture.h"
#include "workflow/settings.h"

namespace {

// The name given is the member's own name, spelled out at each call.
void Name(Gtk::Widget& widget, const char* name) { widget.set_name(name); }

// Managed widgets belong to the container they are appended to, so callers must append the row
// they get back.
Gtk::Box* Row(int spacing = 6) {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, spacing);
  return row;
}

// Makes the label's current text bold, so it must run after that text is set. The text is escaped
// so that a '&' or '<' in it cannot break the markup.
void SectionTitle(Gtk::Label& label) {
  label.set_xalign(0);
  label.set_markup("<b>" + Glib::Markup::escape_text(label.get_text()) + "</b>");
}

// Makes the spin button integer-only, with steps of 1 and 10. The starting value of 0 is kept
// inside the range, so a caller whose range excludes 0 sets its own value afterwards.
void WholeNumbers(Gtk::SpinButton& spin, double low, double high) {
  spin.set_range(low, high);
  spin.set_increments(1, 10);
  spin.set_digits(0);
  spin.set_numeric(true);
  spin.set_value(0);
}

}  // namespace

// A null `dialogs` falls back to TGtkDialogs built on this window.
TForm1::TForm1(std::shared_ptr<TDialogs> dialogs, std::string startAddress)
    : dialogs_(std::move(dialogs)), startAddress_(std::move(startAddress)) {
  if (!dialogs_) dialogs_ = std::make_shared<TGtkDialogs>(this);
  // Glib calls its exception handlers from inside a catch block, so ShowException can rethrow the
  // exception it reports.
  exceptionHandler_ = Glib::add_exception_handler([this] { ShowException(); });

  set_title("Vistrel by Orv");
  set_default_size(828, 622);
  MainBox.set_size_request(650, 450);
  Name(*this, "Form1");

  // ImageBox1 must exist before BuildBrowserPage, which dereferences it. It is owned by the
  // preview box it is appended to.
  ImageBox1 = Gtk::make_managed<TImageBox>();
  BuildBrowserPage();
  BuildConfigurationPage();

  Name(XPPageControl1, "XPPageControl1");
  XPPageControl1.set_vexpand(true);
  XPPageControl1.append_page(XPTabSheet1, "Browser");
  XPPageControl1.append_page(XPTabSheet2, "Configuration");
  XPPageControl1.set_current_page(0);

  Name(Button2, "Button2");
  Name(XPBitBtn5, "XPBitBtn5");
  Name(XPStatusBar1, "XPStatusBar1");
  BottomBar.set_margin(4);
  auto* spacer = Gtk::make_managed<Gtk::Box>();
  spacer->set_hexpand(true);
  BottomBar.append(*spacer);
  BottomBar.append(XPBitBtn5);
  BottomBar.append(Button2);
  BottomBar.set_spacing(6);
  XPStatusBar1.set_xalign(0);
  XPStatusBar1.set_margin_start(2);
  XPStatusBar1.set_margin_bottom(2);

  MainBox.append(XPPageControl1);
  MainBox.append(BottomBar);
  MainBox.append(XPStatusBar1);
  // The unseen view lies under the main box, which covers it with the window's own
  // background: the engine goes on painting a view the toolkit draws, and the window keeps
  // the size of what it shows.
  MainBox.add_css_class("background");
  // EXTERNAL shows no scrollbars and does not tie the holder's size to its content, so a wide view
  // can exceed the window without enlarging it. The holder also takes no pointer or keyboard
  // input.
  wideHolder_.set_policy(Gtk::PolicyType::EXTERNAL, Gtk::PolicyType::EXTERNAL);
  wideHolder_.set_can_target(false);
  wideHolder_.set_can_focus(false);
  wideHolder_.set_focusable(false);
  RootOverlay.set_child(wideHolder_);
  RootOverlay.add_overlay(MainBox);
  // Without this, the window's size would follow only the hidden child, not the controls drawn
  // over it.
  RootOverlay.set_measure_overlay(MainBox, true);
  set_child(RootOverlay);

  // Each tick calls its handler only while OnTimer is set; the intervals come from the members'
  // initialisers.
  Timer1.OnTimer = [this] { Timer1Timer(); };
  Timer2.OnTimer = [this] { Timer2Timer(); };

  OpenDialog1.Title = "Please select a filename...";
  OpenDialog2.Title = "Select the ASCII list";
  OpenDialog2.Filter = "All files|*.*";
  OpenDialog2.DefaultExt = "*";
  OpenDialog2.FileMustExist = true;

  ConnectHandlers();

  // An error in FormCreate is reported, and the window is built and shown all the same.
  try {
    FormCreate();
  } catch (...) {
    ShowException();
  }
}

// The error handler is disconnected first, so nothing raised during teardown reaches a
// half-destroyed window. The idle sources and timers are stopped next, so none fires afterwards.
TForm1::~TForm1() {
  exceptionHandler_.disconnect();
  tabFocus_.disconnect();
  wantedCapture_.disconnect();
  Timer1.Stop();
  Timer2.Stop();
  // The browser may still deliver events while the members go away.
  WebBrowser1.OnDownloadBegin = nullptr;
  WebBrowser1.OnDownloadComplete = nullptr;
  WebBrowser1.OnDocumentComplete = nullptr;
  WebBrowser1.OnNotice = nullptr;
  // wideBrowser_ is null until the first capture at a chosen width.
  if (wideBrowser_) {
    wideBrowser_->OnDocumentComplete = nullptr;
    wideBrowser_->OnNotice = nullptr;
  }
}

void TForm1::BuildBrowserPage() {
  // Toolbar: flat picture buttons in the documented order.
  struct TTool {
    Gtk::Button* button;
    const char* name;
    int picture;
    const char* tip;
  } tools[] = {{&ToolButton3, "ToolButton3", 2, "Back"},
               {&ToolButton2, "ToolButton2", 1, "Forward"},
               {&ToolButton4, "ToolButton4", 3, "Stop"},
               {&ToolButton1, "ToolButton1", 0, "Refresh"},
               {&ToolButton5, "ToolButton5", 4, "Home"}};
  Name(XPToolBar1, "XPToolBar1");
  Name(ToolButton6, "ToolButton6");
  Name(ToolButton7, "ToolButton7");
  for (const TTool& tool : tools) {
    Name(*tool.button, tool.name);
    tool.button->set_icon_name(ImageList1[tool.picture]);
    tool.button->set_has_frame(false);
    tool.button->set_size_request(31, 30);
    tool.button->set_tooltip_text(tool.tip);
    // Each separator is appended just before its button, which gives: Back, Forward, separator,
    // Stop, Refresh, separator, Home.
    if (tool.button == &ToolButton4) {
      ToolButton6.set_margin_start(4);
      ToolButton6.set_margin_end(4);
      XPToolBar1.append(ToolButton6);
    }
    if (tool.button == &ToolButton5) {
      ToolButton7.set_margin_start(4);
      ToolButton7.set_margin_end(4);
      XPToolBar1.append(ToolButton7);
    }
    XPToolBar1.append(*tool.button);
  }

  Name(Label3, "Label3");
  Name(Edit1, "Edit1");
  Name(Button1, "Button1");
  Name(Button3, "Button3");
  Edit1.set_hexpand(true);
  // FirstNavigation replaces this text with the first page's address.
  Edit1.set_text("https://duckduckgo.com/");
  auto* addressRow = Row();
  addressRow->append(XPToolBar1);
  addressRow->append(Label3);
  addressRow->append(Edit1);
  addressRow->append(Button1);
  addressRow->append(Button3);

  Name(Label5, "Label5");
  Name(ProgressBar1, "ProgressBar1");
  Label5.set_hexpand(true);
  Label5.set_justify(Gtk::Justification::CENTER);
  // Label5 starts hidden; its clicks act only while label5Link_ is set.
  Label5.set_visible(false);
  ProgressBar1.set_size_request(160, -1);
  ProgressBar1.set_valign(Gtk::Align::CENTER);
  ProgressBar1.set_fraction(0);
  auto* loadingRow = Row();
  loadingRow->set_size_request(-1, 22);
  auto* loadingSpace = Gtk::make_managed<Gtk::Box>();
  loadingSpace->set_hexpand(true);
  // The batch's notice sits here, in a row of its own height, so that showing it moves no
  // button under the pointer.
  loadingRow->append(Label18);
  loadingRow->append(*loadingSpace);
  loadingRow->append(Label5);
  loadingRow->append(ProgressBar1);

  Name(Panel1, "Panel1");
  Name(WebBrowser1.Widget(), "WebBrowser1");
  WebBrowser1.Widget().set_hexpand(true);
  WebBrowser1.Widget().set_vexpand(true);
  Panel1.set_child(WebBrowser1.Widget());

  Name(Label6, "Label6");
  Name(*ImageBox1, "ImageBox1");
  Label6.set_xalign(0);
  ImageBox1->set_vexpand(true);
  ImageBox1->set_hexpand(true);
  ImageBox1->SetZoomFilter(rfFastLinear);
  // The bits are OR'd, so both zoom by click and select by drag work at once.
  ImageBox1->SetMouseInteract(MouseInteractBit(miZoom) | MouseInteractBit(miSelect));

  for (auto [button, name] : {std::pair{&XPBitBtn4, "XPBitBtn4"},
                              {&XPBitBtn1, "XPBitBtn1"},
                              {&XPBitBtn2, "XPBitBtn2"},
                              {&XPBitBtn3, "XPBitBtn3"},
                              {&XPBitBtn6, "XPBitBtn6"}})
    Name(*button, name);
  // Save, Create new PDF and Close PDF start disabled; this function does not enable them.
  XPBitBtn1.set_sensitive(false);
  XPBitBtn2.set_sensitive(false);
  XPBitBtn3.set_sensitive(false);
  // Row 0 holds Remove sel. and Save, row 1 holds Create and Close, and the batch button spans
  // both columns of row 2.
  auto* saveGrid = Gtk::make_managed<Gtk::Grid>();
  saveGrid->set_row_spacing(4);
  saveGrid->set_column_spacing(4);
  saveGrid->set_column_homogeneous(true);
  saveGrid->attach(XPBitBtn4, 0, 0);
  saveGrid->attach(XPBitBtn1, 1, 0);
  saveGrid->attach(XPBitBtn2, 0, 1);
  saveGrid->attach(XPBitBtn3, 1, 1);
  saveGrid->attach(XPBitBtn6, 0, 2, 2, 1);

  Name(Label18, "Label18");
  // Wraps the label's construction-time text in red. The row it sits in was filled above, which is
  // fine because this is the same widget.
  Label18.set_markup("<span foreground=\"red\">" + Label18.get_text() + "</span>");
  Label18.set_visible(false);
  ImageBox1->set_tooltip_text(
      "Click to zoom in, right-click to zoom out; drag to select the part Save keeps; the "
      "wheel scrolls.");
  Name(Label4, "Label4");
  Label4.set_xalign(0);
  Name(Memo1, "Memo1");
  Memo1.set_editable(false);
  Memo1.set_monospace(true);
  // Lines wrap: a file name or a reason cut at the preview's width says nothing.
  Memo1.set_wrap_mode(Gtk::WrapMode::WORD_CHAR);
  // There is no horizontal scrollbar because lines wrap; the log keeps at least 96 pixels of
  // height.
  Memo1Scroll.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
  Memo1Scroll.set_size_request(-1, 96);
  Memo1Scroll.set_has_frame(true);
  Memo1Scroll.set_child(Memo1);

  auto* preview = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 4);
  preview->set_size_request(300, -1);
  preview->append(Label6);
  preview->append(*ImageBox1);
  preview->append(*saveGrid);
  preview->append(Label4);
  preview->append(Memo1Scroll);

  BrowserSplit.set_start_child(Panel1);
  BrowserSplit.set_end_child(*preview);
  BrowserSplit.set_resize_start_child(true);
  BrowserSplit.set_resize_end_child(true);
  // Neither side can shrink below its size request (the preview asks for 300 pixels). 470 is only
  // the divider's starting position.
  BrowserSplit.set_shrink_start_child(false);
  BrowserSplit.set_shrink_end_child(false);
  BrowserSplit.set_position(470);
  BrowserSplit.set_vexpand(true);

  Name(XPTabSheet1, "XPTabSheet1");
  XPTabSheet1.set_spacing(4);
  XPTabSheet1.set_margin(4);
  XPTabSheet1.append(*addressRow);
  XPTabSheet1.append(*loadingRow);
  XPTabSheet1.append(BrowserSplit);
}

void TForm1::BuildConfigurationPage() {
  // Left: the selection and how pages are captured; right: where and how captures are saved.
  auto* left = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
  auto* right = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
  left->set_hexpand(true);
  right->set_hexpand(true);

  Name(Label7, "Label7");
  SectionTitle(Label7);
  Name(rbManSelection, "rbManSelection");
  Name(rbAutoSelect, "rbAutoSelect");
  // Check buttons that share a group behave as radio buttons; manual selection is active at start.
  rbAutoSelect.set_group(rbManSelection);
  rbManSelection.set_active(true);
  Name(XPGroupBox1, "XPGroupBox1");
  auto* selGrid = Gtk::make_managed<Gtk::Grid>();
  selGrid->set_margin(6);
  selGrid->set_row_spacing(4);
  selGrid->set_column_spacing(6);
  // Labels go in columns 0 and 2 with their spin buttons to the right; X and Y fill row 0, width
  // and height row 1. Button4 spans columns 1 to 3 of row 2.
  struct TSpin {
    Gtk::Label* label;
    const char* labelName;
    Gtk::SpinButton* spin;
    const char* name;
    int column, row;
  } spins[] = {{&Label8, "Label8", &SpinEdit1, "SpinEdit1", 0, 0},
               {&Label9, "Label9", &SpinEdit2, "SpinEdit2", 2, 0},
               {&Label10, "Label10", &SpinEdit3, "SpinEdit3", 0, 1},
               {&Label11, "Label11", &SpinEdit4, "SpinEdit4", 2, 1}};
  for (const TSpin& s : spins) {
    Name(*s.label, s.labelName);
    Name(*s.spin, s.name);
    s.label->set_xalign(1);
    // The full int range allows any value, negatives included.
    WholeNumbers(*s.spin, INT_MIN, INT_MAX);
    s.spin->set_width_chars(7);
    selGrid->attach(*s.label, s.column, s.row);
    selGrid->attach(*s.spin, s.column + 1, s.row);
  }
  Name(Button4, "Button4");
  selGrid->attach(Button4, 1, 2, 3, 1);
  XPGroupBox1.set_child(*selGrid);
  left->append(Label7);
  left->append(rbManSelection);
  left->append(rbAutoSelect);
  left->append(XPGroupBox1);

  Name(LabelCapture, "LabelCapture");
  SectionTitle(LabelCapture);
  Name(cbFixedOnce, "cbFixedOnce");
  Name(cbLazyContent, "cbLazyContent");
  cbFixedOnce.set_active(true);
  cbLazyContent.set_active(true);
  left->append(LabelCapture);
  left->append(cbFixedOnce);
  left->append(cbLazyContent);
  Name(LabelCaptureWidth, "LabelCaptureWidth");
  Name(cbCaptureWidth, "cbCaptureWidth");
  Name(SpinCaptureWidth, "SpinCaptureWidth");
  // The entry order 0..4 must match the switch in SelectedCaptureWidth and the table in
  // SetCaptureWidth. Entry 4 is the only one that reads the spin button.
  cbCaptureWidth.set_model(Gtk::StringList::create(
      {"As the browser shows it", "1024 pixels", "1280 pixels", "1920 pixels", "Other width:"}));
  cbCaptureWidth.set_selected(0);
  cbCaptureWidth.set_tooltip_text(
      "Pages laid out for a wider screen than the browser here are captured at the width "
      "chosen, in a view that is not shown");
  // The spin button shows 1600 and stays disabled until "Other width:" is chosen.
  WholeNumbers(SpinCaptureWidth, kCaptureWidthMin, kCaptureWidthMax);
  SpinCaptureWidth.set_value(1600);
  SpinCaptureWidth.set_sensitive(false);
  // This also fires when SetCaptureWidth selects entry 4 from code, so a width loaded from
  // settings leaves the spin button enabled.
  cbCaptureWidth.property_selected().signal_changed().connect(
      [this] { SpinCaptureWidth.set_sensitive(cbCaptureWidth.get_selected() == 4); });
  auto* widthRow = Row();
  widthRow->append(LabelCaptureWidth);
  widthRow->append(cbCaptureWidth);
  widthRow->append(SpinCaptureWidth);
  left->append(*widthRow);
  Name(Label16, "Label16");
  Name(SpinEdit5, "SpinEdit5");
  Name(Label17, "Label17");
  Label16.set_xalign(0);
  Label16.set_wrap(true);
  // Seconds; the label beside it calls 0 infinite.
  WholeNumbers(SpinEdit5, 0, 65535);
  auto* timeoutRow = Row();
  timeoutRow->append(SpinEdit5);
  timeoutRow->append(Label17);
  left->append(Label16);
  left->append(*timeoutRow);

  Name(Label12, "Label12");
  SectionTitle(Label12);
  Name(Label13, "Label13");
  Name(ePath, "ePath");
  Name(Button5, "Button5");
  // The user cannot type a path here.
  ePath.set_editable(false);
  ePath.set_hexpand(true);
  auto* pathRow = Row();
  pathRow->append(Label13);
  pathRow->append(ePath);
  pathRow->append(Button5);
  right->append(Label12);
  right->append(*pathRow);

  Name(XPGroupBox3, "XPGroupBox3");
  Name(rbPDF, "rbPDF");
  Name(rbJPG, "rbJPG");
  Name(rbBMP, "rbBMP");
  Name(rbGIF, "rbGIF");
  Name(rbPNG, "rbPNG");
  // All five format buttons share rbPDF's group, and PDF is the default. SelectedFormat reads them
  // back.
  rbJPG.set_group(rbPDF);
  rbBMP.set_group(rbPDF);
  rbGIF.set_group(rbPDF);
  rbPNG.set_group(rbPDF);
  rbPDF.set_active(true);
  auto* formats = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 2);
  formats->set_margin(6);
  for (Gtk::CheckButton* b : {&rbPDF, &rbJPG, &rbBMP, &rbGIF, &rbPNG}) formats->append(*b);
  XPGroupBox3.set_child(*formats);
  Name(XPGroupBox2, "XPGroupBox2");
  Name(rbAutomatically, "rbAutomatically");
  Name(rbManually, "rbManually");
  rbManually.set_group(rbAutomatically);
  rbAutomatically.set_active(true);
  auto* naming = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 2);
  naming->set_margin(6);
  naming->append(rbAutomatically);
  naming->append(rbManually);
  XPGroupBox2.set_child(*naming);
  right->append(XPGroupBox3);
  right->append(XPGroupBox2);

  Name(Label2, "Label2");
  Name(tbQuality, "tbQuality");
  Name(Label15, "Label15");
  Name(Label14, "Label14");
  Label2.set_xalign(0);
  // Quality ranges from 1 to 100 and starts at 75. round_digits 0 makes dragging land on whole
  // numbers. The loop adds ten unlabelled marks, at 10, 20, … 100.
  tbQuality.set_range(1, 100);
  tbQuality.set_increments(1, 10);
  tbQuality.set_digits(0);
  tbQuality.set_round_digits(0);
  tbQuality.set_value(75);
  tbQuality.set_draw_value(true);
  tbQuality.set_hexpand(true);
  for (int mark = 10; mark <= 100; mark += 10)
    tbQuality.add_mark(mark, Gtk::PositionType::BOTTOM, "");
  auto* qualityRow = Row();
  qualityRow->append(Label15);
  qualityRow->append(tbQuality);
  qualityRow->append(Label14);
  right->append(Label2);
  right->append(*qualityRow);

  Name(Label1, "Label1");
  Name(cbSize, "cbSize");
  // The list shows kPdfPaperSizes in order, so the selected index is also an index into that
  // array.
  std::vector<Glib::ustring> sizes(std::begin(kPdfPaperSizes), std::end(kPdfPaperSizes));
  cbSize.set_model(Gtk::StringList::create(sizes));
  cbSize.set_selected(0);
  auto* sizeRow = Row();
  sizeRow->append(Label1);
  sizeRow->append(cbSize);
  right->append(*sizeRow);

  auto* columns = Row(18);
  columns->set_margin(10);
  columns->append(*left);
  columns->append(*right);
  auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
  // Vertical scrolling only, so on a short window the two columns scroll as one.
  scroll->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
  scroll->set_child(*columns);
  scroll->set_vexpand(true);
  Name(XPTabSheet2, "XPTabSheet2");
  XPTabSheet2.append(*scroll);
}

void TForm1::ConnectHandlers() {
  WebBrowser1.OnDownloadBegin = [this](IWebBrowser2*) {
    Guarded([this] { WebBrowser1DownloadBegin(); });
  };
  WebBrowser1.OnDownloadComplete = [this](IWebBrowser2*) {
    Guarded([this] { WebBrowser1DownloadComplete(); });
  };
  // Any of the browser's events can arrive during a capture's waits, which run the main loop.
  WebBrowser1.OnDocumentComplete = [this](IWebBrowser2*, const TDomPtr& frame,
                                          const std::string& url) {
    // A page that completes while the last one is still being captured (or saved) is
    // captured when that is done, so the preview ends up with the page the browser shows.
    if (capturing_ && url != "about:blank") captureWanted_ = true;
    // Capturing by reference is fine here, because Guarded calls the lambda before this handler
    // returns.
    Guarded([&] { WebBrowser1DocumentComplete(frame, url); });
  };
  // Notices may come while a capture waits for the engine: only recorded.
  WebBrowser1.OnNotice = [this](IWebBrowser2*, const std::string& text) { Log(text); };

  // This handler runs before the notebook's default one (after = false), so it can veto the
  // switch. Only leaving page 0 for another page is checked; any other switch passes.
  XPPageControl1.signal_switch_page().connect(
      [this](Gtk::Widget*, guint page) {
        if (XPPageControl1.get_current_page() != 0 || page == 0) return;
        bool allow = false;
        try {
          allow = XPPageControl1Changing();
        } catch (...) {
          ShowException();
          // A document that failed to close is closed all the same.
          allow = !FPdfOpen;
        }
        if (!allow) {
          // Stopping the emission keeps the current page and also skips the after-handler
          // connected below, so XPPageControl1Change runs only for switches that happened.
          g_signal_stop_emission_by_name(XPPageControl1.gobj(), "switch-page");
          RealignTabFocus();
        }
      },
      false);
  // after = true: this runs only once the page has actually changed.
  XPPageControl1.signal_switch_page().connect(
      [this](Gtk::Widget*, guint) { XPPageControl1Change(); }, true);

  auto label5Click = Gtk::GestureClick::create();
  label5Click->signal_released().connect([this](int, double, double) {
    if (label5Link_) Label5Click();
  });
  Label5.add_controller(label5Click);
  // Unlike a click on Label5, Button3 calls Label5Click whatever label5Link_ holds.
  Button3.signal_clicked().connect([this] { Label5Click(); });
  XPBitBtn4.signal_clicked().connect([this] { XPBitBtn4Click(); });
  Button4.signal_clicked().connect([this] { Button4Click(); });
  XPBitBtn1.signal_clicked().connect([this] { XPBitBtn1Click(); });
  XPBitBtn2.signal_clicked().connect([this] { XPBitBtn2Click(); });
  XPBitBtn3.signal_clicked().connect([this] { XPBitBtn3Click(); });
  Button5.signal_clicked().connect([this] { Button5Click(); });
  // XPBitBtn6Action is read at every click, so changing the pointer changes what the next click
  // does.
  XPBitBtn6.signal_clicked().connect([this] { (this->*XPBitBtn6Action)(); });

  auto editClick = Gtk::GestureClick::create();
  // The capture phase lets the window see the click before the entry handles it.
  editClick->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  editClick->signal_released().connect([this](int, double, double) { Edit1Click(); });
  Edit1.add_controller(editClick);
  auto editFocus = Gtk::EventControllerFocus::create();
  editFocus->signal_leave().connect([this] { Edit1Exit(); });
  Edit1.add_controller(editFocus);
  // Pressing Enter in the address box is routed through the key handler as Return.
  Edit1.signal_activate().connect([this] { Edit1KeyPress(GDK_KEY_Return); });
  Button1.signal_clicked().connect([this] { Button1Click(); });
  ToolButton1.signal_clicked().connect([this] { ToolButton1Click(); });
  ToolButton2.signal_clicked().connect([this] { ToolButton2Click(); });
  ToolButton3.signal_clicked().connect([this] { ToolButton3Click(); });
  ToolButton4.signal_clicked().connect([this] { ToolButton4Click(); });
  ToolButton5.signal_clicked().connect([this] { ToolButton5Click(); });
  Button2.signal_clicked().connect([this] { Button2Click(); });
  XPBitBtn5.signal_clicked().connect([this] { XPBitBtn5Click(); });

  // This runs before the default handler, and returning true keeps the window open.
  signal_close_request().connect(
      [this]() -> bool {
        // Once FinishClosing has succeeded, any later close request goes straight through.
        if (closeConfirmed_) return false;
        try {
          if (!FormCloseQuery()) return true;
        } catch (...) {
          ShowException();
          return true;
        }
        // The capture is left to act on closeAfterCapture_ when it ends; this handler does nothing
        // more.
        if (capturing_) {
          // The capture still uses the browser; the window closes when it is done.
          closeAfterCapture_ = true;
          return true;
        }
        // FinishClosing returns true when the window may go, and false tells GTK to let it close.
        return !FinishClosing();
      },
      false);
}

void TForm1::RealignTabFocus() {
  // The tabs move their own focus to the tab clicked (or reached with the arrow keys) before
  // they ask to switch, and a switch turned down leaves it there. A click on the tab that has
  // it counts as no change: the Configuration tab would not react to the mouse again until the
  // keyboard moved that focus away. Once the press has been handled (the tabs hold the keyboard
  // focus by then), their focus goes back to the page shown, which is the first one: only
  // leaving it is ever turned down.
  tabFocus_.disconnect();
  // Disconnecting first keeps at most one of these idle sources queued; returning false makes it
  // run once. It only acts if the tabs still hold focus and page 0 is shown, then moves their
  // focus to the first tab.
  tabFocus_ = Glib::signal_idle().connect([this] {
    if (XPPageControl1.is_focus() && XPPageControl1.get_current_page() == 0) {
      gboolean moved = FALSE;
      g_signal_emit_by_name(XPPageControl1.gobj(), "focus-tab", GTK_NOTEBOOK_TAB_FIRST, &moved);
    }
    return false;
  });
}

// Settings are handled first through FormClose; a false answer or an exception keeps the window
// open, with closeConfirmed_ still false.
bool TForm1::FinishClosing() {
  try {
    if (!FormClose()) return false;
  } catch (...) {
    ShowException();
    return false;
  }
  // Written out here rather than by the output component's destructor, so that a document
  // that cannot be written is reported instead of silently left broken.
  if (FPdfOpen) {
    bool written = false;
    try {
      written = WriteOpenPdf(false);
    } catch (...) {
      ShowException();
      written = true;  // nothing of it is left to keep
    }
    if (!written) {
      // The count goes into the question: 1 gives "Its 1 page is then lost.", and 3 gives "Its 3
      // pages are then lost."
      const int pages = ImageBox1->ImageIO()->PdfPageCount();
      if (!Dialogs().Confirm("Quit without saving the PDF file? Its " + std::to_string(pages) +
                             (pages == 1 ? " page is" : " pages are") + " then lost."))
        return false;
      // Only after a Yes is the document discarded and marked closed; a No returns false and keeps
      // every page.
      DropPdf(*ImageBox1->ImageIO());
      FPdfOpen = false;
    }
  }
  closeConfirmed_ = true;
  return true;
}

// This must be called while an exception is being handled: the rethrow with none active calls
// std::terminate. Glib errors and standard exceptions give their own message; anything else gives
// a fixed text.
void TForm1::ShowException() {
  std::string text;
  try {
    throw;
  } catch (const Glib::Error& e) {
    text = e.what();
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
    text = "Unknown error";
  }
  Dialogs().ShowError(kApplicationTitle, text);
}

// A temporary mark at the end scrolls the log to the line just added, and is deleted afterwards so
// marks do not pile up.
void TForm1::Log(const std::string& line) {
  auto buffer = Memo1.get_buffer();
  buffer->insert(buffer->end(), line + "\n");
  auto end = buffer->create_mark(buffer->end());
  Memo1.scroll_to(end);
  buffer->delete_mark(end);
}

std::string TForm1::LogText() const { return Memo1.get_buffer()->get_text(); }

// JPG, BMP, GIF and PNG are tested before PDF; ofNone comes back only if no button in the group is
// active.
TOutputFormat TForm1::SelectedFormat() const {
  if (rbJPG.get_active()) return TOutputFormat::ofJpeg;
  if (rbBMP.get_active()) return TOutputFormat::ofBmp;
  if (rbGIF.get_active()) return TOutputFormat::ofGif;
  if (rbPNG.get_active()) return TOutputFormat::ofPng;
  if (rbPDF.get_active()) return TOutputFormat::ofPdf;
  return TOutputFormat::ofNone;
}

// Entry 0 and an empty selection (GTK_INVALID_LIST_POSITION) both give 0, the browser's own width.
int TForm1::SelectedCaptureWidth() const {
  switch (cbCaptureWidth.get_selected()) {
    case 1:
      return 1024;
    case 2:
      return 1280;
    case 3:
      return 1920;
    case 4:
      return SpinCaptureWidth.get_value_as_int();
    default:
      return 0;
  }
}

// The inverse of SelectedCaptureWidth: 1280 selects entry 2 and 0 selects entry 0. Any unlisted
// width, say 1600, is written to the spin button (which keeps it inside its range) before entry 4
// is selected.
void TForm1::SetCaptureWidth(int width) {
  const std::pair<int, guint> listed[] = {{0, 0}, {1024, 1}, {1280, 2}, {1920, 3}};
  for (auto [value, entry] : listed)
    if (width == value) {
      cbCaptureWidth.set_selected(entry);
      return;
    }
  SpinCaptureWidth.set_value(width);
  cbCaptureWidth.set_selected(4);
}

// An empty selection gives -1; otherwise the answer is the index into kPdfPaperSizes.
int TForm1::SelectedPaperSize() const {
  const guint selected = cbSize.get_selected();
  return selected == GTK_INVALID_LIST_POSITION ? -1 : static_cast<int>(selected);
}

void TForm1::FirstNavigation() {
  try {
    // An empty start address falls back to InfoPageAddress(). The address goes into the address
    // box before Navigate, so it is shown even if navigation throws.
    const std::string address = startAddress_.empty() ? InfoPageAddress() : startAddress_;
    Edit1.set_text(address);
    WebBrowser1.Navigate(address);
  } catch (...) {
    // The first page is a courtesy; the window works without it.
  }
}
