#include "capture/uhtmlrender.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <new>
#include <system_error>
#include <utility>
#include <vector>

namespace {

// The engine paints the visible content this many pixels in from the surface's corner.
constexpr int kPaintOffset = 2;
// Each later tile steps back by the visible extent less this margin.
constexpr int kStepMargin = 4;

// Keeps the browser window's painting suspended for as long as it lives, so that painting
// resumes on every way out of the renderer, errors included. It holds the window itself and
// not the browser: the browser may be closed while the capture waits for it.
class TPaintingSuspension {
 public:
  explicit TPaintingSuspension(std::shared_ptr<TBrowserWindow> window)
      : window_(std::move(window)) {
    window_->SuspendPainting();
  }
  ~TPaintingSuspension() { window_->ResumePainting(); }
  TPaintingSuspension(const TPaintingSuspension&) = delete;
  TPaintingSuspension& operator=(const TPaintingSuspension&) = delete;
  const TBrowserWindow& Window() const { return *window_; }

 private:
  std::shared_ptr<TBrowserWindow> window_;
};

std::string SizeText(int64_t width, int64_t height) {
  return std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

int64_t PhysicalMemory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return INT64_MAX;
  return static_cast<int64_t>(pages) * pageSize;
}

std::unique_ptr<TPlatformBitmap> NewBitmap(int width, int height, TPlatformPixelFormat format,
                                           const char* what) {
  // Memory is handed out lazily, so an image larger than the machine would be granted and
  // then kill the program while it is being whitened; refuse it up front instead.
  const int64_t rowBytes =
      (static_cast<int64_t>(width) * TPlatformBitmap::BitsOf(format) + 31) / 32 * 4;
  try {
    if (rowBytes * height > PhysicalMemory()) throw std::bad_alloc();
    return std::make_unique<TPlatformBitmap>(width, height, format);
  } catch (const std::bad_alloc&) {
    throw ERenderError(std::string("Out of memory: cannot allocate ") + what + " of " +
                       SizeText(width, height));
  }
}

void FillWhite(TPlatformBitmap& bitmap) {
  const auto bytes = static_cast<size_t>(static_cast<int64_t>(bitmap.Width()) *
                                         TPlatformBitmap::BitsOf(bitmap.PixelFormat()) / 8);
  for (int y = 0; y < bitmap.Height(); ++y) std::memset(bitmap.ScanLine(y), 0xFF, bytes);
}

// Copies `count` pixels from 32-bit blue-green-red-unused to 24-bit blue-green-red. Each
// pixel but the last goes as one 4-byte store whose fourth byte the next pixel overwrites:
// one load and one store per pixel instead of three of each.
void CopyPixels(const uint8_t* source, uint8_t* target, int count) {
  for (int i = 0; i + 1 < count; ++i, source += 4, target += 3) std::memcpy(target, source, 4);
  if (count > 0) std::memcpy(target, source, 3);
}

// Which content pixel each result pixel shows along one axis: the content pixel under the
// result pixel's centre, so equal sizes map one to one and scaling never blends.
std::vector<int> NearestMap(int resultExtent, int contentExtent) {
  std::vector<int> map(static_cast<size_t>(std::max(resultExtent, 0)));
  for (int i = 0; i < resultExtent; ++i)
    map[i] = static_cast<int>(((2 * static_cast<int64_t>(i) + 1) * contentExtent) /
                              (2 * static_cast<int64_t>(resultExtent)));
  return map;
}

// First result index whose content pixel is at or beyond `content` (the maps are monotonic).
int FirstMappedAt(const std::vector<int>& map, int64_t content) {
  return static_cast<int>(
      std::lower_bound(map.begin(), map.end(), content, [](int m, int64_t c) { return m < c; }) -
      map.begin());
}

// Places painted tiles straight into the result. The content-sized mosaic of the tiling is
// never built: every result pixel takes its colour from the tile that covers the content pixel
// it maps to, which is what copying (and scaling) a whole mosaic would give, with one copy of
// the page in memory instead of three.
class TTilePlacer {
 public:
  TTilePlacer(TPlatformBitmap& result, int contentWidth, int contentHeight)
      : result_(result),
        contentWidth_(contentWidth),
        contentHeight_(contentHeight),
        columnsOneToOne_(result.Width() == contentWidth),
        columnMap_(NearestMap(result.Width(), contentWidth)),
        rowMap_(NearestMap(result.Height(), contentHeight)) {}

