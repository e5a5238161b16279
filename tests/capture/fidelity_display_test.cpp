// Captures beside the engine's own one-pass snapshot of the full document, taken in the same
// process right after the capture: elements that stay put while the page scrolls (fixed and
// sticky ones) appear once, where the one-pass render has them, and hide nothing; real pages
// written by others come out as the one-pass render shows them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "capture/uhtmlrender.h"
#include "support/webkit_test_support.h"

using namespace vistrel_test;

namespace {

std::unique_ptr<TPlatformBitmap> FullDocumentSnapshot(TWebKitBrowser& browser) {
  std::string error;
  GdkTexture* texture = browser.Snapshot(WEBKIT_SNAPSHOT_REGION_FULL_DOCUMENT, error);
  if (!texture) {
    ADD_FAILURE() << "the engine's full-document snapshot failed: " << error;
    return nullptr;
  }
  auto image = std::make_unique<TPlatformBitmap>(gdk_texture_get_width(texture),
                                                 gdk_texture_get_height(texture),
                                                 TPlatformPixelFormat::pf24bit);
  DrawTexture(texture, *image, 0, 0);
  g_object_unref(texture);
  return image;
}

// Rows of `image` that differ from the same rows of `expected`: a row differs when more than
// `tolerance` of its pixels differ by more than 8 in a channel. Reports the first few as
// failures when `report` is set.
int DifferingRows(const TPlatformBitmap& image, const TPlatformBitmap& expected,
                  double tolerance = 0.0, bool report = true) {
  int rows = 0;
  for (int y = 0; y < image.Height(); ++y) {
    int wrong = 0, first = -1;
    for (int x = 0; x < image.Width(); ++x) {
      const TPaletteEntry a = image.PixelColor(x, y), b = expected.PixelColor(x, y);
      if (std::abs(a.Red - b.Red) > 8 || std::abs(a.Green - b.Green) > 8 ||
          std::abs(a.Blue - b.Blue) > 8) {
        if (first < 0) first = x;
        ++wrong;
      }
    }
    if (wrong > tolerance * image.Width()) {
      if (rows++ < 5 && report) {
        const TPaletteEntry a = image.PixelColor(first, y), b = expected.PixelColor(first, y);
        ADD_FAILURE() << "row " << y << ": " << wrong << " pixels differ, the first at " << first
                      << ": " << int(a.Red) << "," << int(a.Green) << "," << int(a.Blue)
                      << " instead of " << int(b.Red) << "," << int(b.Green) << "," << int(b.Blue);
      }
    }
  }
  return rows;
}

// Whether the engine paints the page alike twice: on a failed comparison this tells a fault
// of the capture (the engine agrees with itself) from the engine's own unrest (a caret, a
// glyph drawn one way and then another).
std::string EnginesOwnRepeat(TWebKitBrowser& browser, const TPlatformBitmap& first) {
  auto again = FullDocumentSnapshot(browser);
  if (!again || again->Height() != first.Height()) return "; a second paint of the engine failed";
  return "; a second paint of the engine differs from its first in " +
         std::to_string(DifferingRows(*again, first, 0.0, false)) + " rows";
}

// Captures the page in tiles, or in the one paint that serves short pages by default; either
// way with no notice to give.
std::unique_ptr<TPlatformBitmap> CaptureBy(TWebKitBrowser& browser, bool onePaint) {
  std::vector<std::string> notices;
  TCaptureOptions options;
  options.OnePaintWhereFaster = onePaint;
  options.OnNotice = [&](const std::string& text) { notices.push_back(text); };
  int paints = 0;
  options.OnProgress = [&](int, int total) { paints = total; };
  auto image = RenderWholePage(browser, PageCaptureSize(browser), options);
  EXPECT_TRUE(notices.empty()) << notices.front();
  EXPECT_EQ(paints == 1, onePaint) << paints << " paints";
  return image;
}

int CountColor(const TPlatformBitmap& image, int x, TPaletteEntry color) {
  int count = 0;
  for (int y = 0; y < image.Height(); ++y) count += image.PixelColor(x, y) == color;
  return count;
}

TEST(CaptureFidelity, FixedAndStickyElementsAppearOnceWhereTheOnePassRenderHasThem) {
  struct TCase {
    const char* page;
    int column;            // a column the element covers
    TPaletteEntry colour;  // the element's colour
    int rows;              // how many rows of that column it covers
  };
  const TCase cases[] = {
      {"fixed-header.html", 10, {200, 0, 0}, 40},
      {"sticky-header.html", 10, {200, 0, 0}, 50},
      {"sticky-sidebar.html", 10, {0, 0, 200}, 200},
      {"fixed-banner.html", 300, {250, 200, 0}, 60},
      {"sticky-table.html", 10, {120, 0, 120}, 40},
      // Pinned by the page's own scroll handler, which must not run between the tiles.
      {"scroll-fixed-header.html", 10, {200, 0, 0}, 40},
      // As tall as the view: beside the whole page, as the one-pass render stretches it.
      {"fixed-sidebar.html", 10, {20, 40, 90}, 3000 - 30},
      // Columns fixed below a fixed header, on the left and on the right: beside the whole page
      // too, from below the header.
      {"fixed-columns.html", 10, {20, 40, 90}, 3000},
      {"fixed-columns.html", 390, {90, 40, 20}, 3000},
      // Stuck to the bottom of the view until the flow brings it up: in its place above the
      // footer, as the one-pass render has it.
      {"sticky-bottom-bar.html", 10, {0, 150, 0}, 40},
      // Stretched over the view by its offsets: over the whole page in the one-pass render.
      {"fixed-backdrop.html", 10, {127, 127, 127}, 3000},
      {"fixed-wide-header.html", 1000, {200, 0, 0}, 40},
      // Behind the page: in the first view, the background colour below it.
      {"fixed-background.html", 10, {250, 250, 250}, 3000 - 300},
  };
  TBrowserWindowFixture f(400, 300);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.page);
    ASSERT_TRUE(f.Load(FixtureUrl(c.page)));
    auto tiled = CaptureBy(f.browser, false);
    auto expected = FullDocumentSnapshot(f.browser);
    ASSERT_TRUE(expected);
    ASSERT_EQ(tiled->Width(), expected->Width());
    ASSERT_EQ(tiled->Height(), expected->Height());
    EXPECT_EQ(CountColor(*expected, c.column, c.colour), c.rows);
    EXPECT_EQ(CountColor(*tiled, c.column, c.colour), c.rows);
    EXPECT_EQ(DifferingRows(*tiled, *expected), 0);
    // One paint, with the tiles of the corners the view shows only scrolled, is the tiling.
    auto painted = CaptureBy(f.browser, true);
    ASSERT_EQ(painted->Height(), tiled->Height());
    EXPECT_EQ(DifferingRows(*painted, *tiled), 0);
  }
}

