#include "capture/webkit/webkit_browser.h"

#include <gtkmm/widget.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <future>
#include <string_view>
#include <system_error>
#include <utility>

namespace {

// The script world of the capture: it shares the page's document but not its script
// globals, so the page cannot see the element table below or replace what it calls.
constexpr const char* kWorld = "vistrel-capture";

// Elements handed out to the capture code are kept in a table of the capture's world and
// named by their index; the table belongs to the document and goes with it.
constexpr const char* kRegister =
    "const r = globalThis.__vistrelElements || (globalThis.__vistrelElements = []);"
    "if (!e) return -1; let i = r.indexOf(e); if (i < 0) i = r.push(e) - 1; return i;";

std::string Seconds(std::chrono::milliseconds timeout) {
  const double s = static_cast<double>(timeout.count()) / 1000.0;
  char text[32];
  std::snprintf(text, sizeof text, s == std::floor(s) ? "%.0f" : "%.1f", s);
  return std::string(text) + (s == 1.0 ? " second" : " seconds");
}

class TWebKitObject : public virtual TDomObject {
 public:
  TWebKitObject(TWebKitBrowser& browser, std::weak_ptr<bool> alive)
      : browser_(browser), alive_(std::move(alive)), generation_(browser.Generation()) {}

 protected:
  // The browser, provided the object still belongs to the page it shows; raises otherwise.
  TWebKitBrowser& Browser(const std::string& what) const {
    if (alive_.expired())
      throw EBrowserError("Cannot finish " + what + ": the browser has been closed.");
    if (browser_.Generation() != generation_)
      throw EBrowserError("Cannot finish " + what +
                          ": the page has changed since its document was read.");
    return browser_;
  }
  bool Current() const { return !alive_.expired() && browser_.Generation() == generation_; }

  TDomPtr MakeElement(int index) const;

  // Runs `body` (a function body that sees `e` when `index` names an element) and answers
  // the number it returns.
  static std::string Script(const std::string& body, int index) {
    std::string script = "(() => {";
    if (index >= 0)
      script += "const e = (globalThis.__vistrelElements || [])[" + std::to_string(index) +
                "]; if (!e) throw new Error('the element is no longer in the page');";
    return script + body + "})()";
  }
  int EvaluateInt(const std::string& body, const std::string& what, int index = -1,
                  bool thenSnapshot = false, const std::string& nextBody = "",
                  WebKitSnapshotRegion region = WEBKIT_SNAPSHOT_REGION_VISIBLE) const {
    const std::string next = nextBody.empty() ? "" : Script(nextBody, index);
    JSCValue* value = Browser(what).Evaluate(Script(body, index), what, thenSnapshot, next, region);
    const bool number = jsc_value_is_number(value);
    const double result = number ? jsc_value_to_double(value) : 0.0;
    g_object_unref(value);
    if (!number || !std::isfinite(result))
      throw EBrowserError("Cannot finish " + what + ": the page gave no number.");
    return static_cast<int>(std::clamp(std::round(result), double{INT_MIN}, double{INT_MAX}));
  }

