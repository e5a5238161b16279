#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "capture/uhtmlrender.h"
#include "support/scripted_browser.h"

namespace {

using TTile = TScriptedBrowser::TTile;
constexpr TPaletteEntry kWhite{255, 255, 255};

TPaletteEntry ResultPixel(const TPlatformBitmap& image, int x, int y) {
  const uint8_t* p = image.ScanLine(y) + 3 * static_cast<int64_t>(x);
  return {p[2], p[1], p[0]};
}

// Compares every pixel of the result with `expected`, reporting the first few mismatches
// and how many there were, so a seam or a shifted tile shows where it is.
::testing::AssertionResult PixelsAre(const TPlatformBitmap& image,
                                     const std::function<TPaletteEntry(int, int)>& expected) {
  int64_t wrong = 0;
  std::string first;
  for (int y = 0; y < image.Height(); ++y)
    for (int x = 0; x < image.Width(); ++x) {
      const TPaletteEntry got = ResultPixel(image, x, y);
      const TPaletteEntry want = expected(x, y);
      if (got == want) continue;
      if (++wrong <= 3)
        first += " (" + std::to_string(x) + "," + std::to_string(y) + ") is " +
                 std::to_string(got.Red) + "/" + std::to_string(got.Green) + "/" +
                 std::to_string(got.Blue) + " want " + std::to_string(want.Red) + "/" +
                 std::to_string(want.Green) + "/" + std::to_string(want.Blue) + ";";
    }
  if (wrong == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << wrong << " wrong pixels:" << first;
}

::testing::AssertionResult IsWholePage(const TPlatformBitmap& image) {
  return PixelsAre(image, PageColor);
}

::testing::AssertionResult IsAllWhite(const TPlatformBitmap& image) {
  return PixelsAre(image, [](int, int) { return kWhite; });
}

// Painting was suspended for every tile and is resumed now.
void ExpectPaintingResumed(const TScriptedBrowser& browser) {
  EXPECT_EQ(browser.window->suspensions, 1);
  EXPECT_EQ(browser.window->resumptions, 1);
  EXPECT_EQ(browser.window->depth, 0);
  EXPECT_EQ(browser.paintsWhileShown, 0);
}

std::vector<int> ScrollWrites(const TScriptedBrowser& browser, const std::string& call) {
  std::vector<int> values;
  for (const auto& c : browser.calls) {
    auto at = c.find("." + call + " ");
    if (at != std::string::npos) values.push_back(std::stoi(c.substr(at + call.size() + 2)));
  }
  return values;
}

TEST(RenderWholePage, PageThatFitsTheViewIsOneTileIncludingItsLastColumnsAndRows) {
  TScriptedBrowser browser(200, 150, 200, 150);
  auto image = RenderWholePage(browser, {200, 150});
  ASSERT_EQ(image->Width(), 200);
  ASSERT_EQ(image->Height(), 150);
  EXPECT_EQ(image->PixelFormat(), TPlatformPixelFormat::pf24bit);
  EXPECT_EQ(browser.tiles, (std::vector<TTile>{{0, 0}}));
  EXPECT_TRUE(IsWholePage(*image));
  ExpectPaintingResumed(browser);
  EXPECT_NE(std::find(browser.calls.begin(), browser.calls.end(), "html.SetDocumentPrinter Bitmap"),
            browser.calls.end());
}

TEST(RenderWholePage, PageTwiceAsHighStartsAtTheBottomAndStepsUpByTheViewLessFour) {
  TScriptedBrowser browser(200, 300, 200, 150);
  auto image = RenderWholePage(browser, {200, 300});
  // 300 is clamped to 150, then 150 - 146 = 4, then 4 - 146 is clamped to 0.
  EXPECT_EQ(ScrollWrites(browser, "SetScrollTop"), (std::vector<int>{300, 4, -142}));
  EXPECT_EQ(browser.tiles, (std::vector<TTile>{{0, 150}, {0, 4}, {0, 0}}));
  EXPECT_TRUE(IsWholePage(*image));
  ExpectPaintingResumed(browser);
  EXPECT_EQ(browser.scrollX, 0);
  EXPECT_EQ(browser.scrollY, 0);
}

TEST(RenderWholePage, WidePageGoesColumnsRightToLeftAndRowsBottomToTop) {
  TScriptedBrowser browser(500, 400, 200, 150);
  auto image = RenderWholePage(browser, {500, 400});
  // Columns at 300, 104, 0; rows at 250, 104, 0.
  std::vector<TTile> expected;
  for (int left : {300, 104, 0})
    for (int top : {250, 104, 0}) expected.push_back({left, top});
  EXPECT_EQ(browser.tiles, expected);
  EXPECT_EQ(ScrollWrites(browser, "SetScrollLeft"), (std::vector<int>{500, 104, -92}));
  EXPECT_TRUE(IsWholePage(*image));
  ExpectPaintingResumed(browser);
  EXPECT_EQ(browser.scrollX, 0);
  EXPECT_EQ(browser.scrollY, 0);
}

TEST(RenderWholePage, TallPageOfAHundredThousandRowsIsCompleteAndExact) {
  TScriptedBrowser browser(1280, 100000, 1280, 1000);
  auto image = RenderWholePage(browser, {1280, 100000});
  ASSERT_EQ(image->Height(), 100000);
  EXPECT_EQ(browser.tiles.size(), 101u);  // 99000, then 996 rows up per tile to 0
  // Checked by rows, straight from memory: the generic check is too slow for 128 M pixels.
  int64_t wrong = 0;
  int firstWrongRow = -1;
  for (int y = 0; y < image->Height(); ++y) {
    const uint8_t* row = image->ScanLine(y);
    for (int x = 0; x < image->Width(); ++x) {
      const TPaletteEntry c = PageColor(x, y);
      const uint8_t* p = row + 3 * x;
      if (p[0] != c.Blue || p[1] != c.Green || p[2] != c.Red) {
        if (wrong++ == 0) firstWrongRow = y;
      }
    }
  }
  EXPECT_EQ(wrong, 0) << "first wrong row " << firstWrongRow;
  ExpectPaintingResumed(browser);
}

TEST(RenderWholePage, BodyScrollsWhenTheRootReportsNoVisibleArea) {
  struct TCase {
    const char* name;
    int rootWidth, rootHeight;
    bool rootWithoutElement2;
  };
  for (const TCase& c : {TCase{"width 0", 0, 150, false}, TCase{"height 0", 200, 0, false},
                         TCase{"no IHTMLElement2", -1, -1, true}}) {
    SCOPED_TRACE(c.name);
    TScriptedBrowser browser(300, 400, 200, 150);
    browser.root->reportedClientWidth = c.rootWidth;
    browser.root->reportedClientHeight = c.rootHeight;
    if (c.rootWithoutElement2) browser.root->refused.insert(TInterfaceId::iidHTMLElement2);

    std::shared_ptr<IHTMLElement2> element;
    ASSERT_EQ(FindScrollElement(browser, element), S_OK);
    EXPECT_EQ(element.get(), static_cast<IHTMLElement2*>(browser.body.get()));

    auto image = RenderWholePage(browser, {300, 400});
    EXPECT_TRUE(IsWholePage(*image));
    for (const auto& call : browser.calls) {
      if (call.find("croll") != std::string::npos || call.find("DrawToDC") != std::string::npos) {
        ASSERT_EQ(call.rfind("body.", 0), 0u) << call;
      }
    }
  }
}

// The capture size is the scroll element's content, read from the element that scrolls the
// page and from no other; no element is an unsupported document, no extent a clear error.
TEST(PageCaptureSize, IsTheScrollElementsContentSize) {
  TScriptedBrowser browser(300, 400, 200, 150);
  const TPoint size = PageCaptureSize(browser);
  EXPECT_EQ(size.X, 300);
  EXPECT_EQ(size.Y, 400);
  for (const auto& call : browser.calls) EXPECT_EQ(call.rfind("body.scroll", 0), std::string::npos);

  browser.documentObject->bodyObject = nullptr;
  try {
    PageCaptureSize(browser);
    ADD_FAILURE() << "a page without a body has no capture size";
  } catch (const EBrowserError& e) {
    EXPECT_STREQ(e.what(), "Interface not supported");
  }

  TScriptedBrowser empty(300, 0, 200, 0);
  empty.root->reportedClientHeight = 150;
  EXPECT_THROW(PageCaptureSize(empty), ERenderError);
}

TEST(FindScrollElement, RootWithAVisibleAreaIsTheScrollElement) {
  TScriptedBrowser browser(300, 400, 200, 150);
  std::shared_ptr<IHTMLElement2> element;
  ASSERT_EQ(FindScrollElement(browser, element), S_OK);
  EXPECT_EQ(element.get(), static_cast<IHTMLElement2*>(browser.root.get()));
}

// Each way of not finding a scroll element: the code FindScrollElement answers (with its
// output cleared), and the capture stays white without painting anything.
TEST(RenderWholePage, WithoutAScrollElementOrRenderFaceTheResultIsWhite) {
  struct TCase {
    const char* name;
    std::function<void(TScriptedBrowser&)> breakIt;
    THResult found;
  };
  const TCase cases[] = {
      {"no document", [](TScriptedBrowser& b) { b.documentObject = nullptr; }, E_NOINTERFACE},
      {"document without IHTMLDocument2",
       [](TScriptedBrowser& b) {
         b.documentObject->refused.insert(TInterfaceId::iidHTMLDocument2);
       },
       E_NOINTERFACE},
      {"no body", [](TScriptedBrowser& b) { b.documentObject->bodyObject = nullptr; },
       E_NOINTERFACE},
      {"body without IHTMLElement",
       [](TScriptedBrowser& b) { b.body->refused.insert(TInterfaceId::iidHTMLElement); },
       E_NOINTERFACE},
      {"no root element", [](TScriptedBrowser& b) { b.body->parent = nullptr; }, E_NOINTERFACE},
      {"root without a visible area and body without IHTMLElement2",
       [](TScriptedBrowser& b) {
         b.root->reportedClientWidth = 0;
         b.body->refused.insert(TInterfaceId::iidHTMLElement2);
       },
       E_NOINTERFACE},
      {"scroll element without IHTMLElementRender",
       [](TScriptedBrowser& b) { b.root->refused.insert(TInterfaceId::iidHTMLElementRender); },
       S_OK},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TScriptedBrowser browser(300, 400, 200, 150);
    c.breakIt(browser);
    auto stale = std::static_pointer_cast<IHTMLElement2>(browser.body);
    std::shared_ptr<IHTMLElement2> element = stale;
    EXPECT_EQ(FindScrollElement(browser, element), c.found);
    if (c.found != S_OK) {
      EXPECT_EQ(element, nullptr);
    }

    auto image = RenderWholePage(browser, {120, 90});
    ASSERT_EQ(image->Width(), 120);
    ASSERT_EQ(image->Height(), 90);
    EXPECT_TRUE(IsAllWhite(*image));
    EXPECT_TRUE(browser.tiles.empty());
    ExpectPaintingResumed(browser);
  }
}

TEST(RenderWholePage, FailedTileStaysWhiteAndTheOthersAreDrawn) {
  // At the content size and scaled both ways: a result pixel is white exactly when the page
  // pixel under its centre lies in the failed tile.
  for (const TPoint size : {TPoint{500, 400}, TPoint{333, 1201}, TPoint{1000, 250}}) {
    SCOPED_TRACE(std::to_string(size.X) + " x " + std::to_string(size.Y));
    TScriptedBrowser browser(500, 400, 200, 150);
    // The middle column's middle row: content 104..300 by 104..250.
    browser.failPaint = [](const TTile& t) { return t.left == 104 && t.top == 104; };
    auto image = RenderWholePage(browser, size);
    EXPECT_EQ(browser.tiles.size(), 9u);
    EXPECT_TRUE(PixelsAre(*image, [&](int rx, int ry) {
      const int x = (2 * rx + 1) * 500 / (2 * size.X), y = (2 * ry + 1) * 400 / (2 * size.Y);
      return (x >= 104 && x < 300 && y >= 104 && y < 250) ? kWhite : PageColor(x, y);
    }));
    ExpectPaintingResumed(browser);
  }
}

// A failed paint may leave anything in the viewport; none of it may reach the result.
TEST(RenderWholePage, EveryTileFailingGivesAWhitePage) {
  TScriptedBrowser browser(300, 400, 200, 150);
  browser.failPaint = [](const TTile&) { return true; };
  auto image = RenderWholePage(browser, {300, 400});
  EXPECT_TRUE(IsAllWhite(*image));
}

// Painting answers with a code only; when the browser was closed while a tile was being
// painted, the capture ends with an error at that tile, the last one (top-left) included,
// and does not pass off the rest of the page as white.
TEST(RenderWholePage, BrowserClosedWhileATileIsPaintedEndsTheCaptureWithAnError) {
  for (const TTile closingTile : {TTile{300, 250}, TTile{104, 104}, TTile{0, 0}}) {
    SCOPED_TRACE(std::to_string(closingTile.left) + "," + std::to_string(closingTile.top));
    TScriptedBrowser browser(500, 400, 200, 150);
    browser.failPaint = [&](const TTile& t) {
      if (!(t == closingTile)) return false;
      browser.window->closed = true;
      return true;
    };
    try {
      RenderWholePage(browser, {500, 400});
      ADD_FAILURE() << "no error";
    } catch (const EBrowserError& e) {
      EXPECT_EQ(std::string(e.what()),
                "Cannot finish painting the page: the browser has been closed.");
    }
    EXPECT_EQ(browser.tiles.back(), closingTile);
    ExpectPaintingResumed(browser);
  }
}

// Plain scaling: every result pixel is the page pixel under its centre, never a blend.
TEST(RenderWholePage, RequestedSizeOtherThanTheContentIsScaledWithoutSmoothing) {
  struct TCase {
    int width, height;
  };
  for (const TCase& c : {TCase{1000, 800}, TCase{250, 200}, TCase{333, 1201}, TCase{500, 1000},
                         TCase{250, 400}, TCase{1, 1}}) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    TScriptedBrowser browser(500, 400, 200, 150);
    auto image = RenderWholePage(browser, {c.width, c.height});
    ASSERT_EQ(image->Width(), c.width);
    ASSERT_EQ(image->Height(), c.height);
    EXPECT_TRUE(PixelsAre(*image, [&](int x, int y) {
      return PageColor(static_cast<int>(std::floor((x + 0.5) * 500 / c.width)),
                       static_cast<int>(std::floor((y + 0.5) * 400 / c.height)));
    }));
    ExpectPaintingResumed(browser);
  }
}

TEST(RenderWholePage, DoubledSizeRepeatsEachPagePixelTwiceEachWay) {
  TScriptedBrowser browser(300, 200, 200, 150);
  auto image = RenderWholePage(browser, {600, 400});
  EXPECT_TRUE(PixelsAre(*image, [](int x, int y) { return PageColor(x / 2, y / 2); }));
}

TEST(RenderWholePage, ZeroSizeRequestGivesAnEmptyImage) {
  TScriptedBrowser browser(300, 200, 200, 150);
  auto empty = RenderWholePage(browser, {0, 0});
  EXPECT_EQ(empty->Width(), 0);
  EXPECT_EQ(empty->Height(), 0);
  ExpectPaintingResumed(browser);
}

// A failure raised by the browser in the middle of a capture reaches the caller, and the
// window paints again.
TEST(RenderWholePage, BrowserErrorReachesTheCallerWithPaintingResumed) {
  struct TCase {
    std::string call;
    int failingCount;  // how many such calls succeed first
  };
  const TCase cases[] = {
      {"scrollWidth", 0},  {"scrollHeight", 0},  {"clientWidth", 0},
      {"clientHeight", 1}, {"SetScrollLeft", 1}, {"scrollLeft", 2},
      {"SetScrollTop", 4}, {"scrollTop", 0},     {"parentElement", 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.call);
    TScriptedBrowser browser(500, 400, 200, 150);
    browser.beforeCall = [&](const std::string& call, int count) {
      if (call == c.call && count == c.failingCount)
        throw EBrowserError("The page did not answer " + call, E_ABORT);
    };
    try {
      RenderWholePage(browser, {500, 400});
      ADD_FAILURE() << "no error";
    } catch (const EBrowserError& e) {
      EXPECT_EQ(std::string(e.what()), "The page did not answer " + c.call);
      EXPECT_EQ(e.Code(), E_ABORT);
    }
    ExpectPaintingResumed(browser);
  }
}

TEST(RenderWholePage, VisibleAreaOfFourPixelsOrLessIsRefusedWithAClearError) {
  struct TCase {
    int viewWidth, viewHeight;
  };
  for (const TCase& c : {TCase{4, 150}, TCase{200, 4}, TCase{0, 0}, TCase{1, 300}}) {
    SCOPED_TRACE(std::to_string(c.viewWidth) + " x " + std::to_string(c.viewHeight));
    TScriptedBrowser browser(300, 400, c.viewWidth, c.viewHeight);
    try {
      RenderWholePage(browser, {300, 400});
      ADD_FAILURE() << "no error";
    } catch (const ERenderError& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot capture the page: the browser shows only " +
                                           std::to_string(c.viewWidth) + " x " +
                                           std::to_string(c.viewHeight) +
                                           " pixels of it. Make the browser window larger and "
                                           "grab again.");
    }
    EXPECT_TRUE(browser.tiles.empty());
    ExpectPaintingResumed(browser);
  }
}