// A user who has scrolled down before grabbing: the page's script has pinned its menu bar to
// the top of the view and taken it out of the flow. The capture shows the page from its top,
// so the page is let answer the scroll back there first: the bar is back in its place under
// the banner, once, and the page has its full height.
TEST(CaptureFidelity, AMenuBarPinnedByTheSiteWhileScrolledIsBackInItsPlace) {
  TBrowserWindowFixture f(400, 300);
  ASSERT_TRUE(f.Load(FixtureUrl("scroll-fixed-header.html")));
  std::shared_ptr<IHTMLElement2> page;
  ASSERT_EQ(FindScrollElement(f.browser, page), S_OK);
  page->SetScrollTop(500);
  auto pinned = [&] {
    JSCValue* value = f.browser.Evaluate("document.querySelector('nav').className", "reading");
    char* text = jsc_value_to_string(value);
    const bool stuck = std::string(text) == "stuck";
    g_free(text);
    g_object_unref(value);
    return stuck;
  };
  ASSERT_TRUE(PumpUntil(pinned, 5000)) << "the page's script did not pin its menu bar";
  std::vector<std::string> notices;
  TCaptureOptions options;
  options.OnNotice = [&](const std::string& text) { notices.push_back(text); };
  auto image = RenderWholePage(f.browser, PageCaptureSize(f.browser), options);
  EXPECT_TRUE(notices.empty()) << notices.front();
  EXPECT_FALSE(pinned());
  EXPECT_EQ(image->Height(), 60 + 40 + 30 * 100);
  EXPECT_EQ(CountColor(*image, 10, {200, 0, 0}), 40);
  EXPECT_TRUE((image->PixelColor(10, 59) == TPaletteEntry{0, 120, 0}));
  EXPECT_TRUE((image->PixelColor(10, 60) == TPaletteEntry{200, 0, 0}));
  EXPECT_TRUE((image->PixelColor(10, 99) == TPaletteEntry{200, 0, 0}));
  auto expected = FullDocumentSnapshot(f.browser);
  ASSERT_TRUE(expected);
  ASSERT_EQ(image->Height(), expected->Height());
  EXPECT_EQ(DifferingRows(*image, *expected), 0);
}

