// The main window as the user meets it: its controls, a capture of a real page, the
// capture's triggers and the selection carried to the next capture.

#include <gtest/gtest.h>

#include "app/gtk_dialogs.h"
#include "capture/support/webkit_test_support.h"
#include "capture/uhtmlrender.h"
#include "common/x_pointer.h"
#include "support/form_fixture.h"
#include "support/page_server.h"
#include "viewer/imageboxproc.h"

namespace {

using namespace apptest;

Gtk::Widget* FindByName(Gtk::Widget& root, const std::string& name) {
  if (root.get_name().raw() == name) return &root;
  for (Gtk::Widget* child = root.get_first_child(); child != nullptr;
       child = child->get_next_sibling())
    if (Gtk::Widget* found = FindByName(*child, name)) return found;
  return nullptr;
}

// Whether the widget lies wholly inside the window's visible area, with a size of its own.
bool ShownWithin(Gtk::Widget& widget, Gtk::Window& window) {
  if (!widget.get_mapped() || widget.get_width() <= 0 || widget.get_height() <= 0) return false;
  graphene_rect_t bounds;
  if (!gtk_widget_compute_bounds(widget.gobj(), GTK_WIDGET(window.gobj()), &bounds)) return false;
  return bounds.origin.x >= 0 && bounds.origin.y >= 0 &&
         bounds.origin.x + bounds.size.width <= window.get_width() + 0.5 &&
         bounds.origin.y + bounds.size.height <= window.get_height() + 0.5;
}

using TMainWindow = TMainWindowTest;
using vistrel_test::TXTest;

// Questions asked as the program asks them: a real modal box whose nested main loop runs until
// it is answered (recorded like the scripted ones).
class TModalQuestions : public TScriptedDialogs {
 public:
  Gtk::Window* Parent = nullptr;
  bool Confirm(const std::string& text) override {
    TScriptedDialogs::Confirm(text);
    return TGtkDialogs(Parent).Confirm(text);
  }
};

// The screen position of the middle of `widget`, in a window that `x` placed at `at`.
std::pair<int, int> OnScreen(Gtk::Widget& widget, Gtk::Window& window, std::pair<int, int> at) {
  double nx = 0, ny = 0, wx = 0, wy = 0;
  window.get_surface_transform(nx, ny);
  widget.translate_coordinates(window, widget.get_width() / 2.0, widget.get_height() / 2.0, wx, wy);
  return {at.first + static_cast<int>(nx + wx), at.second + static_cast<int>(ny + wy)};
}

// The button of the shown message box whose label reads `label` (mnemonic left out).
Gtk::Button* MessageBoxButton(const std::string& label, Gtk::Window** box) {
  for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
    if (dynamic_cast<Gtk::MessageDialog*>(window) == nullptr || !window->get_mapped()) continue;
    std::vector<Gtk::Widget*> open{window};
    while (!open.empty()) {
      Gtk::Widget* w = open.back();
      open.pop_back();
      if (auto* button = dynamic_cast<Gtk::Button*>(w)) {
        std::string text = button->get_label();
        std::erase(text, '_');
        if (text == label) {
          *box = window;
          return button;
        }
      }
      for (Gtk::Widget* c = w->get_first_child(); c != nullptr; c = c->get_next_sibling())
        open.push_back(c);
    }
  }
  return nullptr;
}