  TWebKitBrowser& browser_;
  std::weak_ptr<bool> alive_;
  uint64_t generation_;
};

class TWebKitElement : public TWebKitObject,
                       public IHTMLElement,
                       public IHTMLElement2,
                       public IHTMLElementRender {
 public:
  TWebKitElement(TWebKitBrowser& browser, std::weak_ptr<bool> alive, int index)
      : TWebKitObject(browser, std::move(alive)), index_(index) {}

  TDomPtr parentElement() override {
    if (prefetchedParent_ && prefetchedAt_ == browser_.Requests() && Current())
      return std::move(prefetchedParent_);
    prefetchedParent_.reset();
    return MakeElement(
        EvaluateInt(std::string("const p = e.parentElement; {const e = p;") + kRegister + "}",
                    "reading parentElement", index_));
  }

  // In quirks mode the engine lets the body carry the page's scroll position and gives the
  // root element the size of its box; answering 0 for the root's visible area sends the
  // capture to the body, which is the element that scrolls there.
  int clientWidth() override { return Extent(kClientWidth, "clientWidth"); }
  int clientHeight() override { return Extent(kClientHeight, "clientHeight"); }
  int scrollWidth() override { return Extent(kScrollWidth, "scrollWidth"); }
  int scrollHeight() override { return Extent(kScrollHeight, "scrollHeight"); }
  // The offset in force, kept within the scrollable range even where the engine reports a
  // fraction or an overscroll.
  int scrollLeft() override {
    if (Answered(leftAnswer_)) return leftAnswer_.value;
    return Read(kClampedLeft, "scrollLeft");
  }
  int scrollTop() override {
    if (Answered(topAnswer_)) return topAnswer_.value;
    return Read(kClampedTop, "scrollTop");
  }
  // An instant scroll, also on pages that ask for smooth scrolling: the capture paints right
  // after the write and needs the page where it asked it to be. The write's script also
  // reads the offset it got; the capture reads it right after each write, and when nothing
  // else has been asked of the page in between, that read is answered from here and costs
  // no second trip to the engine.
  void SetScrollLeft(int value) override {
    leftAnswer_.value =
        Write("e.scrollTo({left: " + std::to_string(value) +
                  ", top: e.scrollTop, behavior: 'instant'}); return " + kClampedLeft + ";",
              "scrollLeft");
    leftAnswer_.request = browser_.Requests();
  }
  // The capture paints after every vertical step of its tiling, so once a step of this
  // element has been followed by a paint, the engine is asked for that paint along with each
  // step (see Evaluate). Not before: a step followed by anything but a paint (a move to
  // the top before the capture starts, say) would make whatever is asked next wait for a
  // whole view's painting that nobody takes.
  // The capture steps up a column by a stride it keeps: the step from the position the last
  // write reached to this one. The engine is asked for the write after this one, and its
  // paint, along with this one, so that it paints the next tile while this process copies
  // the current one; the next write then finds its answer waiting (see Evaluate).
  void SetScrollTop(int value) override {
    const int64_t stride = int64_t{lastTop_} - value;
    const int64_t next = int64_t{value} - stride;
    const bool ahead = paintsFollow_ && lastTopValid_ && stride > 0 && next > 0;
    lastTopValid_ = false;
    topAnswer_.value = Write(TopScript(value), "scrollTop", paintsFollow_,
                             ahead ? TopScript(static_cast<int>(next)) : "");
    topAnswer_.request = browser_.Requests();
    lastTop_ = topAnswer_.value;
    lastTopValid_ = true;
  }

  THResult SetDocumentPrinter(const std::string&, TPlatformBitmap&) override { return S_OK; }

  // The parent read in the same trip as this element, which answers the next parentElement
  // while nothing else has been asked of the engine; and extents read in the trip that found
  // this element, answered as Extent answers its own (once each, while fresh).
  void PrefetchParent(std::shared_ptr<TWebKitElement> parent) {
    prefetchedParent_ = std::move(parent);
    prefetchedAt_ = browser_.Requests();
  }
  void PrefetchExtents(const int (&values)[4]) {
    std::copy(std::begin(values), std::end(values), extents_.values);
    extents_.unread = (1 << kExtents) - 1;
    extents_.answer.request = browser_.Requests();
  }

  // The engine paints the view's visible area, which is what the element that scrolls the
  // page shows, in page pixels.
  THResult DrawToDC(TPlatformBitmap& surface) override {
    const int bits = surface.BitsPerPixel();
    if ((bits != 32 && bits != 24) || surface.PixelFormat() == TPlatformPixelFormat::pfCustom)
      return E_INVALIDARG;
    if (!Current()) return E_FAIL;
    paintsFollow_ = true;
    std::string error;
    GdkTexture* texture = browser_.Snapshot(WEBKIT_SNAPSHOT_REGION_VISIBLE, error);
    if (!texture) return E_FAIL;
    // The engine paints view pixels; the document model counts page pixels.
    const double scale = webkit_web_view_get_zoom_level(browser_.View()) *
                         gtk_widget_get_scale_factor(GTK_WIDGET(browser_.View()));
    const bool drawn = DrawTexture(texture, surface, 2, 2, scale);
    g_object_unref(texture);
    return drawn ? S_OK : E_FAIL;
  }

 private:
  static constexpr const char* kClampedLeft =
      "Math.max(0, Math.min(Math.round(e.scrollLeft), e.scrollWidth - e.clientWidth))";
  static constexpr const char* kClampedTop =
      "Math.max(0, Math.min(Math.round(e.scrollTop), e.scrollHeight - e.clientHeight))";

  // An offset the last write read back, and the engine request that read it.
  struct TAnswer {
    int value = 0;
    uint64_t request = 0;
  };
  bool Answered(TAnswer& answer) {
    const bool fresh = answer.request != 0 && Current() && answer.request == browser_.Requests();
    answer.request = 0;
    return fresh;
  }

  enum TExtent { kClientWidth, kClientHeight, kScrollWidth, kScrollHeight, kExtents };

  // The visible and the content extents are read together in one trip to the engine: the
  // capture asks for them in pairs (the visible width and height, the content width and
  // height) with nothing else asked of the page in between, and the trip costs far more than
  // the reads. Each value read so answers once, and only while nothing else has been asked
  // of the engine since; a second read of the same extent goes to the page again.
  int Extent(TExtent which, const char* name) {
    const int bit = 1 << which;
    if (!(extents_.unread & bit) || !Answered(extents_.answer)) {
      static const std::string body =
          "const compat = e === document.documentElement && document.compatMode === "
          "'BackCompat';"
          "return [compat ? 0 : e.clientWidth, compat ? 0 : e.clientHeight, e.scrollWidth, "
          "e.scrollHeight];";
      const std::string what = std::string("reading ") + name;
      JSCValue* value = Browser(what).Evaluate(Script(body, index_), what);
      browser_.CountAsRead();
      bool numbers = jsc_value_is_array(value);
      for (int i = 0; i < kExtents && numbers; ++i) {
        JSCValue* item = jsc_value_object_get_property_at_index(value, static_cast<guint>(i));
        const double number = jsc_value_is_number(item) ? jsc_value_to_double(item) : NAN;
        g_object_unref(item);
        numbers = std::isfinite(number);
        if (numbers)
          extents_.values[i] =
              static_cast<int>(std::clamp(std::round(number), double{INT_MIN}, double{INT_MAX}));
      }
      g_object_unref(value);
      if (!numbers) throw EBrowserError("Cannot finish " + what + ": the page gave no number.");
      extents_.unread = (1 << kExtents) - 1;
    }
    extents_.unread &= ~bit;
    // Still fresh for the other values read in the same trip.
    extents_.answer.request = browser_.Requests();
    return extents_.values[which];
  }

  int Read(const std::string& expression, const std::string& name) const {
    return EvaluateInt("return " + expression + ";", "reading " + name, index_);
  }
  int Write(const std::string& body, const std::string& name, bool thenSnapshot = false,
            const std::string& nextBody = "") const {
    return EvaluateInt(body, "setting " + name, index_, thenSnapshot, nextBody);
  }
  static std::string TopScript(int value) {
    return "e.scrollTo({left: e.scrollLeft, top: " + std::to_string(value) +
           ", behavior: 'instant'}); return " + kClampedTop + ";";
  }

  int index_;
  std::shared_ptr<TWebKitElement> prefetchedParent_;
  uint64_t prefetchedAt_ = 0;
  int lastTop_ = 0;
  bool lastTopValid_ = false;
  bool paintsFollow_ = false;  // a paint of this element has come after a vertical step
  TAnswer leftAnswer_, topAnswer_;
  struct {
    int values[kExtents] = {};
    int unread = 0;  // bits of the values not yet answered
    TAnswer answer;
  } extents_;
};

TDomPtr TWebKitObject::MakeElement(int index) const {
  if (index < 0) return nullptr;
  return std::make_shared<TWebKitElement>(browser_, alive_, index);
}

// Finds the elements that stay put in the view while the page scrolls and holds them: each
// sticky one becomes an ordinary relatively positioned element shifted to where it stands
// now, so that it keeps its place in the flow whatever the scroll position; a fixed column as
// tall as the view becomes an absolutely positioned one down to the page's end; each other
// fixed one is made fully transparent (its descendants cannot undo that, unlike a hidden
// visibility).
// A fixed element under a transformed or contained ancestor scrolls with the page like any
// other and is left alone. What each element's style attribute was is kept for the release.
// The page's own scroll handlers hear nothing of the capture's scrolling while the hold
// lasts: a site that pins its menu bar by script once the page has scrolled would otherwise
// pin it in the middle of the tiles, out of the flow, and the page would change under them.
// The listener stops scroll events on their way down, before any of the page's listeners
// (but those the page itself placed on the window for the way down) hear them.
// What the capture's scripts agree on about fixed elements. A fixed element under a
// transformed or contained ancestor scrolls with the page like any other. A column as tall as
// the view (a site's navigation beside the text) stands beside the whole page in a one-pass
// render. Each other fixed element goes with the corner of the view its middle is nearest to;
// one halfway down the view (a tab at the side, a button that folds a column) goes with the
// top, where the first view shows it, unless it reaches the view's lowest quarter.
constexpr const char* kFixedRules = R"JS(
const movesWithPage = e => {
  for (let a = e.parentElement; a; a = a.parentElement) {
    const s = getComputedStyle(a);
    if (s.transform !== 'none' || s.perspective !== 'none' || s.filter !== 'none' ||
        /paint|layout|strict|content/.test(s.contain || '') ||
        /transform|perspective|filter/.test(s.willChange || ''))
      return true;
  }
  return false;
};
const isColumn = (r, cw, ch) =>
  r.top <= 0 && r.bottom >= ch && r.width > 0 && r.width < cw / 2 && r.right > 0 && r.left < cw;
const shows = (r, cw, ch) =>
  r.width > 0 && r.height > 0 && r.right > 0 && r.bottom > 0 && r.left < cw && r.top < ch;
const cornerOf = (r, cw, ch) => {
  const low = (r.top + r.bottom) / 2 > ch / 2 && r.bottom > ch * 3 / 4;
  return (low ? 4 : 1) * ((r.left + r.right) / 2 > cw / 2 ? 2 : 1);
};
)JS";

// Defines fixedCornersOutOfView(): the corners (TFixedCorner bits) the page's fixed elements
// would show at if held now that a view at the page's top-left corner does not show, plus 16
// (fcOutOfView) when a fixed element out of the view would still show in a one-pass render
// (one held stays hidden). Changes nothing.
constexpr const char* kSurveyFixed = R"JS(
const fixedCornersOutOfView = () => {
  const view = document.documentElement;
  const cw = view.clientWidth, ch = view.clientHeight;
  const page = document.scrollingElement || view;
  let corners = 0;
  const shown = [];
  // Nothing without a box shows, nor does anything inside it.
  const hasBox = typeof view.checkVisibility === 'function' ? e => e.checkVisibility()
                                                            : e => e.getClientRects().length > 0;
  const walker = document.createTreeWalker(view, NodeFilter.SHOW_ELEMENT);
  for (let e = walker.currentNode; e;) {
    // A fixed element has no offset parent: asking first spares most elements the rest.
    // Elements without the property (SVG) go on to be asked for their style.
    const placed = e.offsetParent;
    if (!placed && !hasBox(e)) {
      // The head, scripts, a closed menu: passed over whole.
      e = walker.nextSibling();
      while (!e && walker.parentNode()) e = walker.nextSibling();
      continue;
    }
    if (!placed && getComputedStyle(e).position === 'fixed' && !movesWithPage(e)) {
      const r = e.getBoundingClientRect();
      if (!isColumn(r, cw, ch)) {
        if (shows(r, cw, ch)) {
          corners |= cornerOf(r, cw, ch);
          shown.push(e);
        } else if (shows(r, page.scrollWidth, page.scrollHeight)) corners |= 16;
      }
    }
    e = walker.nextNode();
  }
  // What a paint of the page as it stands pins in place (kPinForPaint).
  globalThis.__vistrelShown = shown;
  const wide = page.scrollWidth > cw, tall = page.scrollHeight > ch;
  const inView = 1 | (wide ? 0 : 2) | (tall ? 0 : 4) | (wide || tall ? 0 : 8);
  return corners & ~inView;
};
)JS";

// Run with `lazyMatters` and `lazyCount` (kCountLazy) defined: answers 1 when one paint of the page
// as it stands shows what the tiles would, 0 otherwise: the page stands at its top-left corner, has
// no lazily loaded images waiting (when they matter), and no fixed element belongs to a corner the
// view reaches only scrolled. A document without a body is left to the capture's own rule.
constexpr const char* kStandsForOnePaint = R"JS(
if (!document.body) return 0;
const page = document.scrollingElement || document.documentElement;
if (page.scrollLeft !== 0 || page.scrollTop !== 0) return 0;
if (lazyMatters && lazyCount()) return 0;
if (fixedCornersOutOfView()) return 0;
const shown = globalThis.__vistrelShown;
return shown.length && pinForPaint(shown) ? 2 : 1;
)JS";