TEST(RenderWholePage, FiveByFiveViewStillTilesExactlyOnePixelAtATime) {
  TScriptedBrowser browser(12, 9, 5, 5);
  auto image = RenderWholePage(browser, {12, 9});
  EXPECT_TRUE(IsWholePage(*image));
  EXPECT_EQ(browser.tiles.size(), 8u * 5u);  // columns 7,6..0; rows 4,3..0
}

// A page that keeps throwing the scroll position back (a script pinning it) would otherwise
// never let the tiling reach the top-left corner.
TEST(RenderWholePage, EngineThatDoesNotScrollEndsTheTilingWithTheFirstTile) {
  TScriptedBrowser browser(500, 400, 200, 150);
  browser.scrollX = 300;
  browser.scrollY = 250;
  browser.ignoreScrollWrites = true;
  auto image = RenderWholePage(browser, {500, 400});
  EXPECT_EQ(browser.tiles, (std::vector<TTile>{{300, 250}}));
  EXPECT_TRUE(PixelsAre(
      *image, [](int x, int y) { return (x >= 300 && y >= 250) ? PageColor(x, y) : kWhite; }));
  ExpectPaintingResumed(browser);
}

TEST(RenderWholePage, NegativeSizeIsAClearErrorBeforeTouchingTheBrowser) {
  TScriptedBrowser browser(300, 400, 200, 150);
  EXPECT_THROW(RenderWholePage(browser, {-1, 400}), ERenderError);
  EXPECT_TRUE(browser.calls.empty());
  EXPECT_EQ(browser.window->suspensions, 0);
}