TEST_F(TMainWindow, EveryControlIsThereByNameWithItsStartStateAndShownAtDefaultSize) {
  Open("about:blank");
  ASSERT_TRUE(PumpUntil([&] { return form->get_width() > 0 && form->XPBitBtn1.get_mapped(); }));
  EXPECT_EQ(form->get_title(), "Vistrel by Orv");
  int width = 0, height = 0;
  form->get_default_size(width, height);
  EXPECT_EQ(width, 828);
  EXPECT_EQ(height, 622);
  EXPECT_EQ(form->XPStatusBar1.get_text(), " Version KESTORA 1.06");
  EXPECT_EQ(form->XPPageControl1.get_current_page(), 0);

  const char* browserPage[] = {
      "XPToolBar1",   "ToolButton3", "ToolButton2", "ToolButton4", "ToolButton1",
      "ToolButton5",  "Label3",      "Edit1",       "Button1",     "Button3",
      "ProgressBar1", "Panel1",      "WebBrowser1", "Label6",      "ImageBox1",
      "XPBitBtn4",    "XPBitBtn6",   "Label4",      "Memo1",       "XPBitBtn1",
      "XPBitBtn2",    "XPBitBtn3",   "Button2",     "XPBitBtn5",   "XPStatusBar1"};
  const char* configurationPage[] = {
      "Label7",    "rbManSelection", "rbAutoSelect",    "XPGroupBox1", "SpinEdit1", "SpinEdit2",
      "SpinEdit3", "SpinEdit4",      "Button4",         "Label12",     "Label13",   "ePath",
      "Button5",   "XPGroupBox3",    "rbPDF",           "rbJPG",       "rbBMP",     "rbGIF",
      "rbPNG",     "XPGroupBox2",    "rbAutomatically", "rbManually",  "Label2",    "tbQuality",
      "Label15",   "Label14",        "Label1",          "cbSize",      "Label16",   "SpinEdit5",
      "Label17",   "cbFixedOnce",    "cbLazyContent"};
  for (const char* name : browserPage) {
    Gtk::Widget* widget = FindByName(*form, name);
    ASSERT_NE(widget, nullptr) << name;
    EXPECT_TRUE(ShownWithin(*widget, *form)) << name;
  }
  // Hidden until they have something to say.
  for (const char* name : {"Label5", "Label18"}) {
    Gtk::Widget* widget = FindByName(*form, name);
    ASSERT_NE(widget, nullptr) << name;
    EXPECT_FALSE(widget->get_visible()) << name;
  }
  EXPECT_FALSE(form->XPBitBtn1.get_sensitive());
  EXPECT_FALSE(form->XPBitBtn2.get_sensitive());
  EXPECT_FALSE(form->XPBitBtn3.get_sensitive());
  for (Gtk::Button* b : {&form->XPBitBtn4, &form->XPBitBtn6, &form->Button1, &form->Button3,
                         &form->Button2, &form->XPBitBtn5, &form->ToolButton3})
    EXPECT_TRUE(b->get_sensitive()) << b->get_name();
  EXPECT_EQ(form->XPBitBtn6.get_label(), "Grab from list (experimental)");

  form->XPPageControl1.set_current_page(1);
  ASSERT_TRUE(PumpUntil(
      [&] { return form->cbLazyContent.get_mapped() && form->cbLazyContent.get_width() > 0; }));
  Pump(100);
  for (const char* name : configurationPage) {
    Gtk::Widget* widget = FindByName(*form, name);
    ASSERT_NE(widget, nullptr) << name;
    EXPECT_TRUE(ShownWithin(*widget, *form)) << name;
  }
  EXPECT_TRUE(form->rbManSelection.get_active());
  EXPECT_TRUE(form->rbPDF.get_active());
  EXPECT_TRUE(form->rbAutomatically.get_active());
  EXPECT_EQ(form->tbQuality.get_value(), 75);
  EXPECT_EQ(form->SelectedPaperSize(), 0);
  EXPECT_EQ(form->SpinEdit5.get_value_as_int(), 0);
  for (Gtk::SpinButton* s :
       {&form->SpinEdit1, &form->SpinEdit2, &form->SpinEdit3, &form->SpinEdit4})
    EXPECT_EQ(s->get_value_as_int(), 0);
  EXPECT_FALSE(form->FPdfOpen || form->FStopRequested || form->FAddressSelected ||
               form->FPageGrabbed);
}