// Defines pinForPaint(elements): the engine's paint of the full document lays the page out in
// a view as large as the page, where a fixed element placed against the view's height or
// width (halfway down it, centred, stretched over it) would land somewhere else than in the
// first view, where the tiles show it; offsets and sizes that are lengths come out alike.
// Each such fixed element of `elements` that lies wholly in the view standing at the page's
// top-left corner becomes, until kUnpinAfterPaint, an absolutely positioned one with the
// offsets, size and margins it has now, against the box an absolutely positioned element is
// placed in: the page, or its nearest positioned ancestor. All is read before anything is
// written, so that the page is laid out once more only by the paint. An engine that cannot
// tell a length from a share of the view gets every element pinned. Answers how many were
// pinned.
constexpr const char* kPinForPaint = R"JS(
const placedByLengths = (e, wide, tall) => {
  if (typeof e.computedStyleMap !== 'function') return false;
  const m = e.computedStyleMap();
  const is = (name, ...keywords) => {
    const v = m.get(name);
    return v instanceof CSSUnitValue ? v.unit === 'px' :
           v instanceof CSSKeywordValue && keywords.includes(v.value);
  };
  // Placed from its start, or where the flow puts it, with a size of its own.
  const axis = (start, end, size, min, max) => is(start, 'auto') && is(end, 'auto') &&
      is(size, 'auto') && is(min, 'auto', 'none') && is(max, 'auto', 'none');
  return (!tall || axis('top', 'bottom', 'height', 'min-height', 'max-height')) &&
         (!wide || axis('left', 'right', 'width', 'min-width', 'max-width'));
};
const pinForPaint = elements => {
  const view = document.documentElement;
  const cw = view.clientWidth, ch = view.clientHeight;
  const page = document.scrollingElement || view;
  const wide = page.scrollWidth > cw, tall = page.scrollHeight > ch;
  const found = [];
  for (const e of elements || []) {
    if (!e.isConnected) continue;
    const s = getComputedStyle(e);
    if (s.position !== 'fixed' || placedByLengths(e, wide, tall)) continue;
    const r = e.getBoundingClientRect();
    if (!(r.width > 0 && r.height > 0 && r.left >= 0 && r.top >= 0 && r.right <= cw && r.bottom <= ch))
      continue;
    let x = 0, y = 0;
    for (let a = e.parentElement; a; a = a.parentElement) {
      if (getComputedStyle(a).position === 'static') continue;
      const b = a.getBoundingClientRect();
      x = b.left + a.clientLeft - a.scrollLeft;
      y = b.top + a.clientTop - a.scrollTop;
      break;
    }
    found.push({e, style: e.getAttribute('style'), set: {
      transition: 'none', position: 'absolute', right: 'auto', bottom: 'auto',
      left: (parseFloat(s.left) - x) + 'px', top: (parseFloat(s.top) - y) + 'px',
      width: s.width, height: s.height, 'margin-top': s.marginTop, 'margin-right': s.marginRight,
      'margin-bottom': s.marginBottom, 'margin-left': s.marginLeft,
      // A fixed element always stacks its content on its own; an absolute one only with a z-index.
      ...(s.zIndex === 'auto' ? {'z-index': '0'} : {})}});
  }
  for (const p of found)
    for (const [name, value] of Object.entries(p.set)) p.e.style.setProperty(name, value, 'important');
  if (found.length) globalThis.__vistrelPinned = found;
  return found.length;
};
)JS";

constexpr const char* kUnpinAfterPaint = R"JS(
const pinned = globalThis.__vistrelPinned;
delete globalThis.__vistrelPinned;
if (pinned) for (const p of pinned.reverse())
  p.style === null ? p.e.removeAttribute('style') : p.e.setAttribute('style', p.style);
)JS";

constexpr const char* kHoldFixed = R"JS(
if (!globalThis.__vistrelMuteScroll) {
  globalThis.__vistrelMuteScroll = event => event.stopImmediatePropagation();
  window.addEventListener('scroll', globalThis.__vistrelMuteScroll, true);
}
const held = globalThis.__vistrelHeld;
if (held) for (const h of held.all)
  h.style === null ? h.e.removeAttribute('style') : h.e.setAttribute('style', h.style);
const fixed = [], sticky = [];
const walker = document.createTreeWalker(document.documentElement, NodeFilter.SHOW_ELEMENT);
for (let e = walker.currentNode; e; e = walker.nextNode()) {
  const p = getComputedStyle(e).position;
  if (p === 'fixed') { if (!movesWithPage(e)) fixed.push(e); }
  else if (p === 'sticky' || p === '-webkit-sticky') sticky.push(e);
}
const all = [...sticky, ...fixed].map(e => ({e, style: e.getAttribute('style')}));
const before = sticky.map(e => e.getBoundingClientRect());
const autoZ = sticky.map(e => getComputedStyle(e).zIndex === 'auto');
for (const e of sticky) {
  e.style.setProperty('position', 'relative', 'important');
  for (const side of ['top', 'right', 'bottom', 'left']) e.style.setProperty(side, 'auto', 'important');
}
const shifts = new Map();
sticky.forEach((e, i) => {
  const after = e.getBoundingClientRect();
  const dx = before[i].left - after.left, dy = before[i].top - after.top;
  shifts.set(e, {dx, dy});
  // A sticky ancestor's shift carries this element along already.
  let ox = 0, oy = 0;
  for (let a = e.parentElement; a; a = a.parentElement)
    if (shifts.has(a)) { ox = shifts.get(a).dx; oy = shifts.get(a).dy; break; }
  e.style.setProperty('left', (dx - ox) + 'px', 'important');
  e.style.setProperty('top', (dy - oy) + 'px', 'important');
  // A sticky element always stacks its content on its own; a relative one only with a z-index.
  if (autoZ[i]) e.style.setProperty('z-index', '0', 'important');
});
const view = document.documentElement;
const cw = view.clientWidth, ch = view.clientHeight;
// A column as tall as the view (a site's navigation beside the text) stands beside the whole
// page in a one-pass render: it becomes part of the page, from where it starts to the
// page's end, scrolling with it like everything else. Wider ones (an overlay over the whole
// view) are not stretched over the page's content.
const pageHeight = (document.scrollingElement || view).scrollHeight;
const columns = new Set();
for (const h of all.slice(sticky.length)) {
  const r = h.e.getBoundingClientRect();
  if (!isColumn(r, cw, ch)) continue;
  const autoZ = getComputedStyle(h.e).zIndex === 'auto';
  const set = (name, value) => h.e.style.setProperty(name, value, 'important');
  set('position', 'absolute');
  set('box-sizing', 'border-box');
  set('margin', '0');
  set('right', 'auto');
  set('bottom', 'auto');
  set('width', r.width + 'px');
  set('height', (pageHeight - r.top) + 'px');
  set('left', '0px');
  set('top', '0px');
  // Its containing block may be a positioned ancestor rather than the page.
  const at = h.e.getBoundingClientRect();
  set('left', (r.left - at.left) + 'px');
  set('top', (r.top - at.top) + 'px');
  // A fixed element always stacks its content on its own; an absolute one only with a z-index.
  if (autoZ) set('z-index', '0');
  columns.add(h);
}
// Each other fixed element goes with the corner of the view it belongs to (kFixedRules).
let corners = 0;
const fixedHeld = all.slice(sticky.length).filter(h => !columns.has(h));
for (const h of fixedHeld) {
  const r = h.e.getBoundingClientRect();
  h.corner = cornerOf(r, cw, ch);
  if (shows(r, cw, ch)) corners |= h.corner;
  h.e.style.setProperty('opacity', '0', 'important');
}
globalThis.__vistrelHeld = {all, fixed: fixedHeld};
return corners;
)JS";

// Run with `corners` defined: shows the held fixed elements of those corners.
constexpr const char* kShowFixed = R"JS(
const held = globalThis.__vistrelHeld;
if (held) for (const h of held.fixed) {
  if (h.corner & corners) h.style === null ? h.e.removeAttribute('style') : h.e.setAttribute('style', h.style);
  else h.e.style.setProperty('opacity', '0', 'important');
}
)JS";