// How the tab of fixed-middle.html stands: its position and its own style attribute.
std::string TabStyles(TWebKitBrowser& browser) {
  JSCValue* value = browser.Evaluate(
      "(t => getComputedStyle(t).position + ' ' + t.getAttribute('style'))"
      "(document.getElementById('tab'))",
      "reading");
  char* text = jsc_value_to_string(value);
  const std::string result = text;
  g_free(text);
  g_object_unref(value);
  return result;
}

// A tab fixed halfway down the view (placed against the view's height, as sites place the
// buttons that fold a column): the engine's one-pass render lays the page out in a view as tall
// as the page and would put it halfway down the page. The tiles show it where the first view
// does, and the one paint must too, whatever road it takes: a short page as it stands, one
// with a bottom banner painted with the corner tiles, one scrolled by the user and taken back,
// and a long one. The page keeps its own styles afterwards.
TEST(CaptureFidelity, AFixedTabHalfwayDownTheViewStaysWhereTheFirstViewShowsIt) {
  struct TCase {
    const char* hash;
    bool scrolled;
    int height;
  };
  const TCase cases[] = {
      {"", false, 3000},       {"#banner", false, 3000}, {"", true, 3000},
      {"#long", false, 15000}, {"#long", true, 15000},
  };
  const TPaletteEntry tab{0, 0, 200}, small{200, 0, 200};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string("fixed-middle.html") + c.hash + (c.scrolled ? " scrolled" : ""));
    // A browser of its own: only the fragment changes from one case to the next.
    TBrowserWindowFixture f(400, 300);
    ASSERT_TRUE(f.Load(FixtureUrl("fixed-middle.html") + c.hash));
    const std::string before = TabStyles(f.browser);
    EXPECT_EQ(before, "fixed color:white");
    auto scroll = [&] {
      if (!c.scrolled) return;
      std::shared_ptr<IHTMLElement2> page;
      ASSERT_EQ(FindScrollElement(f.browser, page), S_OK);
      page->SetScrollTop(500);
    };
    scroll();
    auto tiled = CaptureBy(f.browser, false);
    ASSERT_EQ(tiled->Height(), c.height);
    // Once each, the tab's middle halfway down the first view.
    EXPECT_EQ(CountColor(*tiled, 46, tab), 40);
    EXPECT_EQ(CountColor(*tiled, 250, small), 30);
    JSCValue* value = f.browser.Evaluate("document.documentElement.clientHeight / 2", "reading");
    const int middle = jsc_value_to_int32(value);
    g_object_unref(value);
    EXPECT_TRUE(tiled->PixelColor(46, middle - 20) == tab);
    EXPECT_TRUE(tiled->PixelColor(46, middle + 19) == tab);
    scroll();
    auto painted = CaptureBy(f.browser, true);
    ASSERT_EQ(painted->Height(), tiled->Height());
    EXPECT_EQ(DifferingRows(*painted, *tiled), 0);
    EXPECT_EQ(TabStyles(f.browser), before);
  }
}

