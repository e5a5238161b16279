// The main window as the user meets it: its controls, a capture of a real page, the
// capture's triggers and the selection carried to the next capture.

#include <gtest/gtest.h>

#include "capture/uhtmlrender.h"
#include "support/form_fixture.h"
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
      "Label7",      "rbManSelection",  "rbAutoSelect", "XPGroupBox1", "SpinEdit1", "SpinEdit2",
      "SpinEdit3",   "SpinEdit4",       "Button4",      "Label12",     "Label13",   "ePath",
      "Button5",     "XPGroupBox3",     "rbPDF",        "rbJPG",       "rbBMP",     "rbGIF",
      "XPGroupBox2", "rbAutomatically", "rbManually",   "Label2",      "tbQuality", "Label15",
      "Label14",     "Label1",          "cbSize",       "Label16",     "SpinEdit5", "Label17",
      "cbFixedOnce", "cbLazyContent"};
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

}  // namespace
