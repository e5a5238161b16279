// Whole-page captures of local pages through the real engine: every pixel where the page
// has it, no seam, gap or doubled row where tiles meet, and no hang on pages that go wrong.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "capture/uhtmlrender.h"
#include "common/temp_folder.h"
#include "support/webkit_test_support.h"

using namespace vistrel_test;

namespace {

constexpr int kViewWidth = 400;
constexpr int kViewHeight = 300;

TPaletteEntry BandColor(int row, int column) {
  return TPaletteEntry{static_cast<uint8_t>((row * 53 + column * 97) % 256),
                       static_cast<uint8_t>((row * 101 + column * 31 + 60) % 256),
                       static_cast<uint8_t>((row * 29 + column * 151 + 120) % 256)};
}

constexpr TPaletteEntry kWhite{255, 255, 255};

// Captures the page the way the main window does: at the capture size of the page.
std::unique_ptr<TPlatformBitmap> Capture(TWebKitBrowser& browser,
                                         const TCaptureOptions& options = {}) {
  return RenderWholePage(browser, PageCaptureSize(browser), options);
}

// Counts the pixels that differ from `expected(x, y)` and reports the first few.
template <class F>
int CountWrong(const TPlatformBitmap& image, F expected) {
  int wrong = 0;
  for (int y = 0; y < image.Height(); ++y)
    for (int x = 0; x < image.Width(); ++x) {
      const TPaletteEntry want = expected(x, y);
      const TPaletteEntry got = image.PixelColor(x, y);
      if (!(got == want) && wrong++ < 5)
        ADD_FAILURE() << "pixel " << x << "," << y << " is " << int(got.Red) << ","
                      << int(got.Green) << "," << int(got.Blue) << " instead of " << int(want.Red)
                      << "," << int(want.Green) << "," << int(want.Blue);
    }
  return wrong;
}

TEST(WholePageCapture, EveryPixelOfATallOrWidePageLandsAtItsPlace) {
  TBrowserWindowFixture f(kViewWidth, kViewHeight);
  // Tall in one column, wide in one row, and both: columns right to left meet rows bottom
  // to top, with the last column and row shorter than a step.
  struct {
    int width, height;
  } pages[] = {{kViewWidth, 3000}, {2500, kViewHeight}, {1111, 1733}};
  // In tiles, and in the one paint that serves pages of this size by default.
  for (const bool onePaint : {false, true})
    for (const auto& page : pages) {
      SCOPED_TRACE(onePaint ? "one paint" : "tiles");
      ASSERT_TRUE(f.Load(FixtureUrl("coords.html?w=" + std::to_string(page.width) +
                                    "&h=" + std::to_string(page.height))));
      TCaptureOptions options;
      options.OnePaintWhereFaster = onePaint;
      int paints = 0;
      options.OnProgress = [&](int, int total) { paints = total; };
      auto image = Capture(f.browser, options);
      ASSERT_EQ(image->Width(), page.width);
      ASSERT_EQ(image->Height(), page.height);
      EXPECT_EQ(image->PixelFormat(), TPlatformPixelFormat::pf24bit);
      EXPECT_EQ(paints > 1, !onePaint);
      EXPECT_EQ(CountWrong(*image, CoordColor), 0) << page.width << " x " << page.height;
    }
}

// The body's default margins lie around the content: the capture has them, white, where the
// page can be scrolled to them (the right margin lies beyond the page's scroll width), and
// the content between them pixel for pixel.
TEST(WholePageCapture, APageWithTheDefaultBodyMarginsIsCapturedWithItsMargins) {
  TBrowserWindowFixture f(kViewWidth, kViewHeight);
  ASSERT_TRUE(f.Load(FixtureUrl("coords-margins.html?w=900&h=1500")));
  auto image = Capture(f.browser);
  ASSERT_EQ(image->Width(), 8 + 900);
  ASSERT_EQ(image->Height(), 8 + 1500 + 8);
  EXPECT_EQ(CountWrong(*image,
                       [](int x, int y) {
                         return x >= 8 && y >= 8 && y < 1508 ? CoordColor(x - 8, y - 8) : kWhite;
                       }),
            0);
}

TEST(WholePageCapture, ColouredBandsOfAnOrdinaryPageKeepTheirColoursAndPlaces) {
  TBrowserWindowFixture f(kViewWidth, kViewHeight);
  ASSERT_TRUE(f.Load(FixtureUrl("bands.html?rows=40")));
  auto tall = Capture(f.browser);
  ASSERT_EQ(tall->Width(), kViewWidth);
  ASSERT_EQ(tall->Height(), 4000);
  EXPECT_EQ(CountWrong(*tall, [](int, int y) { return BandColor(y / 100, 0); }), 0);

  ASSERT_TRUE(f.Load(FixtureUrl("bands.html?rows=7&cols=23")));
  auto wide = Capture(f.browser);
  ASSERT_EQ(wide->Width(), 2300);
  ASSERT_EQ(wide->Height(), 700);
  EXPECT_EQ(CountWrong(*wide, [](int x, int y) { return BandColor(y / 100, x / 100); }), 0);
  // The live page is left at its top-left corner.
  std::shared_ptr<IHTMLElement2> element;
  ASSERT_EQ(FindScrollElement(f.browser, element), S_OK);
  EXPECT_EQ(element->scrollLeft(), 0);
  EXPECT_EQ(element->scrollTop(), 0);
}

TEST(WholePageCapture, APageThatFitsTheViewIsOneTileOfTheView) {
  TBrowserWindowFixture f(kViewWidth, kViewHeight);
  ASSERT_TRUE(f.Load(FixtureUrl("coords.html?w=250&h=120")));
  auto image = Capture(f.browser);
  ASSERT_EQ(image->Width(), kViewWidth);
  ASSERT_EQ(image->Height(), kViewHeight);
  EXPECT_EQ(CountWrong(*image,
                       [](int x, int y) { return x < 250 && y < 120 ? CoordColor(x, y) : kWhite; }),
            0);
}

TEST(WholePageCapture, PagesWithoutDoctypeOrWithSmoothScrollingAreCapturedWhole) {
  TBrowserWindowFixture f(kViewWidth, kViewHeight);
  for (const char* page : {"coords-quirks.html?w=900&h=1500", "coords-smooth.html?w=900&h=1500"}) {
    ASSERT_TRUE(f.Load(FixtureUrl(page)));
    auto image = Capture(f.browser);
    ASSERT_EQ(image->Width(), 900) << page;
    ASSERT_EQ(image->Height(), 1500) << page;
    EXPECT_EQ(CountWrong(*image, CoordColor), 0) << page;
  }
}

// With plain tiling, a header fixed to the top of the view is part of every tile the engine
// paints, so it shows at the top of each tile: at 0 and then every (view height - 4) pixels
// up from the bottom tile, covering the bands under it there. Whoever wants each tile as the
// view showed it gets that.
TEST(WholePageCapture, WithPlainTilingAFixedHeaderShowsAtTheTopOfEveryTile) {
  TBrowserWindowFixture f(kViewWidth, kViewHeight);
  ASSERT_TRUE(f.Load(FixtureUrl("fixed-header.html")));
  TCaptureOptions plain;
  plain.FixedElementsOnce = false;
  auto image = Capture(f.browser, plain);
  ASSERT_EQ(image->Height(), 3000);
  const TPaletteEntry header{200, 0, 0};
  // Tile tops: the bottom tile starts at 3000 - 300; each one above it 296 pixels higher,
  // down to 0.
  std::vector<int> tops;
  for (int top = 3000 - kViewHeight; top > 0; top -= kViewHeight - 4) tops.push_back(top);
  tops.push_back(0);
  for (int top : tops) {
    EXPECT_EQ(image->PixelColor(10, top), header) << top;
    EXPECT_EQ(image->PixelColor(10, top + 39), header) << top;
  }
  // Between the headers the bands are where the page has them.
  const int y = tops[0] + 150;
  EXPECT_EQ(image->PixelColor(10, y),
            (TPaletteEntry{0, static_cast<uint8_t>(((y / 100) * 101 + 60) % 256),
                           static_cast<uint8_t>(((y / 100) * 29 + 120) % 256)}));
}

TEST(WholePageCapture, ADocumentWithoutBodyGivesAWhiteImage) {
  TBrowserWindowFixture f(kViewWidth, kViewHeight);
  ASSERT_TRUE(f.Load(FixtureUrl("no-body.svg")));
  auto image = RenderWholePage(f.browser, {600, 900});
  ASSERT_EQ(image->Width(), 600);
  EXPECT_EQ(CountWrong(*image, [](int, int) { return kWhite; }), 0);
}

TEST(WholePageCapture, AnAddressThatDoesNotLoadCapturesTheExplanationWithoutHanging) {
  TBrowserWindowFixture f(kViewWidth, kViewHeight);
  const std::string url = "http://127.0.0.1:" + std::to_string(TLocalServer::ClosedPort()) + "/";
  ASSERT_TRUE(f.Load(url));
  ASSERT_EQ(f.browser.LocationName(), "Cannot open the page");
  auto image = Capture(f.browser);
  ASSERT_GE(image->Width(), kViewWidth);
  ASSERT_GE(image->Height(), kViewHeight);
  // The explanation as a page of its own, captured the same way, is the same picture.
  JSCValue* value = f.browser.Evaluate("document.documentElement.outerHTML", "reading the page");
  gchar* html = jsc_value_to_string(value);
  g_object_unref(value);
  const std::string text = html;
  g_free(html);
  EXPECT_NE(text.find(url), std::string::npos) << text;
  const std::string folder = vistrel_test::MakeTempFolder("vistrel_explanation_");
  ASSERT_FALSE(folder.empty());
  const std::string file = folder + "/explanation.html";
  {
    std::ofstream out(file, std::ios::binary);
    out << "<!DOCTYPE html>" << text;
  }
  const bool loaded = f.Load("file://" + file);
  std::filesystem::remove_all(folder);
  ASSERT_TRUE(loaded);
  auto expected = Capture(f.browser);
  ASSERT_EQ(image->Width(), expected->Width());
  ASSERT_EQ(image->Height(), expected->Height());
  EXPECT_EQ(CountWrong(*image, [&](int x, int y) { return expected->PixelColor(x, y); }), 0);
  // And it is no blank page: the heading is dark text.
  int dark = 0;
  for (int y = 0; y < kViewHeight; ++y)
    for (int x = 0; x < kViewWidth; ++x) dark += image->PixelColor(x, y).Red < 128;
  EXPECT_GT(dark, 0);
}

TEST(WholePageCapture, APageThatNeverFinishesLoadingIsCapturedAsFarAsItCame) {
  TBrowserWindowFixture f(kViewWidth, kViewHeight);
  TLocalServer server(
      "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n"
      "<!DOCTYPE html><html><head><title>Still loading</title></head>"
      "<body style=\"margin:0\"><div style=\"height:700px;background:rgb(10,200,30)\"></div>" +
          std::string(4096, ' '),
      false);
  ASSERT_GT(server.Port(), 0);
  f.browser.Navigate(server.Url());
  // The main window captures on its time-out while the page is still coming.
  ASSERT_TRUE(PumpUntil(
      [&] { return std::find(f.events.begin(), f.events.end(), "complete") != f.events.end(); }));
  ASSERT_EQ(f.documents, 0);
  std::shared_ptr<IHTMLElement2> element;
  ASSERT_TRUE(PumpUntil([&] {
    return Succeeded(FindScrollElement(f.browser, element)) && element->scrollHeight() >= 700;
  }));
  // A capture that waited for the end of the load would never end (the test's time-out).
  auto image = RenderWholePage(f.browser, PageCaptureSize(f.browser));
  ASSERT_GE(image->Height(), 700);
  EXPECT_EQ(image->PixelColor(5, 5), (TPaletteEntry{10, 200, 30}));
  EXPECT_EQ(image->PixelColor(5, 699), (TPaletteEntry{10, 200, 30}));
  f.browser.Stop();
}

}  // namespace

