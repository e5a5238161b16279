// Browsing with the real window and engine: the toolbar, the address box, Go, and the about
// box with its two pages. Pages come from a local server started by the test.

#include <gtest/gtest.h>

#include <filesystem>

#include "app/unit2.h"
#include "support/form_fixture.h"
#include "support/page_server.h"

namespace {

using namespace apptest;

class TNavigation : public TMainWindowTest {
 protected:
  void SetUp() override {
    Open("about:blank");
    ASSERT_TRUE(PumpUntil([&] { return form->get_mapped(); }));
  }

  // Clicks a toolbar button and waits for the page it leads to.
  bool ClickAndCapture(Gtk::Button& button) {
    const int before = form->CaptureCount();
    Click(button);
    return WaitCaptures(before + 1);
  }

  TPageServer server;
};

TEST_F(TNavigation, BackAndForwardWithoutHistoryDoNothing) {
  const std::string before = form->WebBrowser1.LocationURL();
  Click(form->ToolButton3);
  Click(form->ToolButton2);
  Pump(100);
  EXPECT_TRUE(dialogs->Of("error").empty());
  EXPECT_EQ(form->WebBrowser1.LocationURL(), before);
  EXPECT_EQ(form->CaptureCount(), 0);
}

TEST_F(TNavigation, BackForwardRefreshAndHomeGoWhereTheBrowserSays) {
  ASSERT_TRUE(LoadAndCapture(server.Url("a")));
  ASSERT_TRUE(LoadAndCapture(server.Url("b")));
  ASSERT_TRUE(ClickAndCapture(form->ToolButton3));
  EXPECT_EQ(form->WebBrowser1.LocationURL(), server.Url("a"));
  EXPECT_EQ(form->Edit1.get_text().raw(), server.Url("a"));
  ASSERT_TRUE(ClickAndCapture(form->ToolButton2));
  EXPECT_EQ(form->WebBrowser1.LocationURL(), server.Url("b"));
  // At the end of the history forward does nothing.
  Click(form->ToolButton2);
  EXPECT_TRUE(dialogs->Of("error").empty());

  const size_t asked = server.Paths().size();
  ASSERT_TRUE(ClickAndCapture(form->ToolButton1));
  EXPECT_EQ(server.Paths().size(), asked + 1);
  EXPECT_EQ(server.Paths().back(), "/b");

  ASSERT_TRUE(ClickAndCapture(form->ToolButton5));
  EXPECT_EQ(form->WebBrowser1.LocationURL(), InfoPageAddress());
  EXPECT_TRUE(dialogs->Of("error").empty());
}

TEST_F(TNavigation, StopWithoutABatchStopsTheBrowserAndTheRequestStays) {
  form->Edit1.set_text(server.Url("hang/slow"));
  form->Button1Click();
  ASSERT_TRUE(PumpUntil([&] { return server.Asked("hang/slow"); }));
  const int before = form->CaptureCount();
  Click(form->ToolButton4);
  EXPECT_TRUE(form->FStopRequested);
  // The stopped page completes as it stands and is captured.
  ASSERT_TRUE(WaitCaptures(before + 1));
  EXPECT_TRUE(form->FStopRequested);
}

TEST_F(TNavigation, TheAddressBoxSelectsAllOnTheFirstClickAndEnterPressesGo) {
  form->Edit1.set_text(server.Url("a"));
  form->Edit1Click();
  int start = 0, end = 0;
  ASSERT_TRUE(form->Edit1.get_selection_bounds(start, end));
  EXPECT_EQ(start, 0);
  EXPECT_EQ(end, static_cast<int>(server.Url("a").size()));
  // Later clicks leave the caret where the user put it, until the box is left.
  form->Edit1.select_region(3, 3);
  form->Edit1Click();
  EXPECT_FALSE(form->Edit1.get_selection_bounds(start, end));
  form->Edit1Exit();
  EXPECT_FALSE(form->FAddressSelected);
  form->Edit1Click();
  EXPECT_TRUE(form->Edit1.get_selection_bounds(start, end));

  form->Edit1.grab_focus();
  const int before = form->CaptureCount();
  g_signal_emit_by_name(form->Edit1.gobj(), "activate");
  ASSERT_TRUE(WaitCaptures(before + 1));
  EXPECT_EQ(form->WebBrowser1.LocationURL(), server.Url("a"));
  // Enter let go of the box: the next click selects the whole address again, so that the
  // next address replaces it rather than going into it.
  EXPECT_EQ(gtk_widget_get_focus_child(GTK_WIDGET(form->Edit1.gobj())), nullptr);
  EXPECT_FALSE(form->Edit1.has_focus());
  EXPECT_FALSE(form->FAddressSelected);
  form->Edit1.select_region(3, 3);
  form->Edit1Click();
  ASSERT_TRUE(form->Edit1.get_selection_bounds(start, end));
  EXPECT_EQ(end - start, static_cast<int>(server.Url("a").size()));

  // An empty address goes to the browser as it is; its error is shown.
  form->Edit1.set_text("");
  g_signal_emit_by_name(form->Edit1.gobj(), "activate");
  ASSERT_EQ(dialogs->Of("error").size(), 1u);
  EXPECT_EQ(dialogs->Of("error")[0].Text, "Cannot open an empty address.");
}

TEST_F(TNavigation, AboutShowsTheVersionAndOpensOurOwnPagesInTheDefaultBrowser) {
  TForm2 form2;
  std::vector<std::string> opened;
  form2.OpenInDefaultBrowser = [&](const std::string& address) { opened.push_back(address); };
  form->SetForm2(&form2);

  bool checked = false;
  Glib::signal_timeout().connect(
      [&] {
        if (!form2.get_visible()) return true;
        EXPECT_TRUE(form2.get_modal());
        EXPECT_EQ(form2.Label1.get_text(), " Version KESTORA 1.06");
        EXPECT_EQ(form2.get_title(), "About");
        Click(form2.XPBitBtn1);
        Click(form2.XPBitBtn2);
        EXPECT_TRUE(form2.get_visible());  // the box stays open
        Click(form2.XPBitBtn3);
        checked = true;
        return false;
      },
      10);
  Click(form->XPBitBtn5);  // returns when the box is closed
  ASSERT_TRUE(checked);
  EXPECT_FALSE(form2.get_visible());
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0], TForm2::DonationPageAddress());
  EXPECT_EQ(opened[1], TForm2::SupportPageAddress());
  for (const std::string& address : opened) {
    gchar* file = g_filename_from_uri(address.c_str(), nullptr, nullptr);
    ASSERT_NE(file, nullptr) << address;
    EXPECT_TRUE(std::filesystem::is_regular_file(file)) << file;
    EXPECT_EQ(std::filesystem::path(file).parent_path(), std::filesystem::path(PagesFolder()));
    g_free(file);
  }
  form->SetForm2(nullptr);
}

}  // namespace