  // Copies the tile of `width` x `height` whose top-left content pixel is (x, y) from the
  // viewport, where it starts at the paint offset. Parts outside the content or the
  // viewport are left alone.
  void Place(const TPlatformBitmap& viewport, int64_t x, int64_t y, int64_t width, int64_t height) {
    PlaceRegion(viewport, x, y, x, y, x + width, y + height);
  }
  // The same for the part of that tile from content pixel (left, top) to (right, bottom).
  void PlaceRegion(const TPlatformBitmap& viewport, int64_t x, int64_t y, int64_t left, int64_t top,
                   int64_t right, int64_t bottom) {
    left = std::max<int64_t>({left, x, 0});
    top = std::max<int64_t>({top, y, 0});
    right =
        std::min({right, static_cast<int64_t>(contentWidth_), x + viewport.Width() - kPaintOffset});
    bottom = std::min(
        {bottom, static_cast<int64_t>(contentHeight_), y + viewport.Height() - kPaintOffset});
    if (left >= right || top >= bottom) return;
    const int firstColumn = FirstMappedAt(columnMap_, left);
    const int endColumn = FirstMappedAt(columnMap_, right);
    const int firstRow = FirstMappedAt(rowMap_, top);
    const int endRow = FirstMappedAt(rowMap_, bottom);
    if (firstColumn >= endColumn || firstRow >= endRow) return;
    covered_.push_back({firstColumn, firstRow, endColumn, endRow});
    for (int row = firstRow; row < endRow; ++row) {
      const uint8_t* source = viewport.ScanLine(static_cast<int>(rowMap_[row] - y + kPaintOffset));
      // Content column c sits at viewport column c - x + offset.
      const int64_t shift = kPaintOffset - x;
      uint8_t* target = result_.ScanLine(row);
      if (columnsOneToOne_) {
        CopyPixels(source + 4 * (firstColumn + shift), target + 3 * int64_t{firstColumn},
                   endColumn - firstColumn);
      } else {
        for (int column = firstColumn; column < endColumn; ++column)
          CopyPixels(source + 4 * (columnMap_[column] + shift), target + 3 * int64_t{column}, 1);
      }
    }
  }

  // Whitens every result pixel that no placed tile has written. The result is not whitened
  // up front: on a page image of hundreds of megabytes that would be a whole extra pass
  // over memory the tiles then write again.
  void WhitenUncovered() {
    // Between two consecutive top or bottom edges of the placed rectangles, every row is
    // covered by the same rectangles and has the same gaps.
    std::vector<int> edges{0, result_.Height()};
    for (const TRect& r : covered_) {
      edges.push_back(r.top);
      edges.push_back(r.bottom);
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    std::vector<std::pair<int, int>> spans;
    for (size_t i = 0; i + 1 < edges.size(); ++i) {
      const int top = edges[i], bottom = edges[i + 1];
      spans.clear();
      for (const TRect& r : covered_)
        if (r.top <= top && r.bottom >= bottom) spans.emplace_back(r.left, r.right);
      std::sort(spans.begin(), spans.end());
      spans.emplace_back(result_.Width(), result_.Width());
      int column = 0;
      for (const auto& [left, right] : spans) {
        if (left > column)
          for (int row = top; row < bottom; ++row)
            std::memset(result_.ScanLine(row) + 3 * int64_t{column}, 0xFF,
                        3 * static_cast<size_t>(left - column));
        column = std::max(column, right);
      }
    }
  }

 private:
  // Result pixels written by one tile: columns left .. right - 1, rows top .. bottom - 1.
  struct TRect {
    int left, top, right, bottom;
  };

  TPlatformBitmap& result_;
  int contentWidth_;
  int contentHeight_;
  bool columnsOneToOne_;
  std::vector<int> columnMap_;
  std::vector<int> rowMap_;
  std::vector<TRect> covered_;
};

// How long the pass that brings lazily loaded content in may take in all.
constexpr std::chrono::milliseconds kLazyContentTimeout{8000};

// Tiles along one extent: the first covers the view, each later one the view less the margin.
int64_t Steps(int64_t content, int visible) {
  if (content <= visible) return 1;
  return 1 + (content - visible + (visible - kStepMargin) - 1) / (visible - kStepMargin);
}

// One engine paint of the whole page costs about what painting its area in tiles costs, but
// each tile adds a fixed cost of its own (a scroll, a request, fresh shared memory in both
// processes), and the one paint is taken over on two threads with the result's memory made
// ready while the engine paints: as fast as the engine's own snapshot or faster, where tiles
// range from faster on pages heavy to paint to a third slower on pages cheap to paint. The one
// paint holds the whole page at 4 bytes a pixel in both processes while it is taken over, as
// the engine's snapshot does. So pages up to kOnePaintPixels (a page 1280 wide and 100,000
// rows long) are painted in one pass; larger ones are tiled, which keeps the memory a capture
// needs near the size of its image (the engine refuses a paint of 512 million pixels or more
// outright).
constexpr int64_t kOnePaintPixels = int64_t{128} << 20;
// Pages up to this size are painted before it is known that one paint will serve (see
// RenderWholePage).
constexpr int64_t kLookAndPaintPixels = int64_t{4} << 20;

// The corners whose fixed elements the view shows with the page at its top-left corner.
int CornersInView(int contentWidth, int contentHeight, int viewWidth, int viewHeight) {
  const bool wide = contentWidth > viewWidth, tall = contentHeight > viewHeight;
  return fcTopLeft | (wide ? 0 : fcTopRight) | (tall ? 0 : fcBottomLeft) |
         (wide || tall ? 0 : fcBottomRight);
}

bool OnePaintIsFaster(int64_t width, int64_t height) {
  const int64_t area = width * height;
  // The paint and the 24-bit image taken from it must fit the machine with room to spare.
  return area <= kOnePaintPixels && area * 7 <= PhysicalMemory() / 2;
}

// Keeps the page's fixed and sticky elements held for the capture (see ICaptureSupport) and
// gives the page its own styles back however the capture ends.
class TFixedElementsHold {
 public:
  TFixedElementsHold() = default;
  ~TFixedElementsHold() {
    if (support_) support_->ReleaseFixedElements();
  }
  TFixedElementsHold(const TFixedElementsHold&) = delete;
  TFixedElementsHold& operator=(const TFixedElementsHold&) = delete;