// A page reporting absurd dimensions must not get the program killed for memory.
TEST(RenderWholePage, PageLargerThanMemoryIsAClearErrorBeforeTouchingTheBrowser) {
  TScriptedBrowser browser(300, 400, 200, 150);
  try {
    RenderWholePage(browser, {1000000, 1000000});
    ADD_FAILURE() << "no error";
  } catch (const ERenderError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Out of memory: cannot allocate a page image of 1000000 x 1000000 pixels");
  }
  EXPECT_TRUE(browser.calls.empty());
  EXPECT_EQ(browser.window->suspensions, 0);
}

}  // namespace

namespace {

// A scripted page that offers the capture support face.
struct TSupportedPage : TScriptedBrowser {
  TSupportedPage(int pageWidth, int pageHeight, int viewWidth, int viewHeight)
      : TScriptedBrowser(pageWidth, pageHeight, viewWidth, viewHeight) {
    documentObject->refused.clear();
  }
  std::vector<std::string> notices;
  TCaptureOptions Options() {
    TCaptureOptions options;
    options.OnNotice = [this](const std::string& text) { notices.push_back(text); };
    return options;
  }
};

// Fixed elements at the top and at the bottom of the view show once each, at the top and at
// the bottom of the page, on pages that overlap those two tiles or not, and the page gets its
// own styles back; with plain tiling they show in every tile.
TEST(RenderWholePage, FixedElementsShowOnceAtTheirCornerOfThePage) {
  struct TCase {
    int pageHeight;
    int corners;
  };
  const TCase cases[] = {{1000, fcTopLeft},
                         {1000, fcBottomLeft},
                         {1000, fcTopLeft | fcBottomLeft},
                         // The top and bottom tiles overlap: each keeps its own half.
                         {120, fcTopLeft | fcBottomLeft},
                         {100, fcTopLeft | fcTopRight | fcBottomLeft | fcBottomRight}};
  // In tiles, and in one paint with the tiles of the corners the view reaches only scrolled
  // placed over it: the same image either way.
  for (const THResult onePaint : {E_NOTIMPL, S_OK})
    for (const TCase& c : cases) {
      SCOPED_TRACE("page of " + std::to_string(c.pageHeight) + " rows, corners " +
                   std::to_string(c.corners) + (onePaint == S_OK ? ", one paint" : ", tiles"));
      TSupportedPage browser(300, c.pageHeight, 300, 100);
      browser.fixedCorners = c.corners;
      browser.onePaintAnswer = onePaint;
      // Taller than the top tile's own share of rows (36 of a 1000-row page).
      browser.fixedHeight = 45;
      const int h = std::max(c.pageHeight, 100);
      auto image = RenderWholePage(browser, {300, h}, browser.Options());
      const bool top = c.corners & fcTopLeft, bottom = c.corners & fcBottomLeft;
      EXPECT_TRUE(PixelsAre(*image, [&](int x, int y) {
        if (top && y < browser.fixedHeight) return TScriptedBrowser::kFixedColour;
        if (bottom && y >= h - browser.fixedHeight) return TScriptedBrowser::kFixedColour;
        return PageColor(x, y);
      }));
      // One paint holds the fixed elements only for a tile at a bottom corner of a page taller
      // than the view; the page is never restyled otherwise.
      const bool tall = c.pageHeight > 100;
      const int cornerTiles =
          tall ? (c.corners & fcBottomLeft ? 1 : 0) + (c.corners & fcBottomRight ? 1 : 0) : 0;
      const bool held = onePaint != S_OK || cornerTiles > 0;
      if (onePaint == S_OK) {
        EXPECT_EQ(browser.tiles.size(), size_t(cornerTiles));
      }
      EXPECT_EQ(browser.counts["HoldFixedElements"], held ? 1 : 0);
      EXPECT_EQ(browser.releases, held ? 1 : 0);
      EXPECT_EQ(browser.shownCorners, -1);
      ExpectPaintingResumed(browser);
      EXPECT_TRUE(browser.notices.empty());
    }
  TSupportedPage plain(300, 1000, 300, 100);
  plain.fixedCorners = fcTopLeft;
  TCaptureOptions options;
  options.FixedElementsOnce = false;
  auto image = RenderWholePage(plain, {300, 1000}, options);
  EXPECT_EQ(plain.counts["HoldFixedElements"], 0);
  EXPECT_EQ(plain.counts["ReturnToTopLeft"], 0);
  int fixedRows = 0;
  for (int y = 0; y < 1000; ++y)
    fixedRows += ResultPixel(*image, 5, y) == TScriptedBrowser::kFixedColour;
  EXPECT_GT(fixedRows, 5 * plain.fixedHeight);
}

// A page too long to be painted behind the look unseen is looked at first: standing ready, it
// is painted in the next wait without a search for its scroll element; otherwise the same
// look serves the long way (a fixed banner at the bottom: the corner tile; lazy images: the
// pass that loads them), and a scrolled page is taken back to its top-left corner first.
TEST(RenderWholePage, ALongerPageIsLookedAtBeforeItIsPaintedWhole) {
  struct TCase {
    const char* name;
    int corners, lazyImages, scrollY;
    bool paintedFirst;  // by the paint right after the look
  };
  const TCase cases[] = {{"ready", fcTopLeft, 0, 0, true},
                         {"banner at the bottom", fcBottomLeft, 0, 0, false},
                         {"lazy images", 0, 2, 0, false},
                         {"scrolled", 0, 0, 500, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // 4.8 million pixels, seen 100 rows at a time.
    TSupportedPage browser(1600, 3000, 1600, 100);
    browser.fixedCorners = c.corners;
    browser.lazyImages = c.lazyImages;
    browser.scrollY = c.scrollY;
    browser.onePaintAnswer = S_OK;
    auto image = RenderWholePage(browser, {1600, 3000}, browser.Options());
    EXPECT_TRUE(PixelsAre(*image, [&](int x, int y) {
      const bool top = (c.corners & fcTopLeft) && y < browser.fixedHeight;
      const bool bottom = (c.corners & fcBottomLeft) && y >= 3000 - browser.fixedHeight;
      return top || bottom ? TScriptedBrowser::kFixedColour : PageColor(x, y);
    }));
    const auto& calls = browser.calls;
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "html.StandsAtTopLeft");
    const auto paint = std::find(calls.begin(), calls.end(), "html.DrawWholeDocument 0");
    const auto search = std::find(calls.begin(), calls.end(), "body.parentElement");
    EXPECT_EQ(paint < search, c.paintedFirst);
    EXPECT_EQ(browser.counts["ReturnToTopLeft"], c.scrollY ? 1 : 0);
    EXPECT_EQ(browser.counts["LoadLazyContent"], c.lazyImages ? 1 : 0);
    EXPECT_EQ(browser.tiles.size(), size_t(c.corners & fcBottomLeft ? 1 : 0));
    ExpectPaintingResumed(browser);
  }
}

// One paint serves only a page at its own size, and the tiles take over when it cannot: the
// page changed size (E_ABORT), the engine could not paint it whole, or a scaled size was asked
// (which a short page's paint shows by its own size).
TEST(RenderWholePage, TilesServeWhereOnePaintCannot) {
  struct TCase {
    THResult answer;
    int width, height;  // asked for
    bool painted;
  };
  const TCase cases[] = {{S_OK, 300, 1000, true},
                         {E_ABORT, 300, 1000, false},
                         {E_FAIL, 300, 1000, false},
                         {S_OK, 150, 500, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.answer) + " at " + std::to_string(c.width));
    TSupportedPage browser(300, 1000, 300, 100);
    browser.onePaintAnswer = c.answer;
    auto image = RenderWholePage(browser, {c.width, c.height}, browser.Options());
    EXPECT_EQ(browser.counts["DrawWholeDocument"], 1);
    EXPECT_EQ(browser.tiles.empty(), c.painted);
    EXPECT_TRUE(PixelsAre(*image, [&](int x, int y) {
      return PageColor((2 * x + 1) * 300 / (2 * c.width), (2 * y + 1) * 1000 / (2 * c.height));
    }));
    ExpectPaintingResumed(browser);
  }
}