// Run after kShowFixed and kPinForPaint, right before the engine's paint of the full
// document: pins what that paint shows of the fixed elements, the held ones shown or, with
// none held, those the last look found in the view. Answers how many were pinned.
constexpr const char* kPinShown = R"JS(
return pinForPaint(held ? held.fixed.filter(h => h.corner & corners).map(h => h.e)
                        : globalThis.__vistrelShown);
)JS";

// Run after kUnpinAfterPaint: whatever a paint left pinned is restored before the hold.
constexpr const char* kReleaseFixed = R"JS(
if (globalThis.__vistrelMuteScroll) {
  window.removeEventListener('scroll', globalThis.__vistrelMuteScroll, true);
  delete globalThis.__vistrelMuteScroll;
}
const held = globalThis.__vistrelHeld;
delete globalThis.__vistrelHeld;
if (held) for (const h of held.all)
  h.style === null ? h.e.removeAttribute('style') : h.e.setAttribute('style', h.style);
return 0;
)JS";

// Defines, for the asynchronous scripts below, `sleep` and `frame`: the page's scroll handlers
// and viewport observers run with the next frame; a page not on screen gets no frames, so the
// wait for one is bounded (by default 100 ms).
constexpr const char* kFrameWait = R"JS(
const sleep = ms => new Promise(r => setTimeout(r, Math.max(0, ms)));
const frame = (bound = 100) => Promise.race([new Promise(r => requestAnimationFrame(() => setTimeout(r, 0))), sleep(bound)]);
)JS";

// Images a page loads only when they come near the view: marked to load lazily, or waiting
// for a script to give them their source (the usual data-src conventions), and images still
// on their way.
constexpr const char* kLazySelector =
    "img[loading=lazy i], iframe[loading=lazy i], img[data-src], img[data-srcset], "
    "source[data-srcset], img[data-lazy-src], img.lazyload, img.lazy";
const std::string kCountLazy = std::string("return document.querySelectorAll('") + kLazySelector +
                               "').length + [...document.images].filter(i => !i.complete).length;";

// Run as an asynchronous function with `timeout` (milliseconds), after kFrameWait: images the
// engine itself would defer are told to load now, then the page is scrolled through a view
// at a time, and at each position the images near the view are waited for (and the page's
// own scripts given their chance to set sources) until they have loaded or the time is up.
// Answers how many images near a position had still not loaded.
constexpr const char* kLoadLazy = R"JS(
const deadline = Date.now() + timeout;
const page = document.scrollingElement || document.documentElement;
for (const e of document.querySelectorAll('img[loading=lazy i], iframe[loading=lazy i]'))
  e.loading = 'eager';
const near = () => {
  const w = innerWidth, h = innerHeight;
  return [...document.images].filter(i => {
    if (i.complete) return false;
    const r = i.getBoundingClientRect();
    return r.bottom > -h && r.top < 2 * h && r.right > -w && r.left < 2 * w;
  });
};
const loaded = i => new Promise(r => {
  i.addEventListener('load', r, {once: true});
  i.addEventListener('error', r, {once: true});
});
let missing = 0;
for (let y = 0;; y += Math.max(1, page.clientHeight)) {
  page.scrollTo({left: 0, top: y, behavior: 'instant'});
  await frame();
  let waiting = near();
  while (waiting.length && Date.now() < deadline) {
    await Promise.race([Promise.all(waiting.map(loaded)), sleep(Math.min(250, deadline - Date.now()))]);
    waiting = near();
  }
  missing += waiting.length;
  if (y + page.clientHeight >= page.scrollHeight || Date.now() >= deadline) break;
}
page.scrollTo({left: 0, top: 0, behavior: 'instant'});
await frame();
return missing;
)JS";

// Run as an asynchronous function after kFrameWait: the page back at its top-left corner, and
// the page's own scroll handlers and viewport observers run. The frame is waited for longer
// than in the lazy pass: it comes once per capture, and a page whose handlers have not run
// is captured rearranged for where it stood (a busy machine can take over 100 ms to it).
constexpr const char* kReturnToTopLeft = R"JS(
const page = document.scrollingElement || document.documentElement;
page.scrollTo({left: 0, top: 0, behavior: 'instant'});
await frame(500);
return 0;
)JS";
constexpr std::chrono::milliseconds kSettleTime{500};

class TWebKitDocument : public TWebKitObject, public IHTMLDocument2, public ICaptureSupport {
 public:
  using TWebKitObject::TWebKitObject;
  // A document another page has replaced is no document any more.
  bool Offers(TInterfaceId) const override { return Current(); }
  // The capture looks for the element that scrolls the page by reading the body, its parent
  // and the parent's extents in turn; one trip to the engine answers all three.
  TDomPtr body() override {
    static const std::string script =
        std::string("const register = e => {") + kRegister +
        "};"
        "const b = register(document.body); if (b < 0) return [-1];"
        "const e = document.body.parentElement, p = register(e); if (p < 0) return [b, -1];"
        "const compat = e === document.documentElement && document.compatMode === 'BackCompat';"
        "return [b, p, compat ? 0 : e.clientWidth, compat ? 0 : e.clientHeight, e.scrollWidth,"
        "  e.scrollHeight];";
    const std::string what = "reading the body";
    JSCValue* value = Browser(what).Evaluate(Script(script, -1), what);
    browser_.CountAsRead();
    double numbers[6];
    int count = 0;
    if (jsc_value_is_array(value)) {
      for (; count < 6; ++count) {
        JSCValue* item = jsc_value_object_get_property_at_index(value, static_cast<guint>(count));
        const bool number = jsc_value_is_number(item);
        numbers[count] = number ? jsc_value_to_double(item) : NAN;
        g_object_unref(item);
        if (!number || !std::isfinite(numbers[count])) break;
      }
    }
    g_object_unref(value);
    if (count == 0) throw EBrowserError("Cannot finish " + what + ": the page gave no number.");
    auto clamp = [](double n) {
      return static_cast<int>(std::clamp(std::round(n), double{INT_MIN}, double{INT_MAX}));
    };
    if (clamp(numbers[0]) < 0) return nullptr;
    auto body = std::make_shared<TWebKitElement>(browser_, alive_, clamp(numbers[0]));
    if (count == 6 && clamp(numbers[1]) >= 0) {
      auto parent = std::make_shared<TWebKitElement>(browser_, alive_, clamp(numbers[1]));
      const int extents[4] = {clamp(numbers[2]), clamp(numbers[3]), clamp(numbers[4]),
                              clamp(numbers[5])};
      parent->PrefetchExtents(extents);
      body->PrefetchParent(std::move(parent));
    }
    return body;
  }

  int HoldFixedElements() override {
    return EvaluateInt(std::string(kFixedRules) + kHoldFixed,
                       "finding the page's fixed and sticky elements");
  }
  int FixedCornersOutOfView() override {
    if (lookedAt_ == browser_.Changes() && Current()) return fixed_;
    return EvaluateInt(std::string(kFixedRules) + kSurveyFixed + "return fixedCornersOutOfView();",
                       "looking for fixed elements");
  }
  void ShowFixedElements(int corners) override {
    EvaluateInt("const corners = " + std::to_string(corners) + ";" + kShowFixed + "return 0;",
                "showing the page's fixed elements");
  }
  // The engine's paint of the full document is asked for right behind the script that shows
  // the fixed elements and pins them for it: one wait for both.
  THResult DrawWholeDocument(TPlatformBitmap& result, int corners) override {
    if (result.PixelFormat() != TPlatformPixelFormat::pf24bit) return E_INVALIDARG;
    if (!Current()) return E_FAIL;
    const int pinned = AskForPaint(
        "const corners = " + std::to_string(corners) + ";" + kShowFixed + kPinForPaint + kPinShown,
        "showing the page's fixed elements");
    return TakeWholeDocument(result, pinned > 0);
  }
  // The same, but the paint is asked for right behind the look at the page, before its answer
  // is known: a page that is not in the state asked for has cost a paint that is dropped.
  THResult DrawWholeDocumentAsItStands(TPlatformBitmap& result, bool lazyMatters) override {
    if (result.PixelFormat() != TPlatformPixelFormat::pf24bit) return E_INVALIDARG;
    if (!Current()) return E_FAIL;
    const std::string script = std::string("const lazyMatters = ") +
                               (lazyMatters ? "true" : "false") + ", lazyCount = () => {" +
                               kCountLazy + "};" + kFixedRules + kSurveyFixed + kPinForPaint +
                               kStandsForOnePaint;
    const int stands = AskForPaint(script, "looking at the page");
    if (!stands) return S_FALSE;
    return TakeWholeDocument(result, stands > 1);
  }