  void Hold(std::shared_ptr<ICaptureSupport> support) {
    support_ = std::move(support);
    corners_ = support_->HoldFixedElements();
    shown_ = 0;
  }
  // The corners with fixed elements to show (TFixedCorner bits), and those shown now.
  int Corners() const { return corners_; }
  int Shown() const { return shown_; }
  void Show(int corners) {
    corners &= corners_;
    if (corners == shown_) return;
    support_->ShowFixedElements(corners);
    shown_ = corners;
  }
  // Paints the whole page in one pass with the fixed elements of `corners` shown.
  THResult DrawWholeDocument(TPlatformBitmap& result, int corners) {
    corners &= corners_;
    const THResult hr = support_->DrawWholeDocument(result, corners);
    if (hr != E_NOTIMPL) shown_ = corners;
    return hr;
  }
  bool Held() const { return support_ != nullptr; }

 private:
  std::shared_ptr<ICaptureSupport> support_;
  int corners_ = 0;
  int shown_ = 0;
};

// Keeps the page's changes held for a second pass of tiles (see ICaptureSupport::HoldChanges)
// and lets the page go on however the capture ends.
class TChangesHold {
 public:
  TChangesHold() = default;
  ~TChangesHold() {
    if (support_) support_->ReleaseChanges();
  }
  TChangesHold(const TChangesHold&) = delete;
  TChangesHold& operator=(const TChangesHold&) = delete;

  // Whether the page could be held.
  bool Hold(const std::shared_ptr<ICaptureSupport>& support) {
    if (support_) return true;
    if (!support->HoldChanges()) return false;
    support_ = support;
    return true;
  }
  bool Held() const { return support_ != nullptr; }

 private:
  std::shared_ptr<ICaptureSupport> support_;
};

// Keeps the content of an inner element that scrolls the page laid out in full (see
// ICaptureSupport::UnfoldInnerScroller) and gives the page its layout back however the capture
// ends.
class TInnerScrollerUnfolding {
 public:
  TInnerScrollerUnfolding() = default;
  ~TInnerScrollerUnfolding() {
    if (support_) support_->FoldInnerScroller();
  }
  TInnerScrollerUnfolding(const TInnerScrollerUnfolding&) = delete;
  TInnerScrollerUnfolding& operator=(const TInnerScrollerUnfolding&) = delete;

  // Whether the page had such an element to unfold.
  bool Unfold(std::shared_ptr<ICaptureSupport> support) {
    if (!support->UnfoldInnerScroller()) return false;
    support_ = std::move(support);
    return true;
  }