TEST_F(TMainWindow, InfoPageIsOursAndCapturedAtStart) {
  Open("");
  ASSERT_TRUE(WaitCaptures(1));
  EXPECT_EQ(form->WebBrowser1.LocationURL().rfind("file://", 0), 0u);
  EXPECT_NE(form->WebBrowser1.LocationName().find("Vistrel"), std::string::npos);
  EXPECT_GT(Preview().Width(), 0);
  EXPECT_TRUE(form->FPageGrabbed);
  EXPECT_TRUE(dialogs->Of("error").empty());
}

TEST_F(TMainWindow, PreviewHoldsThePagePixelForPixelMarginsIncluded) {
  Open(FixtureUrl("coords-margins.html?w=900&h=1500"));
  ASSERT_TRUE(WaitCaptures(1));
  // The canvas inside the body's default 8-pixel margins: the page scrolls over the left and
  // top margins and the bottom one (a right margin adds no scroll width).
  ASSERT_EQ(Preview().Width(), 908);
  ASSERT_EQ(Preview().Height(), 1516);
  for (auto [x, y] : {std::pair{0, 0}, {10, 20}, {899, 1499}, {450, 1000}}) {
    const TImRGB pixel = reinterpret_cast<TImRGB*>(Preview().RowData(8 + y))[8 + x];
    const TPaletteEntry expected = vistrel_test::CoordColor(x, y);
    EXPECT_EQ(pixel.r, expected.Red) << x << "," << y;
    EXPECT_EQ(pixel.g, expected.Green) << x << "," << y;
    EXPECT_EQ(pixel.b, expected.Blue) << x << "," << y;
  }
  EXPECT_FALSE(form->Label5.get_visible());
  // PDF selected, no document: the button rule.
  EXPECT_FALSE(form->XPBitBtn1.get_sensitive());
  EXPECT_TRUE(form->XPBitBtn2.get_sensitive());
  EXPECT_FALSE(form->XPBitBtn3.get_sensitive());
  EXPECT_FALSE(form->XPBitBtn6.get_sensitive());
}

TEST_F(TMainWindow, AboutBlankAndGrabNowOnItCaptureNothing) {
  Open(FixtureUrl("coords.html?w=600&h=700"));
  ASSERT_TRUE(WaitCaptures(1));
  ASSERT_FALSE(form->XPBitBtn1.get_sensitive());  // PDF format, no document
  const int captures = form->CaptureCount();
  form->FPageGrabbed = false;
  form->Edit1.set_text("about:blank");
  form->Button1Click();
  // The document-complete of the blank page enables Save and Grab from list.
  ASSERT_TRUE(PumpUntil([&] { return form->XPBitBtn1.get_sensitive(); }));
  EXPECT_TRUE(form->XPBitBtn6.get_sensitive());
  EXPECT_FALSE(form->Label5.get_visible());
  EXPECT_EQ(form->ProgressBar1.get_fraction(), 0);
  Click(form->Button3);
  Pump(50);
  EXPECT_EQ(form->CaptureCount(), captures);
  EXPECT_FALSE(form->FPageGrabbed);
  EXPECT_EQ(Preview().Width(), 600);
  EXPECT_EQ(Preview().Height(), 700);
  EXPECT_TRUE(dialogs->Asked.empty());
}

