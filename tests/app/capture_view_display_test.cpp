// A capture as the user follows it in the window: the stages in the status line, the bar,
// Save held back until the capture is in the preview, and the width pages are captured at.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/form_fixture.h"
#include "workflow/settings.h"

namespace {

using namespace apptest;
using TCaptureView = TMainWindowTest;

// What the window showed at each change of its status line.
struct TStage {
  std::string Text;
  bool Capturing = false;
  bool SaveEnabled = false;
};

// "Loading images 3 of 12", "Capturing 600 x 4,000: part 3 of 12": a count, done of total.
bool ShowsCount(const std::string& shown, int& done, int& total) {
  const size_t part = shown.find(": part ");
  const char* count = shown.rfind(" Loading images ", 0) == 0 ? shown.c_str() + 16
                      : part != std::string::npos             ? shown.c_str() + part + 7
                                                              : nullptr;
  return count && std::sscanf(count, "%d of %d", &done, &total) == 2 && total > 0;
}

// Follows a capture in the window: the status line's stages, and where the bar went while the
// status line showed a count (the page's images in, the parts done).
struct TFollower {
  struct TMove {
    std::string Shown;
    double Bar;
  };
  TForm1& form;
  std::vector<TStage> stages;
  std::vector<TMove> countedMoves;
  sigc::connection status, bar;
  explicit TFollower(TForm1& f) : form(f) {
    status = form.XPStatusBar1.property_label().signal_changed().connect([this] {
      stages.push_back(
          {form.XPStatusBar1.get_text(), form.Capturing(), form.XPBitBtn1.get_sensitive()});
    });
    bar = form.ProgressBar1.property_fraction().signal_changed().connect([this] {
      const std::string shown = form.XPStatusBar1.get_text();
      int done = 0, total = 0;
      if (form.Capturing() && ShowsCount(shown, done, total))
        countedMoves.push_back({shown, form.ProgressBar1.get_fraction()});
    });
  }
  ~TFollower() {
    status.disconnect();
    bar.disconnect();
  }
  // Once the capture counts, the bar shows that count and nothing else: the moves that did
  // not.
  std::vector<std::string> StrayMoves() const {
    std::vector<std::string> stray;
    for (const TMove& move : countedMoves) {
      int done = 0, total = 0;
      ShowsCount(move.Shown, done, total);
      if (std::abs(move.Bar - static_cast<double>(done) / total) > 1e-9)
        stray.push_back(move.Shown + ": the bar at " + std::to_string(move.Bar));
    }
    return stray;
  }
};

TEST_F(TCaptureView, TheStagesReachTheStatusLineAndSaveWaitsForThePreview) {
  Open("about:blank");
  // JPEG: the button rule enables Save as soon as a capture is there.
  form->rbJPG.set_active(true);
  ASSERT_TRUE(PumpUntil([&] { return form->WebBrowser1.LocationURL() == "about:blank"; }));
  Pump(50);
  auto follower = std::make_unique<TFollower>(*form);
  double moved = 0;
  auto bar = form->ProgressBar1.property_fraction().signal_changed().connect([&] {
    if (form->Capturing()) moved = std::max(moved, form->ProgressBar1.get_fraction());
  });
  ASSERT_TRUE(LoadAndCapture(FixtureUrl("coords.html?w=600&h=4000")));
  bar.disconnect();
  const std::vector<TStage> stages = follower->stages;
  EXPECT_EQ(follower->StrayMoves(), std::vector<std::string>{});
  follower.reset();

  ASSERT_FALSE(stages.empty());
  bool sized = false, parts = false;
  for (const TStage& stage : stages) {
    // The last stage, the size captured, is shown once the image is in the preview.
    if (!stage.Capturing || stage.Text.rfind(" Captured ", 0) == 0) continue;
    EXPECT_FALSE(stage.SaveEnabled) << stage.Text;
    sized |= stage.Text == " Capturing 600 x 4,000 pixels ...";
    parts |= stage.Text.rfind(" Capturing 600 x 4,000: part ", 0) == 0;
  }
  EXPECT_TRUE(sized);
  EXPECT_TRUE(parts);
  EXPECT_GT(moved, 0);
  EXPECT_EQ(form->XPStatusBar1.get_text().raw(), " Captured 600 x 4,000 pixels");
  EXPECT_EQ(Preview().Height(), 4000);
  EXPECT_TRUE(form->XPBitBtn1.get_sensitive());
  EXPECT_EQ(form->ProgressBar1.get_fraction(), 0);

  // Pages whose images load only when they come into view: the wait for them is a stage,
  // which counts the page's images in as they come, from none to all.
  struct TLazyPage {
    const char* page;
    int images;
  } lazyPages[] = {{"lazy.html?script", 1}, {"lazy-placeholder.html", 4}};
  for (const TLazyPage& c : lazyPages) {
    SCOPED_TRACE(c.page);
    follower = std::make_unique<TFollower>(*form);
    ASSERT_TRUE(LoadAndCapture(FixtureUrl(c.page)));
    follower->status.disconnect();
    follower->bar.disconnect();
    EXPECT_EQ(follower->StrayMoves(), std::vector<std::string>{});
    // The bar moves with the count: each count between none and all was also the bar's.
    int between = 0;
    for (const TStage& stage : follower->stages) {
      int done = 0, total = 0;
      if (stage.Text.rfind(" Loading images ", 0) != 0 || !ShowsCount(stage.Text, done, total) ||
          done == 0 || done == total)
        continue;
      ++between;
      EXPECT_TRUE(
          std::any_of(follower->countedMoves.begin(), follower->countedMoves.end(),
                      [&](const TFollower::TMove& move) { return move.Shown == stage.Text; }))
          << stage.Text;
    }
    EXPECT_EQ(between > 0, c.images > 1);
    bool lateImages = false;
    std::vector<std::string> counted;
    for (const TStage& stage : follower->stages) {
      const bool count = stage.Text.rfind(" Loading images ", 0) == 0;
      if (count) counted.push_back(stage.Text);
      if (stage.Text == " Loading late images ..." || count) {
        // The count follows the stage it details.
        EXPECT_EQ(lateImages, count) << stage.Text;
        lateImages = true;
        EXPECT_TRUE(stage.Capturing) << stage.Text;
        EXPECT_FALSE(stage.SaveEnabled) << stage.Text;
      }
    }
    EXPECT_TRUE(lateImages);
    const std::string of = " of " + std::to_string(c.images) + " ...";
    ASSERT_FALSE(counted.empty());
    EXPECT_EQ(counted.front(), " Loading images 0" + of);
    EXPECT_EQ(counted.back(), " Loading images " + std::to_string(c.images) + of);
    for (const std::string& count : counted)
      EXPECT_EQ(count.substr(count.size() - of.size()), of) << count;
    EXPECT_EQ(form->XPStatusBar1.get_text().raw().rfind(" Captured ", 0), 0u);
  }
}

TEST_F(TCaptureView, AChosenWidthCapturesThePageInAViewOfThatWidthThatIsNotShown) {
  Open("about:blank");
  const std::string page = FixtureUrl("wide-layout.html");
  // As the browser shows it: the window's own browser, narrower than the wide layout.
  ASSERT_EQ(form->SelectedCaptureWidth(), 0);
  ASSERT_TRUE(LoadAndCapture(page));
  const int shown = form->WebBrowser1.Widget().get_width();
  ASSERT_LT(shown, 900);
  EXPECT_EQ(Preview().Width(), shown);
  EXPECT_EQ(reinterpret_cast<TImRGB*>(Preview().RowData(10))[10].r, 200);

  struct TCase {
    guint entry;
    int spin;
    int width;
  } cases[] = {{1, 0, 1024}, {4, 1500, 1500}};
  for (const TCase& c : cases) {
    form->cbCaptureWidth.set_selected(c.entry);
    if (c.spin) form->SpinCaptureWidth.set_value(c.spin);
    ASSERT_EQ(form->SelectedCaptureWidth(), c.width);
    const int windowWidth = form->get_width();
    ASSERT_TRUE(LoadAndCapture(page)) << c.width;
    EXPECT_EQ(Preview().Width(), c.width);
    EXPECT_EQ(Preview().Height(), 1500);
    const TImRGB pixel = reinterpret_cast<TImRGB*>(Preview().RowData(10))[c.width - 10];
    EXPECT_EQ(pixel.b, 200) << c.width;
    EXPECT_EQ(pixel.r, 0) << c.width;
    // The view the user sees, and the window, kept their size; the unseen one lies under
    // the window's content and takes no clicks.
    EXPECT_EQ(form->WebBrowser1.Widget().get_width(), shown);
    EXPECT_EQ(form->get_width(), windowWidth);
    ASSERT_NE(form->WideBrowser(), nullptr);
    Gtk::Widget* hit = form->pick(form->get_width() / 2.0, form->get_height() / 2.0);
    for (Gtk::Widget* w = hit; w != nullptr; w = w->get_parent())
      EXPECT_NE(w, &form->WideBrowser()->Widget());
    EXPECT_EQ(form->XPStatusBar1.get_text().raw(),
              " Captured " + std::string(c.width == 1024 ? "1,024" : "1,500") + " x 1,500 pixels");
  }
  EXPECT_TRUE(dialogs->Of("error").empty());
  // The chosen width is one of the values the window keeps.
  EXPECT_EQ(form->SettingsFromControls().CaptureWidth, 1500);
}

}  // namespace