 private:
  std::shared_ptr<ICaptureSupport> support_;
};

// Places, over a one-pass paint of the whole page, a tile from each of `corners` (TFixedCorner
// bits) showing the held fixed elements of that corner, as the tiling would: the whole view
// at that corner, but not over the top or left corner's view when that one shows fixed
// elements too, as far as the line halfway between them. Leaves the page at its top-left
// corner. A tile the engine fails to paint is left out.
void PlaceCornerTiles(IHTMLElement2& element, IHTMLElementRender& render, TFixedElementsHold& hold,
                      TPlatformBitmap& result, int corners, int cw, int ch,
                      const TBrowserWindow& window) {
  if (!corners) return;
  const int contentWidth = result.Width(), contentHeight = result.Height();
  auto viewport = NewBitmap(cw + kPaintOffset, ch + kPaintOffset, TPlatformPixelFormat::pfDevice,
                            "the viewport image");
  FillWhite(*viewport);
  TTilePlacer placer(result, contentWidth, contentHeight);
  const int64_t bottomSplit = std::max(contentHeight - ch, contentHeight / 2);
  const int64_t rightSplit = std::max(contentWidth - cw, contentWidth / 2);
  // The page stands at its top-left corner; it is scrolled only where it has to move.
  int64_t x = 0, y = 0;
  auto scrollTo = [&](int64_t left, int64_t top) {
    if (left != x) {
      element.SetScrollLeft(static_cast<int>(left));
      x = element.scrollLeft();
    }
    if (top != y) {
      element.SetScrollTop(static_cast<int>(top));
      y = element.scrollTop();
    }
  };
  for (const int corner : {fcBottomRight, fcTopRight, fcBottomLeft}) {
    if (!(corners & corner)) continue;
    const bool right = corner & (fcTopRight | fcBottomRight);
    const bool bottom = corner & (fcBottomLeft | fcBottomRight);
    hold.Show(corner);
    scrollTo(right ? std::max(contentWidth - cw, 0) : 0,
             bottom ? std::max(contentHeight - ch, 0) : 0);
    if (render.DrawToDC(*viewport) != S_OK) {
      if (window.Closed())
        throw EBrowserError("Cannot finish painting the page: the browser has been closed.");
      continue;
    }
    const int64_t left = right && (hold.Corners() & (fcTopLeft | fcBottomLeft))
                             ? std::min<int64_t>(cw, rightSplit)
                             : 0;
    const int64_t top = bottom && (hold.Corners() & (fcTopLeft | fcTopRight))
                            ? std::min<int64_t>(ch, bottomSplit)
                            : 0;
    placer.PlaceRegion(*viewport, x, y, left, top, x + cw, y + ch);
  }
  scrollTo(0, 0);
}

// The viewports one tiling pass paints into, and the one copy of a tile into the result
// that may be under way on a second thread.
class TTilePass {
 public:
  TTilePass(std::unique_ptr<TPlatformBitmap> (&viewports)[2], TPlatformBitmap& result,
            int contentWidth, int contentHeight)
      : viewports_(viewports), placer_(result, contentWidth, contentHeight) {}
  ~TTilePass() { Finish(); }
  TTilePass(const TTilePass&) = delete;
  TTilePass& operator=(const TTilePass&) = delete;

  // The viewport painted next.
  TPlatformBitmap& Next() { return *viewports_[painted_]; }
  // Places the viewport just painted and goes on to the other one.
  void PlaceNext(int64_t x, int64_t y, int64_t width, int64_t height) {
    if (placing_.valid()) placing_.get();
    const TPlatformBitmap* viewport = viewports_[painted_].get();
    painted_ ^= 1;
    try {
      placing_ = std::async(std::launch::async, [this, viewport, x, y, width, height] {
        placer_.Place(*viewport, x, y, width, height);
      });
    } catch (const std::system_error&) {
      placer_.Place(*viewport, x, y, width, height);  // no thread to be had: copy here
    }
  }
  // Waits for the copy under way and whitens what no tile wrote.
  void Complete() {
    if (placing_.valid()) placing_.get();
    placer_.WhitenUncovered();
  }

 private:
  void Finish() noexcept {
    if (!placing_.valid()) return;
    try {
      placing_.get();
    } catch (...) {
    }
  }

