/*
 * Serves a synthetic page and records how the renderer drives it. Each element or document call
 * goes through Note, which runs the `beforeCall` hook, counts the call and logs it. The hook may
 * throw to script a failure. Scroll writes move one position shared by the root and the body,
 * clamped to the content. DrawToDC paints the view at that position and records it as a tile. The
 * capture-support methods read and change the browser's fixed-corner, lazy-image, animation and
 * held-changes fields, so tests script a page by setting those fields.
 */
#include "scripted_browser.h"

#include <algorithm>

// Red steps by 7 per column and green by 13 per row, both wrapping at 256; each 256 block adds to
// blue. For example, (0,0) is {0,0,1}, (1,0) has red 7 and (0,1) has green 13.
TPaletteEntry PageColor(int x, int y) {
  return {static_cast<uint8_t>(x * 7 + (y >> 8) * 31), static_cast<uint8_t>(y * 13 + (x >> 8)),
          static_cast<uint8_t>((x >> 8) * 16 + (y >> 8) * 5 + 1)};
}

// The root has no parent. The document's body is the body element, whose parent is the root.
TScriptedBrowser::TScriptedBrowser(int pageWidth, int pageHeight, int viewWidth, int viewHeight)
    : pageWidth(pageWidth), pageHeight(pageHeight), viewWidth(viewWidth), viewHeight(viewHeight) {
  documentObject = std::make_shared<TScriptedDocument>(*this);
  root = std::make_shared<TScriptedElement>(*this, "html");
  body = std::make_shared<TScriptedElement>(*this, "body");
  body->parent = root;
  documentObject->bodyObject = body;
}

// Because content is never smaller than the view, the upper scroll bound in the setters is never
// negative.
int TScriptedBrowser::ContentWidth() const { return std::max(pageWidth, viewWidth); }
int TScriptedBrowser::ContentHeight() const { return std::max(pageHeight, viewHeight); }

// `counts[call]` starts at 0 on the first call, so the hook sees 0, then 1, and so on. If the hook
// throws, the call is neither counted nor logged.
void TScriptedBrowser::Note(const TScriptedElement& element, const std::string& call,
                            const std::string& arg) {
  int& count = counts[call];
  if (beforeCall) beforeCall(call, count);
  ++count;
  calls.push_back(element.Name() + "." + call + (arg.empty() ? "" : " " + arg));
}

TDomPtr TScriptedElement::parentElement() {
  browser_.Note(*this, "parentElement");
  return parent;
}

int TScriptedElement::clientWidth() {
  browser_.Note(*this, "clientWidth");
  // A value of -1 means unset, and the view's size is reported.
  return reportedClientWidth >= 0 ? reportedClientWidth : browser_.viewWidth;
}

int TScriptedElement::clientHeight() {
  browser_.Note(*this, "clientHeight");
  return reportedClientHeight >= 0 ? reportedClientHeight : browser_.viewHeight;
}

int TScriptedElement::scrollWidth() {
  browser_.Note(*this, "scrollWidth");
  return browser_.ContentWidth();
}

int TScriptedElement::scrollHeight() {
  browser_.Note(*this, "scrollHeight");
  return browser_.ContentHeight();
}

int TScriptedElement::scrollLeft() {
  browser_.Note(*this, "scrollLeft");
  return browser_.scrollX;
}

int TScriptedElement::scrollTop() {
  browser_.Note(*this, "scrollTop");
  return browser_.scrollY;
}

void TScriptedElement::SetScrollLeft(int value) {
  browser_.Note(*this, "SetScrollLeft", std::to_string(value));
  // The write is logged even when it is ignored. For example, with 1000 rows of content and a
  // 300-row view, SetScrollTop 900 lands at 700, and a negative value lands at 0.
  if (!browser_.ignoreScrollWrites)
    browser_.scrollX = std::clamp(value, 0, browser_.ContentWidth() - browser_.viewWidth);
}

void TScriptedElement::SetScrollTop(int value) {
  browser_.Note(*this, "SetScrollTop", std::to_string(value));
  if (!browser_.ignoreScrollWrites)
    browser_.scrollY = std::clamp(value, 0, browser_.ContentHeight() - browser_.viewHeight);
}

THResult TScriptedElement::SetDocumentPrinter(const std::string& printerName,
                                              TPlatformBitmap& /*surface*/) {
  browser_.Note(*this, "SetDocumentPrinter", printerName);
  return S_OK;
}