TEST(RenderWholePage, HeldFixedElementsAreGivenBackWhenTheCaptureFails) {
  TSupportedPage browser(300, 1000, 300, 100);
  browser.fixedCorners = fcTopLeft;
  browser.beforeCall = [](const std::string& call, int count) {
    if (call == "SetScrollTop" && count == 4) throw EBrowserError("scripted failure");
  };
  EXPECT_THROW(RenderWholePage(browser, {300, 1000}), EBrowserError);
  EXPECT_EQ(browser.releases, 1);
  EXPECT_EQ(browser.window->depth, 0);
}

// The page grows by a banner once during the tiling: it is tiled again at its new size and
// the log says so. A page that grows on every tile is finished after the second pass, with a
// notice instead of silently lost rows.
TEST(RenderWholePage, APageThatChangesSizeDuringTheTilingIsTiledAgainOrReported) {
  TSupportedPage once(300, 1000, 300, 100);
  once.beforeCall = [&once](const std::string& call, int count) {
    if (call == "DrawToDC" && count == 2) once.pageHeight += 250;
  };
  auto image = RenderWholePage(once, PageCaptureSize(once), once.Options());
  ASSERT_EQ(image->Height(), 1250);
  EXPECT_TRUE(IsWholePage(*image));
  ASSERT_EQ(once.notices.size(), 1u);
  EXPECT_EQ(once.notices[0],
            "The page changed size during the capture (from 300 x 1000 pixels to 300 x 1250 "
            "pixels); captured it again.");
  // The second pass is taken with the page's changes held, and they are let go afterwards.
  const auto& calls = once.calls;
  const auto hold = std::find(calls.begin(), calls.end(), "html.HoldChanges");
  const auto release = std::find(calls.begin(), calls.end(), "html.ReleaseChanges");
  ASSERT_NE(hold, calls.end());
  ASSERT_NE(release, calls.end());
  EXPECT_GT(std::count(hold, release, "html.DrawToDC"), 0);
  EXPECT_EQ(std::count(release, calls.end(), "html.DrawToDC"), 0);
  EXPECT_FALSE(once.changesHeld);

  TSupportedPage always(300, 1000, 300, 100);
  always.beforeCall = [&always](const std::string& call, int) {
    if (call == "DrawToDC") always.pageHeight += 10;
  };
  int lastDone = 0, lastTotal = 0;
  TCaptureOptions options = always.Options();
  options.OnProgress = [&](int done, int total) {
    EXPECT_LE(done, total);
    lastDone = done;
    lastTotal = total;
  };
  image = RenderWholePage(always, PageCaptureSize(always), options);
  ASSERT_EQ(always.notices.size(), 2u);
  EXPECT_NE(always.notices[1].find("kept changing size"), std::string::npos) << always.notices[1];
  // It changed although it was held, and says what that means for the image.
  EXPECT_NE(always.notices[1].find("where the screenfuls meet, rows may be missing or repeated"),
            std::string::npos)
      << always.notices[1];
  EXPECT_EQ(lastDone, lastTotal);
  // The second pass tiled the page at the size the first one ended with.
  EXPECT_GT(image->Height(), 1000);
  EXPECT_TRUE(IsWholePage(*image));

  // A size the caller chose is kept, and the changed page is scaled into it.
  TSupportedPage scaled(300, 1000, 300, 100);
  scaled.beforeCall = [&scaled](const std::string& call, int count) {
    if (call == "DrawToDC" && count == 2) scaled.pageHeight = 2000;
  };
  image = RenderWholePage(scaled, {150, 500}, scaled.Options());
  EXPECT_FALSE(scaled.changesHeld);
  ASSERT_EQ(image->Width(), 150);
  ASSERT_EQ(image->Height(), 500);
  EXPECT_TRUE(PixelsAre(*image, [](int x, int y) { return PageColor(2 * x + 1, 4 * y + 2); }));
}

