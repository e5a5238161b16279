#pragma once

// What the capture and the main window need from the embedded web engine and its document
// model, kept abstract so that the renderer can be driven by a scripted page in tests and by
// WebKitGTK in the program. Objects are asked for the face they need, and a missing face
// answers E_NOINTERFACE instead of failing loudly, because a page without (say) a body is an
// ordinary state of a live browser, not a programming error.
//
// Everything here is called on the user-interface thread only. A host may run the main loop
// while it waits for the engine, so events and other handlers can run inside any call.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/platform_bitmap.h"

// Result codes of the document-model calls that report failures as a value.
using THResult = int32_t;
constexpr THResult S_OK = 0;
constexpr THResult S_FALSE = 1;
constexpr THResult E_NOTIMPL = static_cast<THResult>(0x80004001u);
constexpr THResult E_NOINTERFACE = static_cast<THResult>(0x80004002u);
constexpr THResult E_POINTER = static_cast<THResult>(0x80004003u);
constexpr THResult E_ABORT = static_cast<THResult>(0x80004004u);
constexpr THResult E_FAIL = static_cast<THResult>(0x80004005u);
constexpr THResult E_INVALIDARG = static_cast<THResult>(0x80070057u);
constexpr THResult E_OUTOFMEMORY = static_cast<THResult>(0x8007000Eu);

inline bool Succeeded(THResult hr) { return hr >= 0; }
inline bool Failed(THResult hr) { return hr < 0; }

// Raised by the browser commands, property reads and scroll writes when the engine reports a
// failure or does not answer. The message says what was asked and why it failed, in words a
// user can act on (it ends up in the application's error box); Code() keeps the result code.
class EBrowserError : public std::runtime_error {
 public:
  explicit EBrowserError(const std::string& message, THResult code = E_FAIL)
      : std::runtime_error(message), code_(code) {}
  THResult Code() const { return code_; }

 private:
  THResult code_;
};

// Interface identities, so that a host can refuse a face per object at run time (an element
// of a page that has gone away, a document still being replaced).
enum class TInterfaceId : uint8_t {
  iidHTMLDocument2,
  iidHTMLElement,
  iidHTMLElement2,
  iidHTMLElementRender,
  iidCaptureSupport,
};

// Any object of the document model. Objects are shared: the host and every caller that
// holds one keep it alive; an object outliving its page answers its reads with EBrowserError.
class TDomObject {
 public:
  virtual ~TDomObject() = default;
  // Whether this object serves `iid` now. Only asked after the object was found to implement
  // the face at all; the default serves every face it implements.
  virtual bool Offers(TInterfaceId /*iid*/) const { return true; }
};
using TDomPtr = std::shared_ptr<TDomObject>;

// The document object.
class IHTMLDocument2 : public virtual TDomObject {
 public:
  static constexpr TInterfaceId kIid = TInterfaceId::iidHTMLDocument2;
  // The document's body element, or null when the document has none (yet).
  virtual TDomPtr body() = 0;
};

class IHTMLElement : public virtual TDomObject {
 public:
  static constexpr TInterfaceId kIid = TInterfaceId::iidHTMLElement;
  // The parent element, or null at the top; the body's parent is the root element.
  virtual TDomPtr parentElement() = 0;
};

// Sizes and scroll offsets of an element, in CSS pixels as integers. Reads raise
// EBrowserError on failure.
class IHTMLElement2 : public virtual TDomObject {
 public:
  static constexpr TInterfaceId kIid = TInterfaceId::iidHTMLElement2;
  // The visible area of the element (for the root element: the view, without scroll bars).
  virtual int clientWidth() = 0;
  virtual int clientHeight() = 0;
  // The whole content the element can scroll over; never less than the client size for the
  // element that scrolls the page.
  virtual int scrollWidth() = 0;
  virtual int scrollHeight() = 0;
  // Reading returns the offset in force, which the engine keeps within
  // 0 .. scroll size - client size. Writing requests an offset (any value, the engine clamps
  // it); the write has taken effect, painting included, when the call returns, so a DrawToDC
  // right after shows the new position. Writes raise EBrowserError on failure.
  virtual int scrollLeft() = 0;
  virtual int scrollTop() = 0;
  virtual void SetScrollLeft(int value) = 0;
  virtual void SetScrollTop(int value) = 0;
};