THResult TScriptedElement::DrawToDC(TPlatformBitmap& surface) {
  browser_.Note(*this, "DrawToDC");
  // The tile is recorded before the failure check, so failed paints appear in `tiles` too.
  const TScriptedBrowser::TTile tile{browser_.scrollX, browser_.scrollY};
  browser_.tiles.push_back(tile);
  // A depth of 0 or less means painting is not suspended.
  if (browser_.window->depth <= 0) ++browser_.paintsWhileShown;
  const bool fail = browser_.failPaint && browser_.failPaint(tile);
  // The view is drawn from (2,2), so it is cropped to the surface minus that offset.
  const int width = std::min(browser_.viewWidth, surface.Width() - 2);
  const int height = std::min(browser_.viewHeight, surface.Height() - 2);
  // On 32-bit surfaces, pixels are written straight into scan lines in blue, green, red byte
  // order, leaving the fourth byte untouched.
  const bool direct = surface.BitsPerPixel() == 32;
  for (int j = 0; j < height; ++j) {
    uint8_t* row = direct ? surface.ScanLine(j + 2) : nullptr;
    for (int i = 0; i < width; ++i) {
      // A value of -1 means the fixed elements are not held, so every corner the page has shows.
      const int shown = browser_.shownCorners < 0 ? browser_.fixedCorners : browser_.shownCorners;
      // The top band covers the first `fixedHeight` rows and the bottom band the last ones. For
      // example, with 20 and a 300-row view, that is rows 0–19 and 280–299.
      const bool fixed = (j < browser_.fixedHeight && (shown & (fcTopLeft | fcTopRight))) ||
                         (j >= browser_.viewHeight - browser_.fixedHeight &&
                          (shown & (fcBottomLeft | fcBottomRight)));
      // A failed paint fills the whole tile with this colour and then answers E_FAIL.
      const TPaletteEntry c = fail    ? TPaletteEntry{255, 0, 255}
                              : fixed ? TScriptedBrowser::kFixedColour
                                      : PageColor(tile.left + i, tile.top + j);
      if (!direct) {
        surface.SetPixelColor(i + 2, j + 2, c);
        continue;
      }
      uint8_t* p = row + 4 * static_cast<int64_t>(i + 2);
      p[0] = c.Blue;
      p[1] = c.Green;
      p[2] = c.Red;
    }
  }
  return fail ? E_FAIL : S_OK;
}

int TScriptedDocument::HoldFixedElements() {
  browser_.Note(*browser_.root, "HoldFixedElements");
  // Holding hides every corner and answers which corners the page has.
  browser_.shownCorners = 0;
  return browser_.fixedCorners;
}

int TScriptedDocument::FixedCornersOutOfView() {
  browser_.Note(*browser_.root, "FixedCornersOutOfView");
  return OutOfView();
}

int TScriptedDocument::OutOfView() const {
  const bool wide = browser_.ContentWidth() > browser_.viewWidth;
  const bool tall = browser_.ContentHeight() > browser_.viewHeight;
  // Top-left is always in view. Top-right is out with horizontal overflow, bottom-left with
  // vertical overflow, and bottom-right with either. For example, a 400×1000 page in a 400×300
  // view leaves the bottom corners out.
  const int inView = fcTopLeft | (wide ? 0 : fcTopRight) | (tall ? 0 : fcBottomLeft) |
                     (wide || tall ? 0 : fcBottomRight);
  return browser_.fixedCorners & ~inView;
}

void TScriptedDocument::ShowFixedElements(int corners) {
  browser_.Note(*browser_.root, "ShowFixedElements", std::to_string(corners));
  browser_.shownCorners = corners;
}

void TScriptedDocument::ReleaseFixedElements() noexcept {
  // This bypasses Note, so the hook cannot throw here and the call is not counted.
  browser_.calls.push_back("html.ReleaseFixedElements");
  browser_.shownCorners = -1;
  ++browser_.releases;
}

bool TScriptedDocument::ReturnToTopLeft() {
  browser_.Note(*browser_.root, "ReturnToTopLeft");
  const bool moved = browser_.scrollX != 0 || browser_.scrollY != 0;
  // This bypasses the clamp and `ignoreScrollWrites`.
  browser_.scrollX = browser_.scrollY = 0;
  return moved;
}