  void ReleaseFixedElements() noexcept override {
    if (!Current()) return;
    // Nothing waits for the answer: whatever is asked of the page next comes after it.
    browser_.EvaluateDetached(Script(std::string(kUnpinAfterPaint) + kReleaseFixed, -1));
  }
  // A page that stands at its top-left corner is also looked at, in the same trip, for what
  // the capture asks next: lazily loaded images and fixed elements.
  bool StandsAtTopLeft() override {
    static const std::string script =
        std::string(kFixedRules) + kSurveyFixed +
        "const p = document.scrollingElement || document.documentElement;"
        "if (p.scrollLeft !== 0 || p.scrollTop !== 0) return -1;"
        "const lazyCount = () => {" +
        kCountLazy +
        "};"
        "return lazyCount() * 32 + fixedCornersOutOfView();";
    const int answer = EvaluateInt(script, "looking at the page");
    if (answer < 0) return false;
    lazy_ = answer / 32;
    fixed_ = answer % 32;
    lookedAt_ = browser_.Changes();
    return true;
  }
  bool ReturnToTopLeft() override {
    if (StandsAtTopLeft()) return false;
    const std::string what = "scrolling the page to its top";
    JSCValue* value = Browser(what).CallAsync(std::string(kFrameWait) + kReturnToTopLeft, what,
                                              kSettleTime, true);
    g_object_unref(value);
    return true;
  }
  bool HasLazyContent() override {
    if (lookedAt_ == browser_.Changes() && Current()) return lazy_ > 0;
    return EvaluateInt(kCountLazy, "looking for lazily loaded images") > 0;
  }
  int LoadLazyContent(std::chrono::milliseconds timeout) override {
    const std::string what = "loading the page's lazily loaded images";
    const std::string body =
        "const timeout = " + std::to_string(timeout.count()) + ";" + kFrameWait + kLoadLazy;
    // The page's own wait is bounded by `timeout`; the engine gets the usual time to answer
    // on top of it.
    JSCValue* value = Browser(what).CallAsync(body, what, timeout, true);
    const bool number = jsc_value_is_number(value);
    const double result = number ? jsc_value_to_double(value) : 0.0;
    g_object_unref(value);
    if (!number || !std::isfinite(result))
      throw EBrowserError("Cannot finish " + what + ": the page gave no number.");
    return static_cast<int>(std::clamp(result, 0.0, double{INT_MAX}));
  }

 private:
  static void TouchPages(TPlatformBitmap& bitmap) {
    const size_t rowBytes =
        (static_cast<size_t>(bitmap.Width()) * TPlatformBitmap::BitsOf(bitmap.PixelFormat()) + 7) /
        8;
    constexpr size_t kPage = 4096;
    for (int y = 0; y < bitmap.Height(); ++y) {
      uint8_t* row = bitmap.ScanLine(y);
      for (size_t i = 0; i < rowBytes; i += kPage) row[i] = 0xFF;
    }
  }

  // Runs `script`, which may pin fixed elements for the paint, with the engine's paint of the
  // full document asked for right behind it. A script that did not answer in time may still
  // run later: whatever it pinned is set free behind it.
  int AskForPaint(const std::string& script, const std::string& what) {
    try {
      return EvaluateInt(script, what, -1, true, "", WEBKIT_SNAPSHOT_REGION_FULL_DOCUMENT);
    } catch (const EBrowserError&) {
      if (Current()) browser_.EvaluateDetached(Script(kUnpinAfterPaint, -1));
      throw;
    }
  }

  // Takes the engine's paint of the full document asked for behind the last script into
  // `result`. While the engine paints, in its own process, the result's memory is touched for
  // the first time on a second thread, instead of in the copy after the paint: on a long page
  // the kernel's handing out of fresh memory costs about as much as the copy itself. The
  // engine paints view pixels and the document model counts page pixels; a paint whose size
  // is not the result's at that scale shows a page that has changed size since it was
  // measured. Elements `pinned` for the paint are set free again as soon as it has come.
  THResult TakeWholeDocument(TPlatformBitmap& result, bool pinned) {
    std::future<void> touching;
    try {
      touching = std::async(std::launch::async, [&result] { TouchPages(result); });
    } catch (const std::system_error&) {
      // no thread to be had: the copy touches the memory
    }
    std::string error;
    GdkTexture* texture = browser_.Snapshot(WEBKIT_SNAPSHOT_REGION_FULL_DOCUMENT, error);
    if (pinned && Current()) browser_.EvaluateDetached(Script(kUnpinAfterPaint, -1));
    if (touching.valid()) touching.get();
    if (!texture) return E_FAIL;
    const double scale = webkit_web_view_get_zoom_level(browser_.View()) *
                         gtk_widget_get_scale_factor(GTK_WIDGET(browser_.View()));
    const int width = gdk_texture_get_width(texture), height = gdk_texture_get_height(texture);
    auto fits = [scale](int painted, int extent) {
      return static_cast<int>(painted / scale + 1e-6) == extent;
    };
    THResult hr = E_ABORT;
    if (fits(width, result.Width()) && fits(height, result.Height()))
      hr = DrawTexture(texture, result, 0, 0, scale) ? S_OK : E_FAIL;
    g_object_unref(texture);
    return hr;
  }

  // Lazily loaded images and fixed corners out of view, found along with the look at the
  // scroll position, and the request that found them.
  int lazy_ = 0;
  int fixed_ = 0;
  uint64_t lookedAt_ = ~uint64_t{0};  // never
};

}  // namespace

// An asynchronous engine request on its way: the answer, or nothing yet. Shared between the
// waiting call and the callback, so that a request given up on can still answer later.
struct TWebKitBrowser::TPending {
  bool done = false;
  GAsyncResult* result = nullptr;
  GCancellable* cancellable = g_cancellable_new();
  std::chrono::milliseconds timeout{0};
  ~TPending() {
    if (result) g_object_unref(result);
    g_object_unref(cancellable);
  }
  static void Done(GObject*, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<std::shared_ptr<TPending>*>(data);
    (*self)->result = G_ASYNC_RESULT(g_object_ref(result));
    (*self)->done = true;
    delete self;
  }
  gpointer Hold(const std::shared_ptr<TPending>& self) {
    return new std::shared_ptr<TPending>(self);
  }
};

// The still picture over the view. While it is up, the view is made fully transparent, so
// the toolkit does not composite a page that moves underneath; the engine still takes it for
// visible and goes on painting for the capture. The browser hands this object out shared and
// closes it when it goes: a capture that was waiting then resumes painting on a closed
// window, which does nothing, instead of on widgets that are gone.
class TWebKitBrowser::TWindow : public TBrowserWindow {
 public:
  explicit TWindow(WebKitWebView* view) : view_(view) {
    overlay_ = gtk_overlay_new();
    g_object_ref_sink(overlay_);
    gtk_overlay_set_child(GTK_OVERLAY(overlay_), GTK_WIDGET(view_));
    picture_ = gtk_picture_new();
    gtk_picture_set_can_shrink(GTK_PICTURE(picture_), TRUE);
    gtk_widget_set_can_target(picture_, FALSE);
    gtk_widget_set_visible(picture_, FALSE);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), picture_);
  }
  ~TWindow() override { Close(); }

  void SuspendPainting() noexcept override {
    if (!overlay_ || suspended_++ > 0) return;
    // What the toolkit shows of the view now, held as it is.
    GdkPaintable* live = gtk_widget_paintable_new(GTK_WIDGET(view_));
    GdkPaintable* still = gdk_paintable_get_current_image(live);
    g_object_unref(live);
    gtk_picture_set_paintable(GTK_PICTURE(picture_), still);
    g_object_unref(still);
    gtk_widget_set_visible(picture_, TRUE);
    gtk_widget_set_opacity(GTK_WIDGET(view_), 0.0);
  }

  void ResumePainting() noexcept override {
    if (!overlay_ || suspended_ == 0 || --suspended_ > 0) return;
    Uncover();
  }

  bool Closed() const noexcept override { return !overlay_; }

  // While painting is suspended the toolkit does not draw the transparent view, and the
  // engine, which paces the page's frames by the toolkit's, runs none: no scroll events, no
  // viewport observers. Letting the page run its frames draws the view again, still under
  // the picture.
  void LetPageRun(bool run) {
    if (overlay_ && suspended_ > 0) gtk_widget_set_opacity(GTK_WIDGET(view_), run ? 1.0 : 0.0);
  }

  // Lets go of the widgets, uncovered, when the browser goes; the object may live on.
  void Close() {
    if (!overlay_) return;
    if (suspended_ > 0) Uncover();
    suspended_ = 0;
    g_object_unref(overlay_);
    overlay_ = picture_ = nullptr;
    view_ = nullptr;
  }

  GtkWidget* Overlay() const { return overlay_; }
  bool Suspended() const { return suspended_ > 0; }

 private:
  void Uncover() {
    gtk_widget_set_opacity(GTK_WIDGET(view_), 1.0);
    gtk_widget_set_visible(picture_, FALSE);
    gtk_picture_set_paintable(GTK_PICTURE(picture_), nullptr);
  }

  WebKitWebView* view_ = nullptr;
  GtkWidget* overlay_ = nullptr;
  GtkWidget* picture_ = nullptr;
  int suspended_ = 0;
};