namespace {

// With the page zoomed, the engine paints more view pixels per page pixel than one; the
// capture is still in page pixels, one per pixel of the page's own coordinates.
TEST(WholePageCapture, AZoomedPageIsCapturedInPagePixels) {
  TBrowserWindowFixture f(kViewWidth, kViewHeight);
  ASSERT_TRUE(f.Load(FixtureUrl("coords.html?w=700&h=900")));
  webkit_web_view_set_zoom_level(f.browser.View(), 2.0);
  std::shared_ptr<IHTMLElement2> element;
  ASSERT_TRUE(PumpUntil([&] {
    return Succeeded(FindScrollElement(f.browser, element)) &&
           element->clientWidth() == kViewWidth / 2;
  }));
  auto image = Capture(f.browser);
  ASSERT_EQ(image->Width(), 700);
  ASSERT_EQ(image->Height(), 900);
  EXPECT_EQ(CountWrong(*image, CoordColor), 0);
}

}  // namespace

namespace {

// The main window may show another of its pages (the preview, the settings) while a page
// finishes loading; the browser is then not on screen but is captured all the same.
TEST(WholePageCapture, APageIsCapturedWhileTheBrowserIsNotOnScreen) {
  TBrowserWindowFixture f(kViewWidth, kViewHeight);
  ASSERT_TRUE(f.Load(FixtureUrl("bands.html")));
  f.browser.Widget().set_visible(false);
  ASSERT_TRUE(f.Load(FixtureUrl("coords.html?w=600&h=1300")));
  auto image = Capture(f.browser);
  ASSERT_EQ(image->Width(), 600);
  ASSERT_EQ(image->Height(), 1300);
  EXPECT_EQ(CountWrong(*image, CoordColor), 0);
  f.browser.Widget().set_visible(true);
}

}  // namespace