bool TScriptedDocument::StandsAtTopLeft() {
  browser_.Note(*browser_.root, "StandsAtTopLeft");
  return browser_.scrollX == 0 && browser_.scrollY == 0;
}

bool TScriptedDocument::HasLazyContent() {
  browser_.Note(*browser_.root, "HasLazyContent");
  return browser_.lazyImages > 0;
}

TLazyImages TScriptedDocument::LoadLazyContent(std::chrono::milliseconds,
                                               const std::function<void(int, int)>& onImages) {
  browser_.Note(*browser_.root, "LoadLazyContent");
  if (onImages) {
    ++browser_.lazyListened;
    // The timeout is ignored. The listener, when given, hears every scripted pair in order.
    for (const auto& [done, total] : browser_.lazyCounts) onImages(done, total);
  }
  // The page grows on every call, not just the first.
  browser_.pageHeight += browser_.lazyGrowth;
  return {browser_.lazyMissing, browser_.lazyPlaceholders, browser_.lazyBroken};
}

bool TScriptedDocument::Animating() {
  browser_.Note(*browser_.root, "Animating");
  return browser_.animations > 0;
}

int TScriptedDocument::Settle(std::chrono::milliseconds, bool afterScroll) {
  browser_.Note(*browser_.root, "Settle", afterScroll ? "after a scroll" : "");
  // An answer of -1 means there was nothing to settle. Otherwise the answer is how many animations
  // still run.
  if (!afterScroll && browser_.animations == 0) return -1;
  if (!browser_.neverSettles) browser_.animations = 0;
  return browser_.animations;
}

bool TScriptedDocument::HoldChanges() {
  browser_.Note(*browser_.root, "HoldChanges");
  browser_.changesHeld = true;
  return true;
}

void TScriptedDocument::ReleaseChanges() noexcept {
  // Like ReleaseFixedElements, this is logged directly without the hook or the count.
  browser_.calls.push_back("html.ReleaseChanges");
  browser_.changesHeld = false;
}

THResult TScriptedDocument::DrawWholeDocument(TPlatformBitmap& result, int corners) {
  browser_.Note(*browser_.root, "DrawWholeDocument", std::to_string(corners));
  // E_NOTIMPL is answered before the size check. Another scripted failure is answered only after a
  // held corner state has been updated.
  if (browser_.onePaintAnswer == E_NOTIMPL) return E_NOTIMPL;
  // As the engine's: the paint has the page's size, which a result of another size cannot take.
  if (result.Width() != browser_.pageWidth || result.Height() != browser_.pageHeight)
    return E_ABORT;
  // Nothing held: every fixed element shows where the view has it.
  const bool held = browser_.shownCorners >= 0;
  if (held) browser_.shownCorners = corners;
  const int shown = held ? corners : browser_.fixedCorners;
  if (browser_.onePaintAnswer != S_OK) return browser_.onePaintAnswer;
  for (int y = 0; y < result.Height(); ++y)
    for (int x = 0; x < result.Width(); ++x) {
      // The bottom band stops at `viewHeight`, because only the first view-height of rows is what
      // the view shows at the top-left.
      const bool fixed = (y < browser_.fixedHeight && (shown & (fcTopLeft | fcTopRight))) ||
                         (y >= browser_.viewHeight - browser_.fixedHeight &&
                          y < browser_.viewHeight && (shown & (fcBottomLeft | fcBottomRight)));
      result.SetPixelColor(x, y, fixed ? TScriptedBrowser::kFixedColour : PageColor(x, y));
    }
  return S_OK;
}

THResult TScriptedDocument::DrawWholeDocumentAsItStands(TPlatformBitmap& result, bool lazyMatters,
                                                        bool settleMatters) {
  browser_.Note(*browser_.root, "DrawWholeDocumentAsItStands");
  if (browser_.onePaintAnswer == E_NOTIMPL) return E_NOTIMPL;
  // The call refuses with S_FALSE while scrolled, while lazy images or animations are pending and
  // they matter, or while a fixed corner lies out of view. Otherwise it paints with no held
  // corners shown.
  if (browser_.scrollX != 0 || browser_.scrollY != 0 || (lazyMatters && browser_.lazyImages > 0) ||
      (settleMatters && browser_.animations > 0) || OutOfView())
    return S_FALSE;
  return DrawWholeDocument(result, 0);
}