// Painting an element into an off-screen surface. Failures come back as result codes only.
class IHTMLElementRender : public virtual TDomObject {
 public:
  static constexpr TInterfaceId kIid = TInterfaceId::iidHTMLElementRender;
  // Names the device later drawing is meant for; the renderer passes "Bitmap" and the surface
  // it will draw into. A host may ignore it and answer S_OK.
  virtual THResult SetDocumentPrinter(const std::string& printerName, TPlatformBitmap& surface) = 0;
  // Paints the element's currently visible area (clientWidth x clientHeight at the current
  // scroll offsets) into `surface` with the visible content's top-left pixel at (2, 2) of the
  // surface, clipped to the surface; pixels outside that rectangle are left as they were.
  // The surface may be of any size; the renderer passes a 32-bit one (pfDevice) just large
  // enough for the visible area plus that offset. Hosts must draw into pfDevice, pf32bit and
  // pf24bit surfaces and may answer E_INVALIDARG for other formats. S_OK (exactly 0) means
  // every pixel of the visible area was painted; any other code means the surface holds
  // nothing usable for this call.
  virtual THResult DrawToDC(TPlatformBitmap& surface) = 0;
};

// Corners of the view, as bits.
enum TFixedCorner : int {
  fcTopLeft = 1,
  fcTopRight = 2,
  fcBottomLeft = 4,
  fcBottomRight = 8,
  // Not a corner: a fixed element out of the view that a one-pass render would still show.
  fcOutOfView = 16,
};

// Of the images a page shows, those that did not come in for a capture: still on their way
// when the time was up, still showing a placeholder a script was to replace, or failed.
struct TLazyImages {
  int loading = 0;
  int placeholders = 0;
  int broken = 0;
};