TWebKitBrowser::TWebKitBrowser(TSession session) : alive_(std::make_shared<bool>(true)) {
  if (session == TSession::ssThrowAway) {
    WebKitNetworkSession* network = webkit_network_session_new_ephemeral();
    view_ =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", network, nullptr));
    g_object_unref(network);
  } else {
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
  }
  g_object_ref_sink(view_);
  window_ = std::make_shared<TWindow>(view_);
  g_signal_connect(view_, "load-changed", G_CALLBACK(OnLoadChanged), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(OnLoadFailed), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(OnScriptDialog), this);
  g_signal_connect(view_, "print", G_CALLBACK(OnPrint), this);
  g_signal_connect(view_, "authenticate", G_CALLBACK(OnAuthenticate), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(OnPermissionRequest), this);
  g_signal_connect(view_, "load-failed-with-tls-errors", G_CALLBACK(OnTlsErrors), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
  g_signal_connect(view_, "create", G_CALLBACK(OnCreate), this);
  network_ = WEBKIT_NETWORK_SESSION(g_object_ref(webkit_web_view_get_network_session(view_)));
  g_signal_connect(network_, "download-started", G_CALLBACK(OnDownloadStarted), this);
}

TWebKitBrowser::~TWebKitBrowser() {
  alive_.reset();
  if (eventSource_) g_source_remove(eventSource_);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(network_, this);
  g_object_unref(network_);
  DropSnapshotAhead();
  DropScriptAhead();
  window_->Close();
  g_object_unref(view_);
}

Gtk::Widget& TWebKitBrowser::Widget() { return *Glib::wrap(window_->Overlay()); }

std::string TWebKitBrowser::NormalizeAddress(const std::string& url) {
  size_t begin = 0, end = url.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(url[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(url[end - 1]))) --end;
  const std::string text = url.substr(begin, end - begin);
  if (text.empty()) throw EBrowserError("Cannot open an empty address.", E_INVALIDARG);
  std::string address = text;
  if (text[0] == '/') {
    gchar* uri = g_filename_to_uri(text.c_str(), nullptr, nullptr);
    if (uri) {
      address = uri;
      g_free(uri);
    }
  } else {
    // "example.com" and "localhost:8080" read as a scheme to the parser; a scheme with a dot
    // or one followed by a port number is a host name without its scheme.
    gchar* scheme = g_uri_parse_scheme(text.c_str());
    const bool hostLike =
        !scheme || std::string_view(scheme).find('.') != std::string_view::npos ||
        std::isdigit(static_cast<unsigned char>(text[std::string_view(scheme).size() + 1]));
    // A script address would run in whatever page is shown, on that page's behalf; an
    // address from a list file or typed in must not reach into another site that way.
    const bool script = scheme && g_ascii_strcasecmp(scheme, "javascript") == 0;
    g_free(scheme);
    if (script)
      throw EBrowserError(
          "Cannot open the address \"" + text + "\": script addresses are not opened.",
          E_INVALIDARG);
    if (hostLike) address = "http://" + text;
  }
  GError* error = nullptr;
  if (!g_uri_is_valid(address.c_str(), G_URI_FLAGS_PARSE_RELAXED, &error)) {
    const std::string reason = error ? error->message : "malformed address";
    if (error) g_error_free(error);
    throw EBrowserError("Cannot open the address \"" + text + "\": " + reason + ".", E_INVALIDARG);
  }
  return address;
}

void TWebKitBrowser::Navigate(const std::string& url) {
  webkit_web_view_load_uri(view_, NormalizeAddress(url).c_str());
}

void TWebKitBrowser::GoBack() {
  if (!webkit_web_view_can_go_back(view_))
    throw EBrowserError("There is no earlier page to go back to.");
  webkit_web_view_go_back(view_);
}

void TWebKitBrowser::GoForward() {
  if (!webkit_web_view_can_go_forward(view_))
    throw EBrowserError("There is no later page to go forward to.");
  webkit_web_view_go_forward(view_);
}

void TWebKitBrowser::GoHome() { Navigate(homePage_); }

void TWebKitBrowser::Refresh() {
  if (!webkit_web_view_get_uri(view_)) throw EBrowserError("There is no page to reload.");
  webkit_web_view_reload(view_);
}

void TWebKitBrowser::Stop() { webkit_web_view_stop_loading(view_); }

TDomPtr TWebKitBrowser::Document() {
  if (!webkit_web_view_get_uri(view_)) return nullptr;
  return std::make_shared<TWebKitDocument>(*this, alive_);
}

// The engine reports a page's title some time after the load has finished, so the document
// is asked directly; the engine's own report serves when the page cannot answer.
std::string TWebKitBrowser::LocationName() {
  if (generation_ > 0) {
    try {
      JSCValue* value = Evaluate("document.title", "reading the title");
      std::string title;
      if (jsc_value_is_string(value)) {
        gchar* text = jsc_value_to_string(value);
        title = text;
        g_free(text);
      }
      g_object_unref(value);
      return title;
    } catch (const EBrowserError&) {
    }
  }
  const gchar* title = webkit_web_view_get_title(view_);
  return title ? title : "";
}

std::string TWebKitBrowser::LocationURL() {
  const gchar* uri = webkit_web_view_get_uri(view_);
  return uri ? uri : "";
}

std::shared_ptr<TBrowserWindow> TWebKitBrowser::Window() { return window_; }

int TWebKitBrowser::HttpStatus() const {
  WebKitWebResource* resource = webkit_web_view_get_main_resource(view_);
  WebKitURIResponse* response = resource ? webkit_web_resource_get_response(resource) : nullptr;
  if (!response) return 0;
  const char* uri = webkit_uri_response_get_uri(response);
  if (!uri ||
      (g_ascii_strncasecmp(uri, "http:", 5) != 0 && g_ascii_strncasecmp(uri, "https:", 6) != 0))
    return 0;
  return static_cast<int>(webkit_uri_response_get_status_code(response));
}

bool TWebKitBrowser::Await(const std::shared_ptr<TPending>& pending) {
  if (pending->done) return true;
  bool late = false;
  const guint timer = g_timeout_add(
      static_cast<guint>(
          (pending->timeout.count() > 0 ? pending->timeout : answerTimeout_).count()),
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &late);
  // A handler run by the loop may close the browser; nothing of it is touched after that. One
  // that raises ends the wait too, and the held events must still go out after it.
  struct TWaiting {
    TWebKitBrowser& browser;
    std::weak_ptr<bool> alive;
    explicit TWaiting(TWebKitBrowser& b) : browser(b), alive(b.alive_) { ++browser.waiting_; }
    ~TWaiting() {
      if (alive.expired()) return;
      if (--browser.waiting_ == 0) browser.ScheduleEvents();
    }
  };
  const std::weak_ptr<bool> alive = alive_;
  {
    const TWaiting waiting(*this);
    try {
      while (!pending->done && !late && !alive.expired()) g_main_context_iteration(nullptr, TRUE);
    } catch (...) {
      if (!late) g_source_remove(timer);
      throw;
    }
  }
  if (!late) g_source_remove(timer);
  if (alive.expired()) return false;
  if (pending->done) return true;
  g_cancellable_cancel(pending->cancellable);
  return false;
}

JSCValue* TWebKitBrowser::Evaluate(const std::string& script, const std::string& what,
                                   bool thenSnapshot, const std::string& nextScript,
                                   WebKitSnapshotRegion region) {
  DropSnapshotAhead();
  std::shared_ptr<TPending> pending;
  // The script asked for ahead, with its snapshot, serves when it is this one and nothing
  // else has been asked of the engine since: the engine took them in order.
  if (scriptAhead_ && thenSnapshot && region == WEBKIT_SNAPSHOT_REGION_VISIBLE &&
      scriptAheadText_ == script && scriptAheadAt_ == requests_ &&
      snapshotAheadGeneration_ == generation_) {
    pending = std::move(scriptAhead_);
    snapshotAhead_ = std::move(snapshotBehindAhead_);
  }
  DropScriptAhead();
  auto ask = [this](const std::string& text, std::shared_ptr<TPending>& answer,
                    std::shared_ptr<TPending>* snapshot, WebKitSnapshotRegion region) {
    ++requests_;
    answer = std::make_shared<TPending>();
    webkit_web_view_evaluate_javascript(view_, text.c_str(), static_cast<gssize>(text.size()),
                                        kWorld, nullptr, answer->cancellable, &TPending::Done,
                                        answer->Hold(answer));
    if (!snapshot) return;
    ++requests_;
    *snapshot = std::make_shared<TPending>();
    webkit_web_view_get_snapshot(view_, region, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                                 (*snapshot)->cancellable, &TPending::Done,
                                 (*snapshot)->Hold(*snapshot));
  };
  if (!pending) ask(script, pending, thenSnapshot ? &snapshotAhead_ : nullptr, region);
  snapshotAheadRegion_ = region;
  if (thenSnapshot && !nextScript.empty() && region == WEBKIT_SNAPSHOT_REGION_VISIBLE) {
    ask(nextScript, scriptAhead_, &snapshotBehindAhead_, region);
    scriptAheadText_ = nextScript;
  }
  // What was asked for ahead does not count as asked since.
  snapshotAheadAt_ = scriptAheadAt_ = requests_;
  snapshotAheadGeneration_ = generation_;
  const std::weak_ptr<bool> alive = alive_;
  if (!Await(pending)) {
    if (!alive.expired()) {
      DropSnapshotAhead();
      DropScriptAhead();
    }
    if (alive.expired())
      throw EBrowserError("Cannot finish " + what + ": the browser has been closed.");
    throw EBrowserError("Cannot finish " + what + ": the page did not answer within " +
                        Seconds(answerTimeout_) + ".");
  }
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(view_, pending->result, &error);
  if (!value) {
    DropSnapshotAhead();  // taken after a script that failed, it shows nothing asked for
    DropScriptAhead();
    const std::string reason = error ? error->message : "no answer";
    if (error) g_error_free(error);
    throw EBrowserError("Cannot finish " + what + ": " + reason + ".");
  }
  return value;
}

JSCValue* TWebKitBrowser::CallAsync(const std::string& body, const std::string& what,
                                    std::chrono::milliseconds extra, bool runFrames) {
  // The window goes back to how it was however the wait ends, unless the browser went.
  struct TFrames {
    std::shared_ptr<TWindow> window;
    bool run;
    TFrames(std::shared_ptr<TWindow> w, bool r) : window(std::move(w)), run(r) {
      if (run) window->LetPageRun(true);
    }
    ~TFrames() {
      if (run) window->LetPageRun(false);
    }
  } frames(window_, runFrames);
  DropSnapshotAhead();
  ++requests_;
  auto pending = std::make_shared<TPending>();
  pending->timeout = answerTimeout_ + extra;
  webkit_web_view_call_async_javascript_function(
      view_, body.c_str(), static_cast<gssize>(body.size()), nullptr, kWorld, nullptr,
      pending->cancellable, &TPending::Done, pending->Hold(pending));
  const std::weak_ptr<bool> alive = alive_;
  if (!Await(pending)) {
    if (alive.expired())
      throw EBrowserError("Cannot finish " + what + ": the browser has been closed.");
    throw EBrowserError("Cannot finish " + what + ": the page did not answer within " +
                        Seconds(pending->timeout) + ".");
  }
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(view_, pending->result, &error);
  if (!value) {
    const std::string reason = error ? error->message : "no answer";
    if (error) g_error_free(error);
    throw EBrowserError("Cannot finish " + what + ": " + reason + ".");
  }
  return value;
}

void TWebKitBrowser::EvaluateDetached(const std::string& script) {
  DropSnapshotAhead();
  DropScriptAhead();
  ++requests_;
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      kWorld, nullptr, nullptr, nullptr, nullptr);
}