// Lazy content is brought in before the first tile, only where the page has some and the
// option asks for it; images that did not come are reported, and the page's new length is
// captured.
TEST(RenderWholePage, LazyContentIsLoadedBeforeTheTilesWhenAsked) {
  TSupportedPage browser(300, 1000, 300, 100);
  browser.lazyImages = 3;
  browser.lazyGrowth = 400;
  browser.lazyMissing = 2;
  auto image = RenderWholePage(browser, PageCaptureSize(browser), browser.Options());
  ASSERT_EQ(image->Height(), 1400);
  EXPECT_TRUE(IsWholePage(*image));
  ASSERT_EQ(browser.notices.size(), 1u);
  EXPECT_EQ(browser.notices[0],
            "2 images of the page had not loaded after 8 seconds; the capture shows what had "
            "come.");
  const auto load = std::find(browser.calls.begin(), browser.calls.end(), "html.LoadLazyContent");
  const auto firstPaint = std::find(browser.calls.begin(), browser.calls.end(), "html.DrawToDC");
  EXPECT_LT(load, firstPaint);

  for (int lazyImages : {0, 3}) {
    TSupportedPage other(300, 1000, 300, 100);
    other.lazyImages = lazyImages;
    TCaptureOptions options = other.Options();
    options.LoadLazyContent = lazyImages == 0;  // asked only where there is nothing to load
    RenderWholePage(other, PageCaptureSize(other), options);
    EXPECT_EQ(other.counts["LoadLazyContent"], 0);
    EXPECT_TRUE(other.notices.empty());
  }
}