// What a whole-page capture needs of a document beyond reading, scrolling and painting it:
// the elements that stay put while the page scrolls, and content a page loads only when it
// comes into view. A document without this face is captured by plain tiling.
class ICaptureSupport : public virtual TDomObject {
 public:
  static constexpr TInterfaceId kIid = TInterfaceId::iidCaptureSupport;
  // Holds every element that stays put in the view while the page scrolls, as the page
  // stands now (the renderer holds them at the page's top-left corner): sticky elements stay
  // where they are in the flow whatever the scroll position, a fixed element that a one-pass
  // render stretches over the page (a column as tall as the view or as the view below a fixed
  // header, an overlay placed against the view's edges) is part of the page as there, a fixed
  // background of the page is painted once behind its first view, and the other fixed
  // ones are hidden until shown. Each of those belongs to the corner of the view it stands nearest
  // to (a header to the top left, a cookie banner to the bottom left), and is shown in the tiles at
  // that corner of the page, which is where a one-pass render of the whole document shows it. While
  // they are held, the page's own scripts hear nothing of the capture's scrolling, so that a page
  // cannot rearrange itself between two tiles. Answers the corners that have visible fixed elements
  // (TFixedCorner bits; 0: nothing to show). Raises EBrowserError; a failure leaves nothing held.
  virtual int HoldFixedElements() = 0;
  // Answers, holding nothing, those of the corners HoldFixedElements would answer now that a
  // view at the page's top-left corner does not show (the bottom ones of a page taller than
  // the view, the right ones of a page wider), plus fcOutOfView when a fixed element out of
  // the view would show in a one-pass render of the whole document, where held it stays
  // hidden. 0: one paint of the page as it stands shows its fixed elements where the held
  // ones would show. Raises EBrowserError.
  virtual int FixedCornersOutOfView() = 0;
  // Shows the held fixed elements of `corners` (TFixedCorner bits) and hides the others.
  // Raises EBrowserError.
  virtual void ShowFixedElements(int corners) = 0;
  // Shows the held fixed elements of `corners` (as ShowFixedElements) and paints the whole
  // document in one pass, as it stands at its top-left corner, into `result`, a 24-bit
  // surface the size of the content of the element that scrolls the page, from its top-left
  // pixel. S_OK (exactly 0) means every pixel of `result` was painted; E_ABORT that the
  // page's size is no longer `result`'s; E_NOTIMPL that the host cannot paint in one pass;
  // any other code that the engine could not (a page too large for it). `result` holds
  // nothing usable unless S_OK. Raises EBrowserError as ShowFixedElements.
  virtual THResult DrawWholeDocument(TPlatformBitmap& /*result*/, int /*corners*/) {
    return E_NOTIMPL;
  }
  // Paints the whole document in one pass into `result` as DrawWholeDocument does with nothing
  // held, provided the page stands where that shows what the tiles would: at its top-left
  // corner, without lazily loaded images waiting (when `lazyMatters`), without animations
  // Settle would finish (when `settleMatters`), and without fixed elements
  // FixedCornersOutOfView would report. Looks and paints in one wait. S_OK: painted; S_FALSE: the
  // page is not so, nothing painted; other codes as DrawWholeDocument. Raises EBrowserError when
  // the page cannot be looked at.
  virtual THResult DrawWholeDocumentAsItStands(TPlatformBitmap& /*result*/, bool /*lazyMatters*/,
                                               bool /*settleMatters*/) {
    return E_NOTIMPL;
  }
  // Gives every held element back the style the page gave it. Does nothing when nothing is
  // held; never raises (a page that has gone has nothing to give back).
  virtual void ReleaseFixedElements() noexcept = 0;
  // Takes the page back to its top-left corner when it is scrolled away from it, and lets it
  // run a frame there, out of sight, so that its own scripts answer the scroll before the
  // capture looks at the page: a menu bar that a script pinned to the view while the page
  // was scrolled down goes back into its place in the flow. Answers whether the page had to
  // move (false: it stood there already and nothing ran). Raises EBrowserError.
  virtual bool ReturnToTopLeft() = 0;
  // Looks at the page and changes nothing: whether it stands at its top-left corner. The look
  // also finds what HasLazyContent and FixedCornersOutOfView answer, which they then answer
  // without a look of their own while the page has not been asked to change meanwhile (reads
  // leave it as it stands). Raises EBrowserError.
  virtual bool StandsAtTopLeft() { return false; }
  // Whether the page holds content it loads only when it comes into view (images marked to
  // load lazily, or waiting for a script to set their source). Raises EBrowserError.
  virtual bool HasLazyContent() = 0;
  // Brings such content in: scrolls through the page once and waits at each position until
  // the images near it have loaded, those a script has yet to give their source included, for
  // at most `timeout` in all, then returns to the top-left corner. Answers how many of the
  // images the page shows have not come, and why (all 0: every one is in). Raises
  // EBrowserError. `onImages`, when set, hears while the pass runs how many of the images the
  // page shows are in so far, of how many, whenever that changes.
  virtual TLazyImages LoadLazyContent(std::chrono::milliseconds timeout,
                                      const std::function<void(int done, int total)>& onImages) = 0;
  // Whether the page has animations or transitions under way that will end (the look answers
  // this along, see StandsAtTopLeft). Raises EBrowserError.
  virtual bool Animating() { return false; }
  // Lets the page settle: gives it two frames to answer a scroll it has just had (when
  // `afterScroll`), then takes every animation and transition that will end to its end, and
  // lets the page answer that, until none is under way or `timeout` has passed. Those that
  // repeat for ever are left as they are. Answers -1 when there was nothing to do (nothing
  // under way and no scroll to answer: the page is as it was), otherwise how many were still
  // under way (0: settled). Raises EBrowserError.
  virtual int Settle(std::chrono::milliseconds /*timeout*/, bool /*afterScroll*/) { return -1; }
  // Holds the page still for a capture taken again because the page changed under the first:
  // its animations paused, and its timers and animation frames held where the host can. Answers
  // whether anything could be held. Raises EBrowserError.
  virtual bool HoldChanges() { return false; }
  // Lets a page held by HoldChanges go on. Never raises.
  virtual void ReleaseChanges() noexcept {}