// An application shell whose body does not scroll but whose text pane does: the capture lays
// the pane's 40 sections out whole, with the header above, the navigation column beside all of
// them and the footer below, by one paint and by tiles alike; the page gets its layout and
// the pane its scroll position back.
TEST(CaptureFidelity, AnInnerElementThatScrollsThePageIsCapturedWholeWithThePageAroundIt) {
  TBrowserWindowFixture f(400, 300);
  ASSERT_TRUE(f.Load(FixtureUrl("inner-scroller.html")));
  auto pane = [&](const std::string& expression) {
    JSCValue* value =
        f.browser.Evaluate("(m => " + expression + ")(document.querySelector('main'))", "reading");
    const int result = jsc_value_to_int32(value);
    g_object_unref(value);
    return result;
  };
  pane("m.scrollTop = 700");
  const int height = 60 + 40 * 100 + 30;
  for (const bool onePaint : {true, false}) {
    SCOPED_TRACE(onePaint ? "one paint" : "tiles");
    auto image = CaptureBy(f.browser, onePaint);
    ASSERT_EQ(image->Height(), height);
    EXPECT_EQ(image->Width(), 400);
    EXPECT_EQ(CountColor(*image, 10, {200, 0, 0}), 60);
    EXPECT_EQ(CountColor(*image, 10, {20, 40, 90}), 40 * 100);
    EXPECT_EQ(CountColor(*image, 10, {60, 60, 60}), 30);
    // Every section, each in its place.
    for (int r = 0; r < 40; ++r) {
      const TPaletteEntry section{0, static_cast<uint8_t>((r * 101 + 60) % 256),
                                  static_cast<uint8_t>((r * 29 + 120) % 256)};
      EXPECT_TRUE(image->PixelColor(200, 60 + r * 100 + 50) == section) << "section " << r;
    }
    EXPECT_EQ(pane("m.scrollHeight - m.clientHeight"), 40 * 100 - (300 - 60 - 30));
    EXPECT_EQ(pane("m.scrollTop"), 700);
  }
}

// A page too busy to answer the look in time fails the capture; the look still runs once the
// page is free again, and what it pinned for the paint is set free right behind it.
TEST(CaptureFidelity, APaintGivenUpOnLeavesNothingPinned) {
  TBrowserWindowFixture f(400, 300);
  ASSERT_TRUE(f.Load(FixtureUrl("fixed-middle.html")));
  const TPoint size = PageCaptureSize(f.browser);
  THoldingServer server;
  webkit_web_view_evaluate_javascript(f.browser.View(), server.BlockingScript().c_str(), -1,
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
  f.browser.SetAnswerTimeout(std::chrono::milliseconds(1000));
  EXPECT_THROW(RenderWholePage(f.browser, size, TCaptureOptions()), EBrowserError);
  server.Release();
  f.browser.SetAnswerTimeout(std::chrono::milliseconds(10000));
  EXPECT_EQ(TabStyles(f.browser), "fixed color:white");
}

// Real pages written by others (Debian's Python documentation): a tutorial page and a long
// library reference, with a sticky sidebar, code blocks and a search box, in a view of a
// desktop's size and in a narrow one where the pages show a fixed menu bar instead.
TEST(CaptureFidelity, RealDocumentationPagesComeOutAsTheOnePassRenderShowsThem) {
  const std::string docs = "/usr/share/doc/python3.11/html/";
  ASSERT_TRUE(std::filesystem::exists(docs + "index.html"))
      << "the Python documentation (Debian package python3.11-doc) is not installed; "
         "scripts/setup.sh installs it";
  struct TCase {
    const char* page;
    int viewWidth, viewHeight;
    // Of each row's pixels, how many may differ from the one-pass render: from 1024 pixels
    // wide the pages show a button fixed halfway down the view, which that render puts
    // halfway down the page.
    double tolerance;
  };
  const TCase cases[] = {
      {"tutorial/introduction.html", 1000, 700, 0},
      {"library/functions.html", 1000, 700, 0},
      {"tutorial/introduction.html", 470, 380, 0},
      {"tutorial/introduction.html", 1280, 1000, 0.01},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.page) + " in " + std::to_string(c.viewWidth) + " x " +
                 std::to_string(c.viewHeight));
    TBrowserWindowFixture f(c.viewWidth, c.viewHeight);
    ASSERT_TRUE(f.Load("file://" + docs + c.page));
    auto image = CaptureBy(f.browser, false);
    auto expected = FullDocumentSnapshot(f.browser);
    ASSERT_TRUE(expected);
    ASSERT_EQ(image->Width(), expected->Width());
    ASSERT_EQ(image->Height(), expected->Height());
    EXPECT_GT(image->Height(), 3 * c.viewHeight);
    const int differing = DifferingRows(*image, *expected, c.tolerance);
    EXPECT_EQ(differing, 0) << (differing > 0 ? EnginesOwnRepeat(f.browser, *expected) : "");
    auto painted = CaptureBy(f.browser, true);
    ASSERT_EQ(painted->Height(), image->Height());
    EXPECT_EQ(DifferingRows(*painted, *image), 0);
  }
}

}  // namespace