TEST_F(TMainWindow, APageThatKeepsLoadingIsGrabbedByTheTimeOutOrTheLink) {
  vistrel_test::TLocalServer server(
      "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n<!DOCTYPE "
      "html><html><head><title>Endless</title><style>body{margin:0}</style></head><body><div "
      "style=\"width:300px;height:700px;background:rgb(0,128,255)\"></div>" +
          std::string(4096, ' '),
      false);
  ASSERT_GT(server.Port(), 0);
  Open("about:blank");
  form->SpinEdit5.set_value(1);
  form->Edit1.set_text(server.Url());
  form->Button1Click();
  // Data has come, the rest never does: the link to grab now, and the time-out running.
  ASSERT_TRUE(PumpUntil([&] {
    return form->Label5.get_visible() &&
           form->Label5.get_text() == "More data incoming... Click here to stop and grab.";
  }));
  EXPECT_TRUE(form->Timer2.Enabled());
  EXPECT_EQ(form->Timer2.Interval(), 1000u);
  EXPECT_TRUE(form->Timer1.Enabled());
  ASSERT_TRUE(WaitCaptures(1));
  EXPECT_EQ(Preview().Height(), 700);
  const TImRGB pixel = reinterpret_cast<TImRGB*>(Preview().RowData(350))[150];
  EXPECT_EQ(pixel.r, 0);
  EXPECT_EQ(pixel.g, 128);
  EXPECT_EQ(pixel.b, 255);
  EXPECT_FALSE(form->Timer2.Enabled());
  EXPECT_FALSE(form->Timer1.Enabled());
  EXPECT_FALSE(form->Label5.get_visible());
  EXPECT_TRUE(form->FPageGrabbed);

  // Without a time-out only the link grabs.
  form->SpinEdit5.set_value(0);
  form->ImageBox1->ClearImage();
  form->Button1Click();
  ASSERT_TRUE(PumpUntil([&] {
    return form->Label5.get_visible() &&
           form->Label5.get_text() == "More data incoming... Click here to stop and grab.";
  }));
  EXPECT_FALSE(form->Timer2.Enabled());
  form->Label5Click();
  ASSERT_TRUE(WaitCaptures(2));
  EXPECT_EQ(Preview().Height(), 700);
  form->ToolButton4Click();
}

// A page that starts a download as it loads (a link asking for its target to be saved,
// clicked by its script): the window writes nothing, says so in its log, and captures the page.
TEST_F(TMainWindow, ADownloadThePageStartsIsRefusedInTheLogAndThePageCaptured) {
  const std::string page =
      "<!DOCTYPE html><html><head><title>Dropper</title><style>body{margin:0}</style></head>"
      "<body><div style=\"width:300px;height:700px;background:rgb(0,128,255)\"></div><script>"
      "const a = document.createElement('a'); a.download = 'dropped.txt'; "
      "a.href = 'data:text/plain,x'; document.body.appendChild(a); a.click();</script>"
      "</body></html>";
  vistrel_test::TLocalServer server(
      "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
          std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page,
      true);
  ASSERT_GT(server.Port(), 0);
  Open("about:blank");
  // A download let through would be written into the watch's folder.
  vistrel_test::TDownloadWatch watch(form->WebBrowser1.View());
  ASSERT_TRUE(LoadAndCapture(server.Url()));
  EXPECT_TRUE(PumpUntil([&] { return Logged("Refused a download of data:text/plain,x"); }, 5000))
      << form->LogText();
  EXPECT_EQ(watch.GivenAPlace(), 0);
  EXPECT_TRUE(watch.Files().empty());
  EXPECT_EQ(Preview().Height(), 700);
  const TImRGB pixel = reinterpret_cast<TImRGB*>(Preview().RowData(350))[150];
  EXPECT_EQ(pixel.b, 255);
  EXPECT_TRUE(dialogs->Of("error").empty());
}

