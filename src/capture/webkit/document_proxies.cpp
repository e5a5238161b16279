// The document model as the capture code sees it (IHTMLDocument2, IHTMLElement*,
// ICaptureSupport), answered by scripts run in the page through the browser control.

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <future>
#include <string>
#include <system_error>
#include <utility>

#include "capture/webkit/page_scripts.h"
#include "capture/webkit/webkit_browser.h"
#include "capture/webkit/webkit_internal.h"

namespace {

using namespace page_scripts;

// N whole numbers of at least 0 from an array the page gave.
template <int N>
bool Counts(JSCValue* value, int (&counts)[N]) {
  if (!jsc_value_is_array(value)) return false;
  for (int i = 0; i < N; ++i) {
    JSCValue* item = jsc_value_object_get_property_at_index(value, static_cast<guint>(i));
    const double number = jsc_value_is_number(item) ? jsc_value_to_double(item) : NAN;
    g_object_unref(item);
    if (!std::isfinite(number)) return false;
    counts[i] = static_cast<int>(std::clamp(number, 0.0, double{INT_MAX}));
  }
  return true;
}

// Hears the lazy pass tell how many of the page's images are in, of how many, for as long as
// it lives: what comes through the channel at any other time goes unheard.
class TImagesListener {
 public:
  TImagesListener(WebKitWebView* view, const std::function<void(int, int)>& heard) : heard_(heard) {
    if (!heard_) return;
    manager_ =
        WEBKIT_USER_CONTENT_MANAGER(g_object_ref(webkit_web_view_get_user_content_manager(view)));
    handler_ = g_signal_connect(manager_,
                                (std::string("script-message-received::") + kImagesChannel).c_str(),
                                G_CALLBACK(Heard), this);
  }
  ~TImagesListener() {
    if (!manager_) return;
    g_signal_handler_disconnect(manager_, handler_);
    g_object_unref(manager_);
  }
  TImagesListener(const TImagesListener&) = delete;
  TImagesListener& operator=(const TImagesListener&) = delete;

  // Tells what the pass ended with, unless that was the last thing heard: a message still on
  // its way when the pass answered is never heard.
  void Ended(int done, int total) { Tell(done, total); }

 private:
  void Tell(int done, int total) {
    if (!heard_ || done < 0 || done > total || (done == done_ && total == total_)) return;
    done_ = done;
    total_ = total;
    heard_(done, total);
  }
  // [in so far, of how many].
  static void Heard(WebKitUserContentManager*, JSCValue* value, gpointer self) {
    int counts[2];
    if (!Counts(value, counts)) return;
    // Called from the engine's signal: nothing may leave it as an exception.
    try {
      static_cast<TImagesListener*>(self)->Tell(counts[0], counts[1]);
    } catch (...) {
    }
  }