  std::unique_ptr<TPlatformBitmap> (&viewports_)[2];
  TTilePlacer placer_;
  std::future<void> placing_;
  int painted_ = 0;
};

}  // namespace

THResult FindScrollElement(IWebBrowser2& browser, std::shared_ptr<IHTMLElement2>& element) {
  element.reset();
  TDomPtr document = browser.Document();
  if (!document) return E_NOINTERFACE;
  std::shared_ptr<IHTMLDocument2> document2;
  if (THResult hr = QueryInterface(document, document2); Failed(hr)) return hr;
  TDomPtr body = document2->body();
  if (!body) return E_NOINTERFACE;
  std::shared_ptr<IHTMLElement> bodyElement;
  if (THResult hr = QueryInterface(body, bodyElement); Failed(hr)) return hr;
  TDomPtr root = bodyElement->parentElement();
  if (!root) return E_NOINTERFACE;
  std::shared_ptr<IHTMLElement2> root2;
  if (Succeeded(QueryInterface(root, root2)) && root2->clientWidth() != 0 &&
      root2->clientHeight() != 0) {
    element = std::move(root2);
    return S_OK;
  }
  return QueryInterface(body, element);
}

TPoint PageCaptureSize(IWebBrowser2& browser) {
  std::shared_ptr<IHTMLElement2> element;
  if (THResult hr = FindScrollElement(browser, element); Failed(hr))
    throw EBrowserError("Interface not supported", hr);
  const TPoint size{element->scrollWidth(), element->scrollHeight()};
  if (size.X <= 0 || size.Y <= 0)
    throw ERenderError("Cannot capture the page: it has no extent to capture (" +
                       SizeText(size.X, size.Y) + ")");
  return size;
}

namespace {

// One capture of the whole page, in its stages: the look that paints a page ready for it in
// one go; the measure of the element that scrolls the page; the page made ready (back at its
// top-left corner, lazily loaded images in, fixed elements held); one paint or the tiles; and
// the check whether the page changed size meanwhile. Declared in the order of the capture's
// own locals: they are let go in reverse, the fixed elements before the window's painting.
class TWholePageCapture {
 public:
  TWholePageCapture(IWebBrowser2& browser, TPoint size, const TCaptureOptions& options)
      : browser_(browser),
        size_(size),
        options_(options),
        result_(NewBitmap(size.X, size.Y, TPlatformPixelFormat::pf24bit, "a page image")),
        // Covered from the start, even for a capture that only looks at the page and paints
        // it whole: the engine then draws no frames of the view meanwhile and has the paint
        // to itself.
        suspension_(browser.Window()),
        onePaint_(options.OnePaintWhereFaster) {}

  std::unique_ptr<TPlatformBitmap> Run() {
    if (PaintIfReady()) return std::move(result_);
    // Without an element to scroll and paint, the page image stays white.
    if (!Measure()) {
      FillWhite(*result_);
      return std::move(result_);
    }
    PreparePage();
    if (PaintOnceUnheld()) return std::move(result_);
    // A page that changed size during the tiling is tiled once more: its rows have moved, and
    // those that moved past a join are missing or doubled. A page still changing after that
    // is left as the second pass found it.
    for (int pass = 0;; ++pass) {
      const int cw = element_->clientWidth();
      const int ch = element_->clientHeight();
      // The tiling steps back by the visible extent less the margin; with nothing left after
      // the margin it would never leave the bottom-right corner.
      if (cw <= kStepMargin || ch <= kStepMargin)
        throw ERenderError("Cannot capture the page: the browser shows only " + SizeText(cw, ch) +
                           " of it. Make the browser window larger and grab again.");
      if (pass == 0 && PaintOnceWithCorners(cw, ch)) break;
      PaintTiles(cw, ch, pass);
      if (!ChangedSize(pass)) break;
    }
    return std::move(result_);
  }

 private:
  // Whether one paint (`hr`) finished the capture. Painting reports failures as a code only;
  // a browser closed meanwhile ends the capture.
  bool PaintedWhole(THResult hr) {
    if (hr == S_OK) {
      if (options_.OnProgress) options_.OnProgress(1, 1);
      return true;
    }
    if (suspension_.Window().Closed())
      throw EBrowserError("Cannot finish painting the page: the browser has been closed.");
    return false;
  }
  void Notice(const std::string& text) const {
    if (options_.OnNotice) options_.OnNotice(text);
  }
  // A result asked for at the page's own size keeps following it when the page changes size
  // before or during the capture; any other size is a scaling the caller chose.
  void Resize(int width, int height) {
    contentWidth_ = width;
    contentHeight_ = height;
    if (!followContent_ || (result_->Width() == width && result_->Height() == height)) return;
    result_.reset();
    result_ = NewBitmap(std::max(width, 0), std::max(height, 0), TPlatformPixelFormat::pf24bit,
                        "a page image");
  }
  bool ResultFitsContent() const {
    return result_->Width() == contentWidth_ && result_->Height() == contentHeight_;
  }