void TWebKitBrowser::DropScriptAhead() {
  for (auto* pending : {&scriptAhead_, &snapshotBehindAhead_}) {
    if (!*pending) continue;
    g_cancellable_cancel((*pending)->cancellable);
    pending->reset();
  }
}

void TWebKitBrowser::DropSnapshotAhead() {
  if (!snapshotAhead_) return;
  g_cancellable_cancel(snapshotAhead_->cancellable);
  snapshotAhead_.reset();
}

GdkTexture* TWebKitBrowser::Snapshot(WebKitSnapshotRegion region, std::string& error) {
  std::shared_ptr<TPending> pending;
  // The snapshot asked for along with the last script serves when nothing has been asked
  // of the engine since and the page is the same.
  if (snapshotAhead_ && region == snapshotAheadRegion_ && snapshotAheadAt_ == requests_ &&
      snapshotAheadGeneration_ == generation_)
    pending = std::move(snapshotAhead_);
  DropSnapshotAhead();
  if (!pending) {
    ++requests_;
    pending = std::make_shared<TPending>();
    webkit_web_view_get_snapshot(view_, region, WEBKIT_SNAPSHOT_OPTIONS_NONE, pending->cancellable,
                                 &TPending::Done, pending->Hold(pending));
  }
  const std::weak_ptr<bool> alive = alive_;
  if (!Await(pending)) {
    error = alive.expired() ? "the browser has been closed"
                            : "the page did not paint within " + Seconds(answerTimeout_);
    return nullptr;
  }
  GError* failure = nullptr;
  GdkTexture* texture = webkit_web_view_get_snapshot_finish(view_, pending->result, &failure);
  if (!texture) {
    error = failure ? failure->message : "no picture";
    if (failure) g_error_free(failure);
  }
  return texture;
}

// Events reach the handlers from the main loop, after the engine's own signal has returned:
// a handler may capture the page, which runs the main loop and talks to the engine again,
// and that is better not done from inside the engine's notification. Events that come in
// while a call waits for the engine are held until it has returned, so that no handler
// (a new capture among them) runs in the middle of a read or a capture: the caller sees the
// control answer as if at once, as the capture code expects.
void TWebKitBrowser::Post(std::function<void()> event) {
  events_.push_back(std::move(event));
  ScheduleEvents();
}

void TWebKitBrowser::ScheduleEvents() {
  if (eventSource_ || events_.empty()) return;
  eventSource_ = g_idle_add(
      [](gpointer data) -> gboolean {
        auto* self = static_cast<TWebKitBrowser*>(data);
        std::weak_ptr<bool> alive = self->alive_;
        while (!alive.expired() && self->waiting_ == 0 && !self->events_.empty()) {
          auto event = std::move(self->events_.front());
          self->events_.pop_front();
          event();
        }
        // Held events are scheduled again when the wait ends.
        if (!alive.expired()) self->eventSource_ = 0;
        return G_SOURCE_REMOVE;
      },
      this);
}

// A failed load shows a page saying why, loaded under the failed address. The two loads reach
// the handlers as one: download begin, download complete when the explanation is shown,
// document complete with the failed address; a capture at that point takes the explanation
// and not the page that was shown before.
void TWebKitBrowser::OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<TWebKitBrowser*>(data);
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      if (self->errorPage_ == TErrorPage::epRequested) {
        self->errorPage_ = TErrorPage::epLoading;
        break;
      }
      self->errorPage_ = TErrorPage::epNone;
      self->committed_ = false;
      self->failedUri_.clear();
      self->loadError_.clear();
      self->Post([self] {
        if (self->OnDownloadBegin) self->OnDownloadBegin(self);
      });
      break;
    case WEBKIT_LOAD_COMMITTED:
      ++self->generation_;
      self->committed_ = true;
      self->Post([self] {
        if (self->OnDownloadComplete) self->OnDownloadComplete(self);
      });
      break;
    case WEBKIT_LOAD_FINISHED: {
      if (self->errorPage_ == TErrorPage::epRequested) break;  // the explanation follows
      self->errorPage_ = TErrorPage::epNone;
      // A load that failed before its document came still ends its transfer.
      if (!self->committed_)
        self->Post([self] {
          if (self->OnDownloadComplete) self->OnDownloadComplete(self);
        });
      const gchar* uri = webkit_web_view_get_uri(view);
      std::string url = !self->failedUri_.empty() ? self->failedUri_ : (uri ? uri : "");
      // The document as it completed: a page left while it was loading completes as its load
      // is cancelled, and when the next page has replaced it by the time the event goes out,
      // the handler learns from it that nothing of that page is left to capture.
      self->Post([self, url, frame = self->Document()] {
        if (self->OnDocumentComplete) self->OnDocumentComplete(self, frame, url);
      });
      break;
    }
    case WEBKIT_LOAD_REDIRECTED:
      break;
  }
}

