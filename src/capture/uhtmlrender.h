#pragma once

// The whole-page renderer: the engine only paints what is visible, so the page is scrolled
// across its full extent and each visible tile is painted and placed where it belongs.

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "capture/browserhost.h"
#include "platform/platform_bitmap.h"

// A size in pixels: X is the width, Y the height.
struct TPoint {
  int X = 0;
  int Y = 0;
};

// Raised by the renderer itself (not by the browser) when a capture cannot be made at all:
// a result image that cannot be allocated, a negative size, a browser view too small to
// paint anything from.
class ERenderError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How a whole-page capture is made; the defaults are what a user wants of a page as a
// document. Both programs expose the two switches in their settings.
struct TCaptureOptions {
  // Elements that stay put while the page scrolls (fixed headers, banners and sidebars;
  // sticky headers once stuck) appear once, where a one-pass render of the whole document
  // shows them, instead of in every tile where they would cover the content under them.
  // Off: plain tiling, each tile as the view showed it.
  bool FixedElementsOnce = true;
  // Before the capture, the page is scrolled through once and each position waits, within a
  // time bound, for the images near it to load, so that images a page loads only when they
  // come into view are in the capture. Only done on pages that hold such content.
  bool LoadLazyContent = true;
  // Before the capture, the page is let settle: content that animates in as the page loads or
  // once it has been scrolled (cards fading in, a bar growing, a header growing back at the
  // top) is taken to where its animation ends, for at most kSettleTimeout; animations that
  // repeat for ever are left as they are. Costs nothing on a page with nothing animating.
  bool SettleAnimations = true;
  // A page the engine paints faster in one pass than in tiles (any but the largest, where
  // each tile's fixed cost outweighs its painting) is painted in one pass, showing what the
  // tiles would: fixed elements of a corner the view reaches only scrolled (a banner at the
  // bottom of a page taller than the view) come from a tile at that corner. Off: always tiles,
  // which keeps the memory a capture needs near the size of its image.
  bool OnePaintWhereFaster = true;
  // Progress: called after each tile with the tiles done so far and the total expected (the
  // total may grow when the page is captured again after it changed size).
  std::function<void(int done, int total)> OnProgress;
  // One line for the log when the capture had to make do, e.g. "The page changed size
  // during the capture (from 1280 x 4000 to 1280 x 4250 pixels); captured it again." or
  // that lazy content did not finish loading in time. Never raised for an error: errors are
  // raised as exceptions.
  std::function<void(const std::string& text)> OnNotice;
  // The stage the capture has reached, in a few words for a status line, before a wait that
  // the tiles' progress does not show: "Loading late images", then, as they come in, "Loading
  // images 3 of 12" (of the images the page shows, those in so far).
  std::function<void(const std::string& stage)> OnStage;
  // The counts of that wait, right after each stage that shows them, for a progress bar.
  std::function<void(int done, int total)> OnImages;
};

// How long the capture lets a page settle at most (TCaptureOptions::SettleAnimations).
constexpr std::chrono::milliseconds kSettleTimeout{2000};

// Finds the element that carries the page's scroll position: the root element when it
// reports a visible area, otherwise the body. Clears `element` first; answers S_OK with the
// element set, or the failing query's code (E_NOINTERFACE when there is no document, body
// or root element). Property reads may raise EBrowserError.
THResult FindScrollElement(IWebBrowser2& browser, std::shared_ptr<IHTMLElement2>& element);

// The size a capture of the browser's current page has: the content size of the element that
// scrolls the page, so that the renderer copies the page pixel for pixel. The body's own
// scroll size is not the page's in standards mode (its margins, absolutely positioned
// content) and would repeat or squeeze rows. Raises EBrowserError "Interface not supported"
// when there is no document, body or scroll element, ERenderError when the page has no
// extent to capture, and EBrowserError from the reads.
TPoint PageCaptureSize(IWebBrowser2& browser);

// Renders the browser's whole document into a new 24-bit image of `size`, white where nothing
// could be painted; the content is scaled without smoothing when `size` differs from the
// content size. When `size` is the page's content size (PageCaptureSize) and the page changes
// size before or during the capture (images loading, content added), the image takes the
// page's new size: a page that changed during the tiling is tiled once more, and one that
// keeps changing is left as the second pass found it, with a notice. The page ends scrolled
// to its top-left corner, with its own styles. Painting of the browser's window is suspended
// during the call and resumed however it ends. Raises EBrowserError from the browser's
// property reads and scroll writes and ERenderError as described above; on either, the
// partial image is discarded.
std::unique_ptr<TPlatformBitmap> RenderWholePage(IWebBrowser2& browser, TPoint size,
                                                 const TCaptureOptions& options = {});
