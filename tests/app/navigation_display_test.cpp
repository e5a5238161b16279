// Browsing with the real window and engine: the toolbar, the address box, Go, and the about
// box with its two pages. Pages come from a local server started by the test.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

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

// The darkest grey (0 black .. 255 white) of a widget as the window draws it.
int DarkestGrey(Gtk::Window& window, Gtk::Widget& widget) {
  auto paintable = Gtk::WidgetPaintable::create(widget);
  const int w = paintable->get_intrinsic_width(), h = paintable->get_intrinsic_height();
  if (w <= 0 || h <= 0) return -1;
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(GDK_PAINTABLE(paintable->gobj()), snapshot, w, h);
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  if (node == nullptr) return -1;
  graphene_rect_t viewport;
  graphene_rect_init(&viewport, 0, 0, w, h);
  GdkTexture* texture = gsk_renderer_render_texture(
      gtk_native_get_renderer(GTK_NATIVE(window.gobj())), node, &viewport);
  gsk_render_node_unref(node);
  const int tw = gdk_texture_get_width(texture), th = gdk_texture_get_height(texture);
  std::vector<guchar> bgra(static_cast<size_t>(tw) * th * 4);
  gdk_texture_download(texture, bgra.data(), static_cast<gsize>(tw) * 4);
  g_object_unref(texture);
  int darkest = 255;
  for (size_t i = 0; i < bgra.size(); i += 4) {
    // Over the window's light background: a transparent pixel is as light as it.
    const int a = bgra[i + 3];
    const int grey = (bgra[i] * 11 + bgra[i + 1] * 59 + bgra[i + 2] * 30) / 100 + (255 - a);
    darkest = std::min(darkest, grey);
  }
  return darkest;
}

TEST_F(TNavigation, ToolbarPicturesLookEnabledWhenEnabledAndFadedWhenNot) {
  const struct {
    const char* name;
    Gtk::Button& button;
  } tools[] = {{"Back", form->ToolButton3},
               {"Forward", form->ToolButton2},
               {"Stop", form->ToolButton4},
               {"Refresh", form->ToolButton1},
               {"Home", form->ToolButton5}};
  for (const auto& tool : tools) {
    SCOPED_TRACE(tool.name);
    ASSERT_TRUE(tool.button.get_sensitive());
    // The window has drawn the button once.
    ASSERT_TRUE(PumpUntil([&] { return DarkestGrey(*form, tool.button) >= 0; }));
    const int enabled = DarkestGrey(*form, tool.button);
    // As dark as the window's text: a pale grey picture reads as a disabled button.
    EXPECT_LT(enabled, 80);
    // The theme fades a button over a short transition.
    tool.button.set_sensitive(false);
    EXPECT_TRUE(PumpUntil([&] { return DarkestGrey(*form, tool.button) > enabled + 40; }, 3000))
        << "enabled " << enabled << ", disabled " << DarkestGrey(*form, tool.button);
    tool.button.set_sensitive(true);
    EXPECT_TRUE(PumpUntil([&] { return DarkestGrey(*form, tool.button) == enabled; }, 3000));
  }
}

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