TEST_F(TMainWindow, SelectionIsCarriedToTheNextCaptureAndSaveCropsToIt) {
  TTempFolder folder;
  Open(FixtureUrl("coords.html?w=400&h=300"));
  ASSERT_TRUE(WaitCaptures(1));
  form->Button4Click();
  ASSERT_EQ(dialogs->Of("message").size(), 1u);
  EXPECT_EQ(dialogs->Of("message")[0].Text, "No selection active.");
  EXPECT_EQ(dialogs->Of("message")[0].Title, "Vistrel KESTORA");
  EXPECT_TRUE(form->rbManSelection.get_active());

  // Columns 10 to 109 and rows 20 to 69.
  form->ImageBox1->SelectRect(10, 20, 110, 70, imsmReplace);
  Click(form->Button4);
  EXPECT_EQ(form->SpinEdit1.get_value_as_int(), 10);
  EXPECT_EQ(form->SpinEdit2.get_value_as_int(), 20);
  EXPECT_EQ(form->SpinEdit3.get_value_as_int(), 109);
  EXPECT_EQ(form->SpinEdit4.get_value_as_int(), 69);
  EXPECT_TRUE(form->rbAutoSelect.get_active());
  Click(form->XPBitBtn4);
  EXPECT_FALSE(form->ImageBox1->HasSelection());

  ASSERT_TRUE(LoadAndCapture(FixtureUrl("coords.html?w=500&h=400")));
  ASSERT_EQ(Preview().Width(), 500);
  ASSERT_TRUE(form->ImageBox1->HasSelection());
  EXPECT_EQ(form->ImageBox1->SelectionLeft(), 10);
  EXPECT_EQ(form->ImageBox1->SelectionTop(), 20);
  EXPECT_EQ(form->ImageBox1->SelectionRight(), 108);
  EXPECT_EQ(form->ImageBox1->SelectionBottom(), 68);

  // Save crops first, and a second save writes the cropped image again.
  form->rbBMP.set_active(true);
  form->ePath.set_text(folder.Path());
  for (int save = 0; save < 2; ++save) {
    Click(form->XPBitBtn1);
    ASSERT_EQ(folder.Names().size(), static_cast<size_t>(save + 1));
    const TDecoded bmp = Decode("bmptopnm", folder.Path() + "/" + folder.Names()[save]);
    ASSERT_EQ(bmp.Width, 99);
    ASSERT_EQ(bmp.Height, 49);
    EXPECT_EQ(bmp.At(0, 0), CoordRgb(10, 20));
    EXPECT_EQ(bmp.At(98, 48), CoordRgb(108, 68));
  }
  EXPECT_TRUE(dialogs->Of("error").empty());
}

TEST_F(TMainWindow, AFailedCaptureIsShownAndTheWindowGoesOn) {
  Open(FixtureUrl("coords.html?w=600&h=700"));
  ASSERT_TRUE(WaitCaptures(1));
  form->FPageGrabbed = false;
  // An SVG document has no body to capture.
  ASSERT_TRUE(LoadAndCapture(FixtureUrl("no-body.svg")));
  ASSERT_EQ(dialogs->Of("error").size(), 1u);
  EXPECT_EQ(dialogs->Of("error")[0].Title, "Vistrel KESTORA");
  EXPECT_EQ(dialogs->Of("error")[0].Text,
            "This page has nothing to capture: it has no document body (an image or a drawing "
            "shown on its own, say).");
  EXPECT_EQ(Preview().Width(), 600);  // the last capture stays
  EXPECT_FALSE(form->FPageGrabbed);
  EXPECT_TRUE(form->XPBitBtn6.get_sensitive());

  ASSERT_TRUE(LoadAndCapture(FixtureUrl("coords.html?w=650&h=750")));
  EXPECT_EQ(Preview().Width(), 650);
  EXPECT_TRUE(form->FPageGrabbed);
  EXPECT_EQ(dialogs->Of("error").size(), 1u);
}