  // The look. A short page that stands ready for one paint is looked at and painted in a
  // single wait: its fixed cost is the capture's whole cost, so not even the element that
  // scrolls it is looked for first; the paint's own size says whether it shows the page at
  // the size asked. A page that is not ready has cost a paint of at most kLookAndPaintPixels,
  // and goes the long way; one the engine could not paint whole goes on to the tiles.
  bool PaintIfReady() {
    QueryInterface(browser_.Document(), support_);
    const bool sized = size_.X > 0 && size_.Y > 0;
    const int64_t area = int64_t{size_.X} * size_.Y;
    if (support_ && options_.FixedElementsOnce && options_.OnePaintWhereFaster && sized &&
        area <= kLookAndPaintPixels) {
      const THResult hr = support_->DrawWholeDocumentAsItStands(*result_, options_.LoadLazyContent,
                                                                options_.SettleAnimations);
      if (PaintedWhole(hr)) return true;
      onePaint_ = hr == S_FALSE || hr == E_NOTIMPL;
    }
    // A longer one is looked at first, and painted in the next wait when it stands ready,
    // still without the search. The look serves the long way too when it does not.
    if (support_ && options_.FixedElementsOnce && onePaint_ && sized &&
        area > kLookAndPaintPixels && OnePaintIsFaster(size_.X, size_.Y)) {
      atTopLeft_ = support_->StandsAtTopLeft();
      if (atTopLeft_ && !(options_.LoadLazyContent && support_->HasLazyContent()) &&
          !(options_.SettleAnimations && support_->Animating()) &&
          !support_->FixedCornersOutOfView()) {
        if (PaintedWhole(support_->DrawWholeDocument(*result_, 0))) return true;
        onePaint_ = false;
      }
    }
    return false;
  }

  // The measure: the element that scrolls the page and its content size. False when there is
  // no element to scroll and paint.
  bool Measure() {
    if (Failed(FindScrollElement(browser_, element_)) || Failed(QueryInterface(element_, render_)))
      return false;
    contentWidth_ = element_->scrollWidth();
    contentHeight_ = element_->scrollHeight();
    followContent_ = size_.X == contentWidth_ && size_.Y == contentHeight_;
    return true;
  }

  // The capture shows the page from its top-left corner, which is also where the fixed
  // elements are held; a page the user has scrolled may have changed itself for where it
  // stood (and its size with it). Lazily loaded images are brought in before the paint, and
  // the page is let settle after all that scrolling: a header that shrank while the page was
  // scrolled grows back, cards revealed on the way finish fading in. A page that an inner
  // element scrolls is first laid out whole, and is then captured as any page whose body
  // scrolls.
  void PreparePage() {
    bool scrolled = false;
    if (support_ && unfolding_.Unfold(support_))
      Resize(element_->scrollWidth(), element_->scrollHeight());
    if (support_ && options_.FixedElementsOnce && !atTopLeft_ && support_->ReturnToTopLeft()) {
      Resize(element_->scrollWidth(), element_->scrollHeight());
      scrolled = true;
    }

    if (support_ && options_.LoadLazyContent && support_->HasLazyContent()) {
      if (options_.OnStage) options_.OnStage("Loading late images");
      // The counts cost the pass a look at every image each time it waits: only asked for
      // where someone shows them.
      std::function<void(int, int)> counted;
      if (options_.OnStage || options_.OnImages)
        counted = [this](int done, int total) {
          if (options_.OnStage)
            options_.OnStage("Loading images " + std::to_string(done) + " of " +
                             std::to_string(total));
          if (options_.OnImages) options_.OnImages(done, total);
        };
      NoticeMissingImages(support_->LoadLazyContent(kLazyContentTimeout, counted));
      // Images that came in may have made the page longer.
      Resize(element_->scrollWidth(), element_->scrollHeight());
      scrolled = true;
    }

    if (support_ && options_.SettleAnimations) {
      const int running = support_->Settle(kSettleTimeout, scrolled);
      if (running > 0)
        Notice("The page was still animating after " +
               std::to_string(kSettleTimeout.count() / 1000) +
               " seconds; the capture shows it as it then stood.");
      if (running >= 0) Resize(element_->scrollWidth(), element_->scrollHeight());
    }
  }

  // One line for the images of the page that did not come, by what became of them.
  void NoticeMissingImages(const TLazyImages& images) {
    std::string text;
    auto add = [&text](int count, const std::string& what) {
      if (count <= 0) return;
      text += text.empty() ? std::to_string(count) + (count == 1 ? " image" : " images") +
                                 " of the page " + what
                           : ", " + std::to_string(count) + " " + what;
    };
    add(images.loading,
        "had not loaded after " + std::to_string(kLazyContentTimeout.count() / 1000) + " seconds");
    add(images.placeholders, images.placeholders == 1 ? "still showed its placeholder"
                                                      : "still showed their placeholder");
    add(images.broken, "failed to load");
    if (!text.empty()) Notice(text + "; the capture shows what had come.");
  }