namespace {

// The user may close the window while a capture waits for the page: every read, scroll and
// paint runs the main loop until the engine answers, and the window's handlers run then.
// The capture ends with a clear error wherever it was, and nothing of the closed browser is
// touched afterwards, the suspended painting of its window included.
TEST(WholePageCapture, ABrowserClosedDuringACaptureEndsItWithAClearError) {
  const std::string page = FixtureUrl("bands.html?rows=40&cols=8");
  // The main loop only runs inside the capture's waits, so a close made by the loop once
  // half the requests of a whole capture have gone out comes in the middle of the tiling,
  // in whichever wait is on.
  uint64_t captureRequests = 0;
  // In tiles, whose waits are many; one paint has the same few waits before it.
  TCaptureOptions tiles;
  tiles.OnePaintWhereFaster = false;
  {
    TBrowserWindowFixture f(kViewWidth, kViewHeight);
    ASSERT_TRUE(f.Load(page));
    const uint64_t before = f.browser.Requests();
    Capture(f.browser, tiles);
    captureRequests = f.browser.Requests() - before;
  }
  ASSERT_GT(captureRequests, 10u);
  THoldingServer server;
  struct TCase {
    const char* when;
    // Run in the page before the capture starts.
    std::string pageScript;
    // Requests of the capture after which it is closed; none: once the page is stuck.
    uint64_t closeAfterRequests;
  };
  const TCase cases[] = {
      // The page is stuck in a script, so the capture's first read waits for it.
      {"at its first read", server.BlockingScript(), 0},
      {"in the middle of the tiling", "", captureRequests / 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.when) + ", a whole capture making " +
                 std::to_string(captureRequests) + " requests");
    Gtk::Window window;
    window.set_default_size(kViewWidth, kViewHeight);
    auto browser = std::make_unique<TWebKitBrowser>();
    window.set_child(browser->Widget());
    window.present();
    bool loaded = false;
    browser->OnDocumentComplete = [&](IWebBrowser2*, const TDomPtr&, const std::string&) {
      loaded = true;
    };
    browser->Navigate(page);
    ASSERT_TRUE(PumpUntil([&] { return loaded; }));
    const TPoint size = PageCaptureSize(*browser);
    ASSERT_EQ(size.Y, 4000);

    struct TClose {
      Gtk::Window* window;
      std::unique_ptr<TWebKitBrowser>* browser;
      THoldingServer* server;
      uint64_t at;  // request count to close at; 0: once the page is stuck
    } close{&window, &browser, &server,
            c.closeAfterRequests ? browser->Requests() + c.closeAfterRequests : 0};
    const guint closer = g_idle_add(
        [](gpointer data) -> gboolean {
          auto* close = static_cast<TClose*>(data);
          const bool due = close->at ? (*close->browser)->Requests() >= close->at
                                     : close->server->Requests() > 0;
          if (!due) return G_SOURCE_CONTINUE;
          // The page goes free first, so that the engine does not see its stuck request
          // cut off under it.
          close->server->Release();
          close->window->unset_child();
          close->browser->reset();
          return G_SOURCE_REMOVE;
        },
        &close);
    webkit_web_view_evaluate_javascript(browser->View(), c.pageScript.c_str(), -1, nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    std::string error = "no error";
    try {
      RenderWholePage(*browser, size, tiles);
    } catch (const EBrowserError& e) {
      error = e.what();
    }
    if (browser) g_source_remove(closer);
    EXPECT_EQ(browser, nullptr);
    EXPECT_NE(error.find(": the browser has been closed."), std::string::npos) << error;
  }
}

}  // namespace