// Leaving a page that is still loading (an image that never arrives) for another address: the
// page left completes as its load is cancelled, and its capture is overtaken by the new page,
// which replaces it before that capture or during it (one that answers at once, one that
// answers once that capture runs). No error box; the new page is captured.
TEST_F(TMainWindow, ACaptureOvertakenByANewPageIsDroppedQuietly) {
  TPageServer server;
  Open("about:blank");
  // Tiles, so that the capture of the long page left lasts while the new page comes.
  form->cbFixedOnce.set_active(false);
  form->cbLazyContent.set_active(false);
  for (const std::string next : {"next", "late/later"}) {
    SCOPED_TRACE(next);
    const std::string left = "stall/left-for-" + next.substr(next.rfind('/') + 1);
    form->Edit1.set_text(server.Url(left));
    form->Button1Click();
    ASSERT_TRUE(PumpUntil([&] {
      return server.Asked("never/image-of-" + left.substr(6)) && form->Label5.get_visible() &&
             form->Label5.get_text() == "More data incoming... Click here to stop and grab.";
    }));
    const int before = form->CaptureCount();
    form->FPageGrabbed = false;
    bool released = false;
    auto release = Glib::signal_timeout().connect(
        [&] {
          if (form->Capturing() && !released) {
            released = true;
            server.Release();
          }
          return true;
        },
        2);
    form->Edit1.set_text(server.Url(next));
    form->Button1Click();
    // The new page's capture: where the capture of the page left ends before the new page
    // comes (a slow engine answers the new page late), that capture is whole and counts too.
    ASSERT_TRUE(PumpUntil([&] {
      return form->CaptureCount() > before && !form->Capturing() && form->FPageGrabbed &&
             form->WebBrowser1.LocationURL() == server.Url(next) && Preview().Height() < 2000;
    }));
    release.disconnect();
    EXPECT_TRUE(dialogs->Of("error").empty()) << dialogs->Of("error")[0].Text;
    // The new page, not the 20,000 rows of the page left.
    EXPECT_GT(Preview().Height(), 1500);
  }
}

TEST_F(TMainWindow, SaveDuringACaptureIsRefusedAndTheCaptureCompletes) {
  TTempFolder folder;
  Open("about:blank");
  form->rbJPG.set_active(true);
  form->ePath.set_text(folder.Path());
  // Clicks Save once, while the capture is under way (the engine's waits run the loop).
  bool clicked = false;
  auto probe = Glib::signal_timeout().connect(
      [&] {
        if (form->Capturing() && !clicked) {
          clicked = true;
          Click(form->XPBitBtn1);
        }
        return true;
      },
      2);
  ASSERT_TRUE(LoadAndCapture(FixtureUrl("coords.html?w=400&h=4000")));
  probe.disconnect();
  ASSERT_TRUE(clicked);
  ASSERT_EQ(dialogs->Of("message").size(), 1u);
  EXPECT_EQ(dialogs->Of("message")[0].Text,
            "A page is being captured. Save it when the capture has finished.");
  EXPECT_TRUE(folder.Names().empty());
  EXPECT_EQ(Preview().Height(), 4000);
  const TImRGB pixel = reinterpret_cast<TImRGB*>(Preview().RowData(3999))[399];
  EXPECT_EQ(pixel.r, CoordRgb(399, 3999)[0]);
  EXPECT_EQ(pixel.g, CoordRgb(399, 3999)[1]);
  EXPECT_EQ(pixel.b, CoordRgb(399, 3999)[2]);
}

TEST_F(TMainWindow, QuitAsksAndAnOpenPdfIsWrittenOut) {
  TTempFolder folder;
  Open(FixtureUrl("coords.html?w=300&h=200"));
  ASSERT_TRUE(WaitCaptures(1));
  form->ePath.set_text(folder.Path());
  Click(form->XPBitBtn2);
  ASSERT_TRUE(form->FPdfOpen);
  Click(form->XPBitBtn1);
  const std::string pdf = form->FPdfFileName;

  dialogs->ConfirmAnswers = {false};
  Click(form->Button2);
  Pump(20);
  ASSERT_EQ(dialogs->Of("confirm").size(), 1u);
  EXPECT_EQ(dialogs->Of("confirm")[0].Text, "Do you really want to exit ?");
  EXPECT_TRUE(form->get_visible());
  // The document is written out when it is closed, here by the quit.
  EXPECT_TRUE(folder.Names().empty());

  dialogs->ConfirmAnswers = {true};
  form->close();
  // The window is gone once it has closed.
  ASSERT_TRUE(PumpUntil([&] { return form->gobj() == nullptr || !form->get_visible(); }));
  EXPECT_NE(RunTool("qpdf --check '" + pdf + "'"), "FAILED");
  EXPECT_EQ(PdfPages(pdf), 1);
}

