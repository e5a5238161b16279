// Pages that move while they are captured, through the real engine: content that animates in
// as the page loads or once it is scrolled, images a script swaps in late, and a page that
// keeps changing while it is tiled. The capture shows such a page settled, or says it could not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/uhtmlrender.h"
#include "support/webkit_test_support.h"

using namespace vistrel_test;

namespace {

constexpr int kViewWidth = 400;
constexpr int kViewHeight = 300;

struct TCaptured {
  std::unique_ptr<TPlatformBitmap> image;
  std::vector<std::string> notices;
};

TCaptured CaptureBy(TWebKitBrowser& browser, bool onePaint, TCaptureOptions options = {}) {
  TCaptured c;
  options.OnePaintWhereFaster = onePaint;
  options.OnNotice = [&](const std::string& text) { c.notices.push_back(text); };
  c.image = RenderWholePage(browser, PageCaptureSize(browser), options);
  return c;
}

int CountColor(const TPlatformBitmap& image, int x, TPaletteEntry color) {
  int count = 0;
  for (int y = 0; y < image.Height(); ++y) count += image.PixelColor(x, y) == color;
  return count;
}

std::string AllOf(const std::vector<std::string>& notices) {
  std::string all;
  for (const std::string& n : notices) all += n + "\n";
  return all;
}

constexpr TPaletteEntry kCard{30, 90, 200};
constexpr TPaletteEntry kHeader{200, 40, 40};

// Content that animates in is captured as it ends up, not part of the way in: cards that fade
// in, one after another or beside a spinner that turns for ever (left turning: no wait for it),
// a bar that grows, cards that slide in, and a page scrolled through for its lazy image whose
// header shrinks while scrolled and whose cards fade in as they come into view. Every road.
TEST(SettledCapture, PagesThatAnimateAreCapturedAsTheyEndUp) {
  struct TCase {
    const char* page;
    int column;
    TPaletteEntry colour;
    int rows;    // how many rows of that column have the colour, settled
    int height;  // of the page settled
  };
  const TCase cases[] = {
      {"settle.html?fade", 50, kCard, 600, 720},
      {"settle.html?stagger", 50, kCard, 600, 720},
      {"settle.html?spin", 50, kCard, 600, 740},
      {"settle.html?slide", 50, kCard, 600, 720},
      {"settle.html?grow", 290, kCard, 40, kViewHeight},
      {"scroll-settle.html", 300, kHeader, 160, 160 + 30 * 120 + 100},
      {"scroll-settle.html", 50, kCard, 30 * 100, 160 + 30 * 120 + 100},
  };
  for (const TCase& c : cases)
    for (const bool onePaint : {true, false}) {
      SCOPED_TRACE(std::string(c.page) + (onePaint ? ", one paint" : ", tiles"));
      TBrowserWindowFixture f(kViewWidth, kViewHeight);
      ASSERT_TRUE(f.Load(FixtureUrl(c.page)));
      const TCaptured got = CaptureBy(f.browser, onePaint);
      EXPECT_TRUE(got.notices.empty()) << AllOf(got.notices);
      EXPECT_EQ(got.image->Height(), c.height);
      EXPECT_EQ(CountColor(*got.image, c.column, c.colour), c.rows);
    }
}

// The cards of settle.html?fade really are faint right after the load: without the settling a
// capture shows them so.
TEST(SettledCapture, WithoutSettlingCardsThatFadeInAreCapturedFaint) {
  TBrowserWindowFixture f(kViewWidth, kViewHeight);
  ASSERT_TRUE(f.Load(FixtureUrl("settle.html?fade")));
  TCaptureOptions options;
  options.SettleAnimations = false;
  const TCaptured got = CaptureBy(f.browser, true, options);
  EXPECT_LT(CountColor(*got.image, 50, kCard), 600);
}

// A page that starts a new animation every 100 ms never settles: the capture waits no longer
// than its bound, takes the page as it then stands and says so.
TEST(SettledCapture, APageThatNeverSettlesIsCapturedAfterTheBoundWithANotice) {
  TBrowserWindowFixture f(kViewWidth, kViewHeight);
  ASSERT_TRUE(f.Load(FixtureUrl("settle.html?endless")));
  const TCaptured got = CaptureBy(f.browser, true);
  ASSERT_EQ(got.notices.size(), 1u) << AllOf(got.notices);
  EXPECT_NE(got.notices[0].find("still animating"), std::string::npos) << got.notices[0];
}

// Images that show a placeholder GIF (complete as far as the engine is concerned) until a
// script swaps their real source in a while after they came into view: every image of the
// page is in the capture, or the capture says which did not come. One that the page never
// swaps in, and one whose source does not exist, are reported.
TEST(SettledCapture, ImagesSwappedInLateAreInTheCaptureOrReported) {
  const TPaletteEntry tile{10, 120, 230};
  struct TCase {
    const char* kind;
    bool lastComes;
  };
  const TCase cases[] = {{"", true}, {"never", false}, {"broken", false}};
  for (const TCase& c : cases)
    for (const bool onePaint : {true, false}) {
      SCOPED_TRACE(std::string("lazy-placeholder.html?") + c.kind +
                   (onePaint ? ", one paint" : ", tiles"));
      TBrowserWindowFixture f(kViewWidth, kViewHeight);
      ASSERT_TRUE(f.Load(FixtureUrl(std::string("lazy-placeholder.html?") + c.kind)));
      const TCaptured got = CaptureBy(f.browser, onePaint);
      ASSERT_EQ(got.image->Height(), 4 * 1500);
      for (int i = 0; i < 4; ++i) {
        const bool shown = got.image->PixelColor(100, 1400 + i * 1500 + 50) == tile;
        EXPECT_EQ(shown, i < 3 || c.lastComes) << "image " << i;
      }
      if (c.lastComes) {
        EXPECT_TRUE(got.notices.empty()) << AllOf(got.notices);
      } else {
        ASSERT_EQ(got.notices.size(), 1u) << AllOf(got.notices);
        EXPECT_NE(got.notices[0].find("1 image "), std::string::npos) << got.notices[0];
      }
    }
}

// A feed that puts a row at its top every 150 ms, tiled: where the tiles meet, the rows are
// the page's own, in order and whole, or the capture says that they may not be. It never says
// that the capture shows the page as it stood at some moment when it does not.
TEST(SettledCapture, APageThatKeepsChangingWhileTiledIsCapturedWholeOrSaysSo) {
  TBrowserWindowFixture f(kViewWidth, kViewHeight);
  ASSERT_TRUE(f.Load(FixtureUrl("keeps-adding.html")));
  const TCaptured got = CaptureBy(f.browser, false);
  // The rows from the top: each 100 pixels of one colour, each one older than the one above.
  bool whole = got.image->Height() % 100 == 0;
  for (int y = 0; whole && y < got.image->Height(); y += 100) {
    const TPaletteEntry row = got.image->PixelColor(5, y);
    whole = row.Blue == 100 && row.Red + row.Green == 255 &&
            CountColor(*got.image, 5, row) == 100 && got.image->PixelColor(5, y + 99) == row;
    if (whole && y > 0) whole = got.image->PixelColor(5, y - 1).Red == (row.Red + 1) % 256;
  }
  const std::string notices = AllOf(got.notices);
  if (!whole) {
    EXPECT_NE(notices.find("may be missing or repeated"), std::string::npos) << notices;
  }
  EXPECT_EQ(notices.find("as it was before the last change"), std::string::npos) << notices;
}

}  // namespace