  // One paint before anything is held, and the hold. The page stands at its top-left corner,
  // as the tiles would find it: taken back above, and the lazy pass ends there too. Where one
  // paint is faster and no fixed element belongs to a corner the view reaches only scrolled,
  // one paint of the page as it stands shows everything where the held elements would show:
  // nothing needs holding, and the page is never restyled (which would make the engine lay it
  // out anew). True when that paint finished the capture.
  bool PaintOnceUnheld() {
    if (!support_ || !options_.FixedElementsOnce) return false;
    if (onePaint_ && ResultFitsContent() && OnePaintIsFaster(contentWidth_, contentHeight_)) {
      if (support_->FixedCornersOutOfView())
        onePaintAndCorners_ = true;
      else if (PaintedWhole(support_->DrawWholeDocument(*result_, 0)))
        return true;
    }
    // Held as the page stands at its top-left corner, which is where a one-pass render of
    // the whole document shows them: a header at the top, a sticky element in its place.
    hold_.Hold(support_);
    return false;
  }

  // The page stands at its top-left corner with its fixed elements held, as the tiles would
  // find it, and one paint shows it as they would: with the fixed elements of the corners the
  // view shows there. Those of a corner the view reaches only scrolled (the bottom of a page
  // taller than the view, the right of one wider) come from a tile at that corner, placed over
  // the paint as the tiling places its corner tiles. False when the tiles are to serve: they
  // follow a page that changed size, and paint what is too large for one paint.
  bool PaintOnceWithCorners(int cw, int ch) {
    if (!onePaintAndCorners_ || !ResultFitsContent()) return false;
    const int inView = CornersInView(contentWidth_, contentHeight_, cw, ch);
    if (!PaintedWhole(hold_.DrawWholeDocument(*result_, inView))) return false;
    PlaceCornerTiles(*element_, *render_, hold_, *result_, hold_.Corners() & ~inView, cw, ch,
                     suspension_.Window());
    return true;
  }

  // One pass of tiles over the page as it now measures.
  void PaintTiles(int cw, int ch, int pass) {
    // The viewport only ever holds the visible area at the paint offset, so it is sized to
    // that and not to the whole content. Sizing it to at least the visible area also keeps
    // the last two columns and rows of a page that exactly fits the view. There are two of
    // them: a painted tile is copied into the result on a second thread while the engine
    // scrolls to and paints the next one into the other viewport. The copy is the bulk of
    // this process's work per tile (the result's memory is first touched there), and the
    // engine does its own in another process meanwhile.
    for (auto& viewport : viewports_) {
      if (viewport && viewport->Width() >= cw + kPaintOffset &&
          viewport->Height() >= ch + kPaintOffset)
        continue;
      viewport.reset();
      viewport = NewBitmap(cw + kPaintOffset, ch + kPaintOffset, TPlatformPixelFormat::pfDevice,
                           "the viewport image");
      FillWhite(*viewport);
    }
    if (pass == 0) render_->SetDocumentPrinter("Bitmap", *viewports_[0]);
    total_ = static_cast<int>(
        std::min<int64_t>(done_ + Steps(contentWidth_, cw) * Steps(contentHeight_, ch), INT32_MAX));
    hold_.Show(0);
    // The tile at a corner that shows fixed elements is placed as the whole view, over what
    // its neighbours placed, as far as these lines: not over the tile at the opposite side
    // when that one shows fixed elements too and the two overlap.
    const int64_t bottomSplit = (hold_.Corners() & (fcBottomLeft | fcBottomRight))
                                    ? std::max<int64_t>(contentHeight_ - ch, contentHeight_ / 2)
                                    : int64_t{contentHeight_};
    const int64_t rightSplit = (hold_.Corners() & (fcTopRight | fcBottomRight))
                                   ? std::max<int64_t>(contentWidth_ - cw, contentWidth_ / 2)
                                   : int64_t{contentWidth_};
    TTilePass tiles(viewports_, *result_, std::max(contentWidth_, 0), std::max(contentHeight_, 0));

    // Columns from right to left, rows within each column from bottom to top. Positions are
    // what the engine reports after each scroll write, so the last tile of a column or row
    // is whatever is left above or beside the previous one. A position that does not move
    // past the previous tile ends the column or row: the engine refused to scroll further,
    // and asking again would never reach the top-left corner.
    int64_t x = contentWidth_;
    int64_t right = 0;
    bool firstColumn = true;
    for (;;) {
      element_->SetScrollLeft(static_cast<int>(x));
      x = element_->scrollLeft();
      if (firstColumn)
        right = x + cw;
      else if (x >= right)
        break;
      int64_t y = contentHeight_;
      int64_t bottom = 0;
      bool firstRow = true;
      for (;;) {
        // Fixed elements show in the tiles at their corner of the page only, where the view
        // shows them with the page scrolled to that corner; every other tile shows what
        // they cover there. The position the engine will give is known: it keeps scroll
        // positions within the content.
        {
          const int64_t at = std::clamp<int64_t>(y, 0, std::max(contentHeight_ - ch, 0));
          const bool top = at <= 0, bottomEdge = at + ch >= contentHeight_;
          const bool left = x <= 0, rightEdge = x + cw >= contentWidth_;
          hold_.Show((top && left ? fcTopLeft : 0) | (top && rightEdge ? fcTopRight : 0) |
                     (bottomEdge && left ? fcBottomLeft : 0) |
                     (bottomEdge && rightEdge ? fcBottomRight : 0));
        }
        element_->SetScrollTop(static_cast<int>(y));
        y = element_->scrollTop();
        if (firstRow)
          bottom = y + ch;
        else if (y >= bottom)
          break;
        if (render_->DrawToDC(tiles.Next()) == S_OK) {
          int64_t width = right - x, height = bottom - y;
          if (hold_.Shown() && x == 0) width = std::max(width, std::min<int64_t>(cw, rightSplit));
          if (hold_.Shown() && y == 0)
            height = std::max(height, std::min<int64_t>(ch, bottomSplit));
          tiles.PlaceNext(x, y, width, height);
        } else if (suspension_.Window().Closed()) {
          // Painting reports failures as a code only; a browser closed meanwhile is no white
          // tile but the end of the capture, whichever tile it happens at (the last one too).
          throw EBrowserError("Cannot finish painting the page: the browser has been closed.");
        }
        if (options_.OnProgress) options_.OnProgress(std::min(++done_, total_), total_);
        const bool lastRow = y <= 0;
        bottom = y;
        y -= ch - kStepMargin;
        firstRow = false;
        if (lastRow) break;
      }
      const bool lastColumn = x <= 0;
      right = x;
      x -= cw - kStepMargin;
      firstColumn = false;
      if (lastColumn) break;
    }
    tiles.Complete();
  }