// The wait for lazy content is a stage of its own, which then counts the page's images in as
// the pass hears of them, in words and in numbers; a caller that shows neither has the pass
// count nothing.
TEST(RenderWholePage, TheWaitForLazyContentCountsTheImagesIn) {
  struct TCase {
    bool stages, numbers;
  };
  for (const TCase& c :
       {TCase{true, true}, TCase{true, false}, TCase{false, true}, TCase{false, false}}) {
    SCOPED_TRACE(std::string(c.stages ? "stages" : "no stages") +
                 (c.numbers ? ", numbers" : ", no numbers"));
    TSupportedPage browser(300, 1000, 300, 100);
    browser.lazyImages = 3;
    browser.lazyCounts = {{0, 3}, {2, 3}, {3, 4}};
    std::vector<std::string> heard;
    TCaptureOptions options = browser.Options();
    if (c.stages) options.OnStage = [&](const std::string& stage) { heard.push_back(stage); };
    if (c.numbers) {
      options.OnImages = [&](int done, int total) {
        heard.push_back(std::to_string(done) + "/" + std::to_string(total));
      };
    }
    RenderWholePage(browser, PageCaptureSize(browser), options);
    EXPECT_EQ(browser.counts["LoadLazyContent"], 1);
    EXPECT_EQ(browser.lazyListened, c.stages || c.numbers ? 1 : 0);
    std::vector<std::string> expected;
    if (c.stages) expected.push_back("Loading late images");
    for (const auto& [done, total] : browser.lazyCounts) {
      const std::string count = std::to_string(done) + " of " + std::to_string(total);
      if (c.stages) expected.push_back("Loading images " + count);
      if (c.numbers) expected.push_back(std::to_string(done) + "/" + std::to_string(total));
    }
    EXPECT_EQ(heard, expected);
  }
}