namespace {

std::string EscapeHtml(const std::string& text) {
  gchar* escaped = g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size()));
  std::string result = escaped;
  g_free(escaped);
  return result;
}

}  // namespace

gboolean TWebKitBrowser::OnLoadFailed(WebKitWebView* view, WebKitLoadEvent, gchar* uri,
                                      GError* error, gpointer data) {
  auto* self = static_cast<TWebKitBrowser*>(data);
  self->failedUri_ = uri ? uri : "";
  // A stopped load, or one replaced by another, is no failure to explain.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
    return FALSE;
  if (self->errorPage_ != TErrorPage::epNone) return TRUE;  // the explanation itself failed
  const std::string reason = error && error->message ? error->message : "unknown error";
  self->loadError_ = reason;
  const std::string html =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Cannot open the page</title>"
      "</head><body style=\"font-family:sans-serif;margin:2em\"><h1>Cannot open the page</h1>"
      "<p>" +
      EscapeHtml(self->failedUri_) + "</p><p>" + EscapeHtml(reason) + "</p></body></html>";
  self->errorPage_ = TErrorPage::epRequested;
  webkit_web_view_load_alternate_html(view, html.c_str(), uri, nullptr);
  return TRUE;
}

// Nothing a page asks for opens a window of its own: the engine's defaults would show a
// dialog that waits for a person (the print dialog even runs a loop of its own inside the
// capture's wait), and in a batch nobody is there. The host answers as a cautious person
// would who does not read the page: no, cancel, deny; and says so in the log.
namespace {

// A page's text as one log line: on one line and of a sensible length.
std::string LogText(const char* text) {
  std::string line = text ? text : "";
  for (char& c : line)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  constexpr size_t kLongest = 200;
  if (line.size() > kLongest) {
    size_t cut = kLongest;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    line = line.substr(0, cut) + "...";
  }
  return line;
}

std::string PermissionName(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return "its location";
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return "showing notifications";
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return "the camera or microphone";
  if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) return "the list of media devices";
  if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) return "locking the pointer";
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return "the clipboard";
  if (WEBKIT_IS_MEDIA_KEY_SYSTEM_PERMISSION_REQUEST(request)) return "protected media";
  if (WEBKIT_IS_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request)) return "its data on other sites";
  return "a permission";
}

}  // namespace

void TWebKitBrowser::Notice(const std::string& text) {
  Post([this, text] {
    if (OnNotice) OnNotice(this, text);
  });
}

gboolean TWebKitBrowser::OnScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto* self = static_cast<TWebKitBrowser*>(data);
  const std::string message = LogText(webkit_script_dialog_get_message(dialog));
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      self->Notice("Dismissed an alert: " + message);
      break;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
      self->Notice("Answered cancel to a question: " + message);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      // A prompt whose text is never set answers as cancelled.
      self->Notice("Answered cancel to a request for text: " + message);
      break;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      // Staying would stop the browser on this page for good, and with it a batch; the
      // page is only being read, so nothing the user typed into it is lost.
      webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
      self->Notice("Left a page that asked to stay: " + message);
      break;
  }
  return TRUE;
}

gboolean TWebKitBrowser::OnPrint(WebKitWebView* view, WebKitPrintOperation*, gpointer data) {
  const gchar* uri = webkit_web_view_get_uri(view);
  static_cast<TWebKitBrowser*>(data)->Notice("Refused a print request of " +
                                             LogText(uri ? uri : "the page"));
  return TRUE;
}

gboolean TWebKitBrowser::OnAuthenticate(WebKitWebView*, WebKitAuthenticationRequest* request,
                                        gpointer data) {
  const gchar* host = webkit_authentication_request_get_host(request);
  const gchar* realm = webkit_authentication_request_get_realm(request);
  // Going on without credentials shows what the server sends to whoever has none, as a
  // person pressing Cancel would see it; cancelling the request would stop the load and
  // leave the previous page in view.
  webkit_authentication_request_authenticate(request, nullptr);
  std::string text = std::string("Cancelled a request for a user name and password of ") +
                     (webkit_authentication_request_is_for_proxy(request) ? "the proxy " : "") +
                     LogText(host && *host ? host : "the page");
  if (realm && *realm) text += " (" + LogText(realm) + ")";
  static_cast<TWebKitBrowser*>(data)->Notice(text);
  return TRUE;
}

gboolean TWebKitBrowser::OnPermissionRequest(WebKitWebView* view, WebKitPermissionRequest* request,
                                             gpointer data) {
  webkit_permission_request_deny(request);
  const gchar* uri = webkit_web_view_get_uri(view);
  static_cast<TWebKitBrowser*>(data)->Notice("Denied " + LogText(uri ? uri : "the page") +
                                             " access to " + PermissionName(request));
  return TRUE;
}

// The load then fails, and the failure is explained in the page shown (see OnLoadFailed).
gboolean TWebKitBrowser::OnTlsErrors(WebKitWebView*, gchar* uri, GTlsCertificate*,
                                     GTlsCertificateFlags, gpointer data) {
  static_cast<TWebKitBrowser*>(data)->Notice("Refused " + LogText(uri) +
                                             ": its certificate is not valid for it");
  return FALSE;
}

namespace {

// Whether the server asks for the answer to be saved rather than shown: a download whatever
// its type.
bool IsAttachment(WebKitURIResponse* response) {
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  char* disposition = nullptr;
  if (!headers || !soup_message_headers_get_content_disposition(headers, &disposition, nullptr))
    return false;
  const bool attachment = g_ascii_strcasecmp(disposition, "attachment") == 0;
  g_free(disposition);
  return attachment;
}

}  // namespace

// A frame's answer that the view cannot show, or that the server marks as one to save, is a
// file to download: the engine would write it into the user's download folder. It is not
// loaded at all, and the rest of the page loads on. A page's own address answered that way
// leaves nothing to capture, and says why.
gboolean TWebKitBrowser::OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer data) {
  // Where to go is the engine's to decide; what came back is decided here.
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* self = static_cast<TWebKitBrowser*>(data);
  auto* answer = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(answer);
  const bool attachment = IsAttachment(response);
  if (!attachment && webkit_response_policy_decision_is_mime_type_supported(answer)) return FALSE;
  webkit_policy_decision_ignore(decision);
  const gchar* uri = webkit_uri_response_get_uri(response);
  self->Notice("Refused a download of " + LogText(uri));
  if (webkit_response_policy_decision_is_main_frame_main_resource(answer)) {
    const gchar* mime = webkit_uri_response_get_mime_type(response);
    self->loadError_ = std::string("the address gives a file to download") +
                       (mime && *mime ? std::string(" (") + mime + ")" : std::string()) +
                       ", not a page";
  }
  return TRUE;
}

// What still starts a download (a link that asks for one, which no answer of the server is
// needed for) is cancelled before the engine has asked where to write it, so nothing is
// written. The session may be shared by other views: each browser answers for its own.
void TWebKitBrowser::OnDownloadStarted(WebKitNetworkSession*, WebKitDownload* download,
                                       gpointer data) {
  auto* self = static_cast<TWebKitBrowser*>(data);
  WebKitWebView* view = webkit_download_get_web_view(download);
  if (view && view != self->view_) return;
  webkit_download_cancel(download);
  if (!view) return;
  WebKitURIRequest* request = webkit_download_get_request(download);
  const gchar* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  self->Notice("Refused a download of " + LogText(uri && *uri ? uri : "the page"));
}

// The engine opens no window when none is given back.
GtkWidget* TWebKitBrowser::OnCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const gchar* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  static_cast<TWebKitBrowser*>(data)->Notice("Refused to open a new window for " +
                                             LogText(uri && *uri ? uri : "the page"));
  return nullptr;
}