  // The check for changes after a pass of tiles: true when the page changed size and is to be
  // tiled again at its new size.
  bool ChangedSize(int pass) {
    int width = element_->scrollWidth();
    int height = element_->scrollHeight();
    if (width == contentWidth_ && height == contentHeight_) return false;
    const std::string change =
        "from " + SizeText(contentWidth_, contentHeight_) + " to " + SizeText(width, height);
    if (pass > 0) {
      Notice("The page kept changing size during the capture (" + change +
             (changesHeld_.Held() ? "), even with its timers and animations held" : ")") +
             "; where the screenfuls meet, rows may be missing or repeated.");
      return false;
    }
    // Taken again with the page held still where the host can, and measured once held: a page
    // that keeps changing (a feed adding rows, a clock) would move its rows past the joins of
    // the second pass too.
    if (support_ && changesHeld_.Hold(support_)) {
      width = element_->scrollWidth();
      height = element_->scrollHeight();
    }
    Notice("The page changed size during the capture (from " +
           SizeText(contentWidth_, contentHeight_) + " to " + SizeText(width, height) +
           "); captured it again.");
    Resize(width, height);
    return true;
  }

  IWebBrowser2& browser_;
  const TPoint size_;
  const TCaptureOptions& options_;
  std::unique_ptr<TPlatformBitmap> result_;
  TPaintingSuspension suspension_;
  std::shared_ptr<ICaptureSupport> support_;
  // Whether one paint may still serve, and whether the look found the page at its top-left
  // corner.
  bool onePaint_;
  bool atTopLeft_ = false;
  std::shared_ptr<IHTMLElement2> element_;
  std::shared_ptr<IHTMLElementRender> render_;
  int contentWidth_ = 0;
  int contentHeight_ = 0;
  bool followContent_ = false;
  TInnerScrollerUnfolding unfolding_;
  TFixedElementsHold hold_;
  TChangesHold changesHeld_;
  // Whether one paint with the tiles of some corners serves (see PaintOnceWithCorners).
  bool onePaintAndCorners_ = false;
  std::unique_ptr<TPlatformBitmap> viewports_[2];
  int done_ = 0, total_ = 0;
};

}  // namespace

std::unique_ptr<TPlatformBitmap> RenderWholePage(IWebBrowser2& browser, TPoint size,
                                                 const TCaptureOptions& options) {
  if (size.X < 0 || size.Y < 0)
    throw ERenderError("Cannot render a page of negative size (" + SizeText(size.X, size.Y) + ")");
  return TWholePageCapture(browser, size, options).Run();
}