// Images that did not come are reported by what became of them, in one line.
TEST(RenderWholePage, ImagesThatDidNotComeAreReportedByWhatBecameOfThem) {
  struct TCase {
    int loading, placeholders, broken;
    const char* notice;
  };
  const TCase cases[] = {
      {0, 1, 0,
       "1 image of the page still showed its placeholder; the capture shows what had come."},
      {0, 0, 2, "2 images of the page failed to load; the capture shows what had come."},
      {1, 2, 1,
       "1 image of the page had not loaded after 8 seconds, 2 still showed their placeholder, 1 "
       "failed to load; the capture shows what had come."},
  };
  for (const TCase& c : cases) {
    TSupportedPage browser(300, 1000, 300, 100);
    browser.lazyImages = 3;
    browser.lazyMissing = c.loading;
    browser.lazyPlaceholders = c.placeholders;
    browser.lazyBroken = c.broken;
    RenderWholePage(browser, PageCaptureSize(browser), browser.Options());
    ASSERT_EQ(browser.notices.size(), 1u);
    EXPECT_EQ(browser.notices[0], c.notice);
  }
}

// A page with animations under way is let settle before anything of it is painted, after the
// lazy images have come, on every road; a page that does not settle in time is captured as it
// then stands, with a notice. Without the settling, the page is painted as it stands.
TEST(RenderWholePage, AnAnimatingPageIsSettledBeforeItIsPainted) {
  struct TCase {
    const char* name;
    THResult onePaint;
    int pageHeight, lazyImages;
    bool settle, neverSettles;
  };
  const TCase cases[] = {
      {"one paint", S_OK, 1000, 0, true, false},    {"a longer page", S_OK, 50000, 0, true, false},
      {"tiles", E_NOTIMPL, 1000, 0, true, false},   {"lazy images", S_OK, 1000, 2, true, false},
      {"never settles", S_OK, 1000, 0, true, true}, {"not asked", S_OK, 1000, 0, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TSupportedPage browser(300, c.pageHeight, 300, 100);
    browser.onePaintAnswer = c.onePaint;
    browser.lazyImages = c.lazyImages;
    browser.animations = 2;
    browser.neverSettles = c.neverSettles;
    TCaptureOptions options = browser.Options();
    options.SettleAnimations = c.settle;
    auto image = RenderWholePage(browser, PageCaptureSize(browser), options);
    EXPECT_TRUE(IsWholePage(*image));
    const auto& calls = browser.calls;
    const auto settle = std::find_if(calls.begin(), calls.end(), [](const std::string& call) {
      return call.rfind("html.Settle", 0) == 0;
    });
    EXPECT_EQ(browser.counts["Settle"], c.settle ? 1 : 0);
    if (c.settle) {
      const auto paint = std::find_if(calls.begin(), calls.end(), [](const std::string& call) {
        return call.rfind("html.DrawWhole", 0) == 0 || call == "html.DrawToDC";
      });
      const auto answered = [&] {
        auto it = paint;
        // A paint asked for along with a look that found the page not ready paints nothing.
        while (it != calls.end() && *it == "html.DrawWholeDocumentAsItStands") ++it;
        return std::find_if(it, calls.end(), [](const std::string& call) {
          return call.rfind("html.DrawWhole", 0) == 0 || call == "html.DrawToDC";
        });
      }();
      EXPECT_LT(settle, answered);
      const auto lazy = std::find(calls.begin(), calls.end(), "html.LoadLazyContent");
      // After the lazy pass, the page has a scroll to answer first.
      if (c.lazyImages) {
        EXPECT_LT(lazy, settle);
        EXPECT_EQ(*settle, "html.Settle after a scroll");
      }
    }
    if (c.neverSettles) {
      ASSERT_EQ(browser.notices.size(), 1u);
      EXPECT_EQ(browser.notices[0],
                "The page was still animating after 2 seconds; the capture shows it as it then "
                "stood.");
    } else {
      EXPECT_TRUE(browser.notices.empty()) << browser.notices.front();
    }
    ExpectPaintingResumed(browser);
  }
}

}  // namespace