  // A page whose root and body do not scroll but an inner element does (a web app's pane, a
  // mail client's list, a documentation shell's text) shows only a screenful of itself. This
  // lays that element's whole content out in place, the page around it growing with it (the
  // element is the largest visible one that scrolls up and down, of a quarter of the view at
  // least), so that the page scrolls and is captured as one whose body scrolls. Answers
  // whether it did; FixedCornersOutOfView reports fcOutOfView for such a page until then.
  // Raises EBrowserError; a failure leaves the page as it was.
  virtual bool UnfoldInnerScroller() { return false; }
  // Gives the page back the layout UnfoldInnerScroller changed, and the element its scroll
  // position. Does nothing when nothing was unfolded; never raises.
  virtual void FoldInnerScroller() noexcept {}
};

// Asks `object` for face I. Clears `out` first; answers S_OK with `out` set, E_POINTER for a
// null object, or E_NOINTERFACE when the object lacks or refuses the face.
template <class I>
THResult QueryInterface(const TDomPtr& object, std::shared_ptr<I>& out) {
  out.reset();
  if (!object) return E_POINTER;
  auto face = std::dynamic_pointer_cast<I>(object);
  if (!face || !object->Offers(I::kIid)) return E_NOINTERFACE;
  out = std::move(face);
  return S_OK;
}

// The on-screen window of the browser control. Suspending its painting keeps the user from
// seeing the page scroll during a capture, while the engine goes on painting for DrawToDC
// (a host may cover the view with a still picture of itself). Suspensions nest: painting
// resumes when every SuspendPainting has been matched by a ResumePainting. Neither raises.
// The window object may outlive its browser (see IWebBrowser2::Window); once the browser is
// closed, both calls do nothing and Closed() answers true.
class TBrowserWindow {
 public:
  virtual ~TBrowserWindow() = default;
  virtual void SuspendPainting() noexcept = 0;
  virtual void ResumePainting() noexcept = 0;
  virtual bool Closed() const noexcept = 0;
};

// The embedded browser control. Text travels as UTF-8.
class IWebBrowser2 {
 public:
  virtual ~IWebBrowser2() = default;

  // Commands: each starts its action and returns; raises EBrowserError when the engine
  // refuses it (no history to go back to, an address it cannot take). Loading is reported
  // through the events below.
  virtual void Navigate(const std::string& url) = 0;
  virtual void GoBack() = 0;
  virtual void GoForward() = 0;
  virtual void GoHome() = 0;
  virtual void Refresh() = 0;
  virtual void Stop() = 0;

  // The top-level document (implements IHTMLDocument2), or null when none is loaded.
  virtual TDomPtr Document() = 0;
  // The title of the current page ("" when it has none) and its address.
  virtual std::string LocationName() = 0;
  virtual std::string LocationURL() = 0;
  // The control's window, whose painting the renderer suspends. Shared, because a handler
  // run while a call waits for the engine may close the browser: whoever still holds the
  // window can then resume its painting safely, and learn from it that the browser is gone.
  virtual std::shared_ptr<TBrowserWindow> Window() = 0;

  // Events, raised on the user-interface thread with the browser as sender. Download begin
  // and complete bracket each transfer and may repeat within one page load. Document complete
  // fires for every completed document, frames included, with the frame's object (may be
  // null) and the completed address; it also fires after a failed load, with the address that
  // failed.
  std::function<void(IWebBrowser2* sender)> OnDownloadBegin;
  std::function<void(IWebBrowser2* sender)> OnDownloadComplete;
  std::function<void(IWebBrowser2* sender, const TDomPtr& frame, const std::string& url)>
      OnDocumentComplete;
  // What the host did on its own where a page asked for a person: a page may open an alert,
  // ask to print or for a password, want the camera or carry a bad certificate, and in a
  // batch nobody is there to answer, so the host answers (dismisses, cancels, refuses,
  // denies) and says so here in one line, e.g. "Dismissed an alert: Saved." The main window
  // writes these lines to its log and the command line to its error output. Raised like the
  // other events, never in the middle of a call that waits for the engine.
  std::function<void(IWebBrowser2* sender, const std::string& text)> OnNotice;
};
