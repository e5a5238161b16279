#pragma once

// A browser host that serves a synthetic page whose every pixel's colour is a function of its
// page coordinates, keeps a scroll position the way an engine does (clamped to the content),
// and records what the renderer asks of it.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "capture/browserhost.h"

// Colour of the synthetic page at (x, y): neighbours differ in red or green, and the blue
// channel tells blocks of 256 apart, so a shifted, repeated or missing row or column shows.
TPaletteEntry PageColor(int x, int y);

class TScriptedBrowser;

// The root element and the body share the page's one scroll position; either may be the one
// that reports the visible area.
class TScriptedElement : public IHTMLElement, public IHTMLElement2, public IHTMLElementRender {
 public:
  TScriptedElement(TScriptedBrowser& browser, std::string name) : browser_(browser), name_(name) {}

  bool Offers(TInterfaceId iid) const override { return refused.count(iid) == 0; }

  TDomPtr parentElement() override;
  int clientWidth() override;
  int clientHeight() override;
  int scrollWidth() override;
  int scrollHeight() override;
  int scrollLeft() override;
  int scrollTop() override;
  void SetScrollLeft(int value) override;
  void SetScrollTop(int value) override;
  THResult SetDocumentPrinter(const std::string& printerName, TPlatformBitmap& surface) override;
  THResult DrawToDC(TPlatformBitmap& surface) override;

  const std::string& Name() const { return name_; }

  std::set<TInterfaceId> refused;
  TDomPtr parent;
  // Reported visible area; the root's is the view's unless set to something else.
  int reportedClientWidth = -1;
  int reportedClientHeight = -1;

 private:
  TScriptedBrowser& browser_;
  std::string name_;
};

// The document; it serves the capture support face only when asked to (a test clears
// `refused`), since every other test expects plain tiling.
class TScriptedDocument : public IHTMLDocument2, public ICaptureSupport {
 public:
  explicit TScriptedDocument(TScriptedBrowser& browser) : browser_(browser) {}
  bool Offers(TInterfaceId iid) const override { return refused.count(iid) == 0; }
  TDomPtr body() override { return bodyObject; }
  int HoldFixedElements() override;
  int FixedCornersOutOfView() override;
  void ShowFixedElements(int corners) override;
  void ReleaseFixedElements() noexcept override;
  bool ReturnToTopLeft() override;
  bool StandsAtTopLeft() override;
  bool HasLazyContent() override;
  TLazyImages LoadLazyContent(std::chrono::milliseconds timeout,
                              const std::function<void(int, int)>& onImages) override;
  bool Animating() override;
  int Settle(std::chrono::milliseconds timeout, bool afterScroll) override;
  bool HoldChanges() override;
  void ReleaseChanges() noexcept override;
  THResult DrawWholeDocument(TPlatformBitmap& result, int corners) override;
  THResult DrawWholeDocumentAsItStands(TPlatformBitmap& result, bool lazyMatters,
                                       bool settleMatters) override;
  std::set<TInterfaceId> refused{TInterfaceId::iidCaptureSupport};
  TDomPtr bodyObject;

 private:
  // The fixed corners a view at the page's top-left corner does not show.
  int OutOfView() const;
  TScriptedBrowser& browser_;
};

class TScriptedWindow : public TBrowserWindow {
 public:
  void SuspendPainting() noexcept override {
    ++depth;
    ++suspensions;
  }
  void ResumePainting() noexcept override {
    --depth;
    ++resumptions;
  }
  bool Closed() const noexcept override { return closed; }
  bool closed = false;
  int depth = 0;
  int suspensions = 0;
  int resumptions = 0;
};

class TScriptedBrowser : public IWebBrowser2 {
 public:
  // A page of `pageWidth` x `pageHeight` seen through a view of `viewWidth` x `viewHeight`;
  // the content the engine reports is never smaller than the view.
  TScriptedBrowser(int pageWidth, int pageHeight, int viewWidth, int viewHeight);

  void Navigate(const std::string& url) override { location = url; }
  void GoBack() override {}
  void GoForward() override {}
  void GoHome() override {}
  void Refresh() override {}
  void Stop() override {}
  TDomPtr Document() override { return documentObject; }
  std::string LocationName() override { return "Scripted page"; }
  std::string LocationURL() override { return location; }
  std::shared_ptr<TBrowserWindow> Window() override { return window; }

  // A visible tile at scroll position (left, top), as DrawToDC saw it.
  struct TTile {
    int left;
    int top;
    bool operator==(const TTile&) const = default;
  };

  // Called before each named call ("scrollWidth", "scrollTop", "SetScrollLeft", ...; reads and
  // writes alike) with how many times it was made before; may raise to script a failure.
  std::function<void(const std::string& call, int count)> beforeCall;
  // Decides per tile whether painting fails; a failing paint scribbles over the surface first.
  std::function<bool(const TTile&)> failPaint;
  // Scroll writes leave the position alone (a page that fights the scrolling).
  bool ignoreScrollWrites = false;

  int pageWidth, pageHeight, viewWidth, viewHeight;
  int scrollX = 0, scrollY = 0;
  std::string location = "about:blank";
  std::shared_ptr<TScriptedWindow> window = std::make_shared<TScriptedWindow>();
  std::shared_ptr<TScriptedDocument> documentObject;
  std::shared_ptr<TScriptedElement> root, body;
  std::vector<TTile> tiles;        // every DrawToDC in call order
  std::vector<std::string> calls;  // element + call, e.g. "html.SetScrollTop 300"
  std::map<std::string, int> counts;
  int paintsWhileShown = 0;  // DrawToDC calls made while painting was not suspended

  // Fixed elements: HoldFixedElements answers `fixedCorners`; while a top corner is shown,
  // the top `fixedHeight` rows of the view are painted kFixedColour, and the bottom ones
  // while a bottom corner is.
  static constexpr TPaletteEntry kFixedColour{250, 0, 250};
  int fixedCorners = 0;
  // What DrawWholeDocument answers; with S_OK it paints the page as the view shows it at
  // its top-left corner, fixed elements of the shown corners included.
  THResult onePaintAnswer = E_NOTIMPL;
  int fixedHeight = 20;
  int shownCorners = -1;  // -1: not held (the page's own state: all shown)
  int releases = 0;
  // Lazy content: HasLazyContent answers lazyImages > 0; LoadLazyContent tells its listener,
  // when given one, each of `lazyCounts` (in so far, of how many), makes the page `lazyGrowth`
  // rows taller and answers `lazyMissing`. `lazyListened` counts the passes given a listener.
  int lazyImages = 0;
  std::vector<std::pair<int, int>> lazyCounts;
  int lazyListened = 0;
  int lazyGrowth = 0;
  int lazyMissing = 0;
  int lazyPlaceholders = 0;
  int lazyBroken = 0;
  // Animations: Animating answers animations > 0; Settle finishes them, unless the page
  // `neverSettles`, and answers how many still run.
  int animations = 0;
  bool neverSettles = false;
  // Whether the page's changes are held (HoldChanges until ReleaseChanges).
  bool changesHeld = false;

  int ContentWidth() const;
  int ContentHeight() const;
  void Note(const TScriptedElement& element, const std::string& call, const std::string& arg = "");
};