namespace {

// A page that puts a banner at its top when first scrolled moves every row below it in the
// middle of the tiling; the capture notices the new size, tiles the page again and says so,
// and the image is the page as it then stands. A page that grows on every scroll is held still
// for the second pass.
TEST(WholePageCapture, APageThatChangesDuringTheCaptureIsCapturedAgainOrReported) {
  TBrowserWindowFixture f(kViewWidth, kViewHeight);
  ASSERT_TRUE(f.Load(FixtureUrl("grow.html?once")));
  std::vector<std::string> notices;
  TCaptureOptions options;
  options.OnNotice = [&](const std::string& text) { notices.push_back(text); };
  // One paint never scrolls the page: it is captured as it stands, without the banner.
  auto image = Capture(f.browser, options);
  EXPECT_TRUE(notices.empty());
  EXPECT_EQ(image->Height(), 6000);
  EXPECT_TRUE((image->PixelColor(10, 10) == TPaletteEntry{0, 60, 120}));
  ASSERT_TRUE(f.Load(FixtureUrl("grow.html?once")));
  options.OnePaintWhereFaster = false;
  image = Capture(f.browser, options);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0],
            "The page changed size during the capture (from 400 x 6000 pixels to 400 x 6250 "
            "pixels); captured it again.");
  ASSERT_EQ(image->Height(), 6250);
  EXPECT_EQ(
      CountWrong(*image,
                 [](int, int y) {
                   return y < 250
                              ? TPaletteEntry{250, 0, 0}
                              : TPaletteEntry{
                                    0, static_cast<uint8_t>((((y - 250) / 100) * 101 + 60) % 256),
                                    static_cast<uint8_t>((((y - 250) / 100) * 29 + 120) % 256)};
                 }),
      0);

  // The page's timer that grows it is held for the second pass, which shows the page whole as
  // it then stands: the bands it added at the top, then its own 60.
  ASSERT_TRUE(f.Load(FixtureUrl("grow.html?keep")));
  notices.clear();
  image = Capture(f.browser, options);
  ASSERT_EQ(notices.size(), 1u) << notices.back();
  EXPECT_EQ(notices[0].rfind("The page changed size during the capture (from 400 x 6000 pixels", 0),
            0u)
      << notices[0];
  const int added = image->Height() - 6000;
  ASSERT_GT(added, 0);
  EXPECT_EQ(added % 100, 0);
  EXPECT_EQ(CountWrong(*image,
                       [&](int, int y) {
                         if (y >= added)
                           return TPaletteEntry{
                               0, static_cast<uint8_t>((((y - added) / 100) * 101 + 60) % 256),
                               static_cast<uint8_t>((((y - added) / 100) * 29 + 120) % 256)};
                         const int band = (added - 1 - y) / 100;  // the first added is lowest
                         return TPaletteEntry{250, static_cast<uint8_t>((band * 40) % 256), 0};
                       }),
            0);
}

}  // namespace

namespace {

// An image that loads only when it comes near the view is in the capture: the engine's own
// lazy loading and a script watching the view alike. Without the loading pass it is missing,
// which shows that the page really waits for the view.
TEST(WholePageCapture, ImagesThatLoadWhenScrolledNearAreInTheCapture) {
  const TPaletteEntry image{10, 120, 230};
  for (const char* kind : {"native", "script"}) {
    SCOPED_TRACE(kind);
    for (const bool load : {false, true}) {
      TBrowserWindowFixture f(kViewWidth, kViewHeight);
      ASSERT_TRUE(f.Load(FixtureUrl(std::string("lazy.html?") + kind)));
      std::vector<std::string> notices;
      TCaptureOptions options;
      options.LoadLazyContent = load;
      options.OnNotice = [&](const std::string& text) { notices.push_back(text); };
      auto capture = Capture(f.browser, options);
      ASSERT_EQ(capture->Height(), 5100);
      EXPECT_EQ(capture->PixelColor(100, 2550) == image, load) << "loading pass " << load;
      EXPECT_TRUE(notices.empty()) << notices.front();
    }
  }
}

}  // namespace