  const std::function<void(int, int)>& heard_;
  WebKitUserContentManager* manager_ = nullptr;
  gulong handler_ = 0;
  int done_ = -1, total_ = -1;
};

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
  // Sizes and offsets are told in the capture's pixels, which are CSS pixels unless the
  // browser counts device pixels (see TWebKitBrowser::PixelsPerCssPixel).
  int clientWidth() override { return Extent(kClientWidth, "clientWidth") * Px(); }
  int clientHeight() override { return Extent(kClientHeight, "clientHeight") * Px(); }
  int scrollWidth() override { return Extent(kScrollWidth, "scrollWidth") * Px(); }
  int scrollHeight() override { return Extent(kScrollHeight, "scrollHeight") * Px(); }
  // The offset in force, kept within the scrollable range even where the engine reports a
  // fraction or an overscroll.
  int scrollLeft() override {
    if (Answered(leftAnswer_)) return leftAnswer_.value * Px();
    return Read(kClampedLeft, "scrollLeft") * Px();
  }
  int scrollTop() override {
    if (Answered(topAnswer_)) return topAnswer_.value * Px();
    return Read(kClampedTop, "scrollTop") * Px();
  }
  // An instant scroll, also on pages that ask for smooth scrolling: the capture paints right
  // after the write and needs the page where it asked it to be. The write's script also
  // reads the offset it got; the capture reads it right after each write, and when nothing
  // else has been asked of the page in between, that read is answered from here and costs
  // no second trip to the engine.
  void SetScrollLeft(int value) override {
    value /= Px();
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
    value /= Px();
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
                         gtk_widget_get_scale_factor(GTK_WIDGET(browser_.View())) / Px();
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

  int Px() const { return browser_.PixelsPerCssPixel(); }

  enum TExtent { kClientWidth, kClientHeight, kScrollWidth, kScrollHeight, kExtents };

  // The visible and the content extents are read together in one trip to the engine: the
  // capture asks for them in pairs (the visible width and height, the content width and
  // height) with nothing else asked of the page in between, and the trip costs far more than
  // the reads. Each value read so answers once, and only while nothing else has been asked
  // of the engine since; a second read of the same extent goes to the page again.
  int Extent(TExtent which, const char* name) {
    const int bit = 1 << which;
    if (!(extents_.unread & bit) || !Answered(extents_.answer)) {
      const std::string what = std::string("reading ") + name;
      JSCValue* value = Browser(what).Evaluate(Script(kElementExtents, index_), what);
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
        std::string("const register = e => {") + kRegister + "};" + kDocumentBody;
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
    return EvaluateInt(std::string(kFixedRules) + kInnerScroller + kSurveyFixed +
                           "return fixedCornersOutOfView();",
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
  THResult DrawWholeDocumentAsItStands(TPlatformBitmap& result, bool lazyMatters,
                                       bool settleMatters) override {
    if (result.PixelFormat() != TPlatformPixelFormat::pf24bit) return E_INVALIDARG;
    if (!Current()) return E_FAIL;
    const std::string script =
        std::string("const lazyMatters = ") + (lazyMatters ? "true" : "false") +
        ", settleMatters = " + (settleMatters ? "true" : "false") + ", lazyCount = () => {" +
        kCountLazy + "};" + kAnimating + kFixedRules + kInnerScroller + kSurveyFixed +
        kPinForPaint + kStandsForOnePaint;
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
  // the capture asks next: lazily loaded images, animations and fixed elements.
  bool StandsAtTopLeft() override {
    static const std::string script = std::string(kFixedRules) + kInnerScroller + kSurveyFixed +
                                      "const lazyCount = () => {" + kCountLazy + "};" + kAnimating +
                                      kStandsAtTopLeft;
    const int answer = EvaluateInt(script, "looking at the page");
    if (answer < 0) return false;
    lazy_ = answer / 64;
    animating_ = answer & 32;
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
  TLazyImages LoadLazyContent(std::chrono::milliseconds timeout,
                              const std::function<void(int, int)>& onImages) override {
    const std::string what = "loading the page's lazily loaded images";
    TImagesListener listener(Browser(what).View(), onImages);
    const std::string body = "const timeout = " + std::to_string(timeout.count()) +
                             ", imagesChannel = '" + (onImages ? kImagesChannel : "") + "';" +
                             kFrameWait + kLoadLazy;
    // The page's own wait is bounded by `timeout`; the engine gets the usual time to answer
    // on top of it.
    JSCValue* value = Browser(what).CallAsync(body, what, timeout, true);
    int counts[5];
    const bool numbers = Counts(value, counts);
    g_object_unref(value);
    if (!numbers) throw EBrowserError("Cannot finish " + what + ": the page gave no number.");
    listener.Ended(counts[3], counts[4]);
    return {counts[0], counts[1], counts[2]};
  }
  bool Animating() override {
    if (lookedAt_ == browser_.Changes() && Current()) return animating_;
    return EvaluateInt(std::string(kAnimating) + "return animating().length;",
                       "looking for animations") > 0;
  }
  // Nothing is asked of the engine when the look found nothing animating and the page has not
  // been asked to change since: a page without animations pays nothing for the settling.
  int Settle(std::chrono::milliseconds timeout, bool afterScroll) override {
    if (!afterScroll && lookedAt_ == browser_.Changes() && Current() && !animating_) return -1;
    const std::string what = "letting the page settle";
    const std::string body = "const timeout = " + std::to_string(timeout.count()) +
                             ", afterScroll = " + (afterScroll ? "true" : "false") + ";" +
                             kFrameWait + kAnimating + kSettle;
    JSCValue* value = Browser(what).CallAsync(body, what, timeout, true);
    const bool number = jsc_value_is_number(value);
    const double result = number ? jsc_value_to_double(value) : 0.0;
    g_object_unref(value);
    if (!number || !std::isfinite(result))
      throw EBrowserError("Cannot finish " + what + ": the page gave no number.");
    return static_cast<int>(std::clamp(result, -1.0, double{INT_MAX}));
  }
  // The page's own timers and animation frames are held by the script the browser puts into
  // every page before the page's own (page_hold.js), told by an event from the capture's world.
  bool HoldChanges() override {
    EvaluateInt(kHoldChanges, "holding the page still");
    return true;
  }
  void ReleaseChanges() noexcept override {
    if (!Current()) return;
    browser_.EvaluateDetached(Script(kReleaseChanges, -1));
  }
  bool UnfoldInnerScroller() override {
    return EvaluateInt(std::string(kInnerScroller) + kUnfoldInnerScroller,
                       "laying out the content of the element that scrolls the page") > 0;
  }
  void FoldInnerScroller() noexcept override {
    if (!Current()) return;
    // Nothing waits for the answer, as for the release of the fixed elements.
    browser_.EvaluateDetached(Script(kFoldInnerScroller, -1));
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
                         gtk_widget_get_scale_factor(GTK_WIDGET(browser_.View())) /
                         browser_.PixelsPerCssPixel();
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

  // Lazily loaded images, whether something animates that would settle, and fixed corners out
  // of view, found along with the look at the scroll position, and the request that found them.
  int lazy_ = 0;
  bool animating_ = false;
  int fixed_ = 0;
  uint64_t lookedAt_ = ~uint64_t{0};  // never
};

}  // namespace

TDomPtr MakeWebKitDocument(TWebKitBrowser& browser, std::weak_ptr<bool> alive) {
  return std::make_shared<TWebKitDocument>(browser, std::move(alive));
}