// The question on leaving the browser page is asked while the tab's click is still going on.
// Answered No with the pointer, the tab must still take the next click (and ask again), and
// the configuration page's controls theirs.
TEST_F(TMainWindow, AfterNoToTheQuestionOnLeavingTheBrowserPageThePointerStillWorks) {
  TTempFolder folder;
  auto questions = std::make_shared<TModalQuestions>();
  dialogs = questions;
  form = std::make_unique<TForm1>(dialogs, FixtureUrl("coords.html?w=300&h=200"));
  questions->Parent = form.get();
  form->present();
  ASSERT_TRUE(WaitCaptures(1));
  form->ePath.set_text(folder.Path());
  Click(form->XPBitBtn2);
  ASSERT_TRUE(form->FPdfOpen);

  TXTest x, xBox;
  ASSERT_TRUE(x.Load() && xBox.Load()) << "no XTest library";
  const std::pair<int, int> at{40, 40};
  ASSERT_TRUE(x.Place(GTK_WIDGET(form->gobj()), at.first, at.second))
      << "the window did not move (the X11 backend is needed)";
  Gtk::Widget* tab = form->XPPageControl1.get_tab_label(form->XPTabSheet2);
  ASSERT_NE(tab, nullptr);
  const auto [tabX, tabY] = OnScreen(*tab, *form, at);

  // However the test ends, the button goes up, no answer is left waiting and the pointer
  // leaves the window.
  std::vector<sigc::connection> answers;
  bool pressed = false;
  const std::shared_ptr<void> cleanUp(nullptr, [&](void*) {
    for (auto& answer : answers) answer.disconnect();
    if (pressed) x.Release(1);
    x.MoveTo(1279, 1023);
  });
  auto pressTab = [&] {
    x.MoveTo(tabX, tabY);
    pressed = true;
    x.Press(1);
  };

  // Answers the question, once it is shown, as a person does: the button that pressed the tab
  // is let go, then the answer is clicked in the box.
  auto answerWith = [&](const std::string& answer) {
    auto answered = std::make_shared<bool>(false);
    answers.push_back(Glib::signal_timeout().connect(
        [&, answer, answered] {
          Gtk::Window* box = nullptr;
          Gtk::Button* button = MessageBoxButton(answer, &box);
          if (button == nullptr) return true;
          pressed = false;
          x.Release(1);
          const std::pair<int, int> boxAt{500, 400};
          if (!xBox.Place(GTK_WIDGET(box->gobj()), boxAt.first, boxAt.second)) return true;
          const auto [bx, by] = OnScreen(*button, *box, boxAt);
          xBox.Click(bx, by);
          *answered = true;
          return false;
        },
        20));
    return answered;
  };

  auto no = answerWith("No");
  pressTab();
  ASSERT_TRUE(PumpUntil([&] { return *no; }, 10000));
  Pump(100);
  ASSERT_EQ(questions->Of("confirm").size(), 1u);
  EXPECT_EQ(form->XPPageControl1.get_current_page(), 0);
  EXPECT_TRUE(form->FPdfOpen);

  // The tab asks again, and Yes goes to the configuration page.
  auto yes = answerWith("Yes");
  pressTab();
  ASSERT_TRUE(PumpUntil([&] { return *yes; }, 10000)) << "the tab did not react to the click";
  ASSERT_TRUE(PumpUntil([&] { return form->XPPageControl1.get_current_page() == 1; }, 5000));
  EXPECT_FALSE(form->FPdfOpen);
  EXPECT_EQ(questions->Of("confirm").size(), 2u);

  // And the page's controls take clicks.
  ASSERT_TRUE(PumpUntil([&] { return form->rbJPG.get_mapped() && form->rbJPG.get_width() > 0; }));
  Pump(100);
  const auto [jpgX, jpgY] = OnScreen(form->rbJPG, *form, at);
  x.Click(jpgX, jpgY);
  EXPECT_TRUE(PumpUntil([&] { return form->rbJPG.get_active(); }, 5000))
      << "the click did not reach the configuration page";
}

}  // namespace
