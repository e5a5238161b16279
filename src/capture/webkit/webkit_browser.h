#pragma once

// The browser control over WebKitGTK. The engine runs in its own process and answers
// asynchronously; the capture code expects a control it can ask and get an answer from at
// once. So every document-model read and scroll write runs a small script in a world of its
// own (the page's scripts cannot see or disturb it) and waits for the answer by running the
// main loop, within a time bound. Painting takes the engine's snapshot of the visible area.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "capture/browserhost.h"

namespace Gtk {
class Widget;
}

class TWebKitBrowser : public IWebBrowser2 {
 public:
  // Where the engine keeps cookies, its cache and site data: in the user's folders for as
  // long as they are kept there (a browser the user goes on using), or in memory for this
  // browser's life only (a capture run, which should neither depend on nor leave behind
  // what earlier runs saw).
  enum class TSession : uint8_t { ssPersistent, ssThrowAway };

  // Creates the view; it loads nothing until told to.
  explicit TWebKitBrowser(TSession session = TSession::ssPersistent);
  // A view of its own (and a web process of its own) in the session of `sibling`: cookies,
  // cache and the network process are shared.
  struct TSameSessionAs {
    const TWebKitBrowser& sibling;
  };
  explicit TWebKitBrowser(TSameSessionAs same);
  ~TWebKitBrowser() override;
  TWebKitBrowser(const TWebKitBrowser&) = delete;
  TWebKitBrowser& operator=(const TWebKitBrowser&) = delete;

  // What the window packs: the web view with the still picture that covers it while its
  // painting is suspended.
  Gtk::Widget& Widget();
  WebKitWebView* View() const { return view_; }

  // Where GoHome goes; "about:blank" until set.
  void SetHomePage(const std::string& url) { homePage_ = url; }
  const std::string& HomePage() const { return homePage_; }

  // Headers sent with the request for every page this browser loads from now on (not with
  // the requests the page then makes for its parts: SendHeadersWithEveryRequest does that).
  void SetRequestHeaders(std::vector<std::pair<std::string, std::string>> headers) {
    requestHeaders_ = std::move(headers);
  }
  // The user name and password given when a page asks for HTTP authentication (not a
  // proxy), once per request: credentials the server refuses are not tried again. Without
  // them every such request is cancelled. Never written anywhere.
  void SetCredentials(std::string user, std::string password) {
    credentialUser_ = std::move(user);
    credentialPassword_ = std::move(password);
  }

  // Whether the document model counts device pixels, the view's scale factor to a CSS pixel,
  // so that a capture comes out at the density the engine paints at (a high-density screen);
  // off (the default), it counts CSS pixels, as the page does.
  void SetCountDevicePixels(bool on) { countDevicePixels_ = on; }
  // Pixels of the document model per CSS pixel: the view's scale factor when counting device
  // pixels, else 1.
  int PixelsPerCssPixel() const;

  // How long a read, a scroll or a paint may wait for the engine before it is given up with
  // an error. The engine answers within milliseconds unless the page is stuck in a script.
  void SetAnswerTimeout(std::chrono::milliseconds timeout) { answerTimeout_ = timeout; }
  std::chrono::milliseconds AnswerTimeout() const { return answerTimeout_; }

  void Navigate(const std::string& url) override;
  void GoBack() override;
  void GoForward() override;
  void GoHome() override;
  void Refresh() override;
  void Stop() override;

  TDomPtr Document() override;
  std::string LocationName() override;
  std::string LocationURL() override;
  std::shared_ptr<TBrowserWindow> Window() override;

  // The address as the engine will load it: a bare path of an existing file becomes a file
  // address, text without a scheme an http address. Raises EBrowserError for an address
  // that cannot be loaded at all (empty, malformed).
  static std::string NormalizeAddress(const std::string& url);

  // Runs `script` in the capture's own script world and waits for its value. `what` names
  // the request in error messages ("reading scrollHeight"). Raises EBrowserError when the
  // script fails, the page is gone or no answer comes in time. The caller owns the result.
  // With `thenSnapshot`, a snapshot of `region` is asked for right behind the script, before
  // its answer is awaited: the engine takes requests in order, so it shows what the script
  // left, and it answers the next Snapshot of that region when nothing else is asked in
  // between. A scroll and its paint then cost one wait instead of two.
  // With `nextScript` as well, that script and a snapshot behind it are asked for right
  // after, ahead of need: a later call with exactly that script and a snapshot, when nothing
  // else has been asked in between, takes their answers instead of asking again.
  JSCValue* Evaluate(const std::string& script, const std::string& what, bool thenSnapshot = false,
                     const std::string& nextScript = "",
                     WebKitSnapshotRegion region = WEBKIT_SNAPSHOT_REGION_VISIBLE);

  // Asks the engine to run `script` in the capture's own script world and does not wait:
  // whatever is asked of the page after it runs after it. Its answer and failures are lost.
  void EvaluateDetached(const std::string& script);

  // Runs `body` as the body of an asynchronous function in the capture's own script world
  // and waits for the value its promise settles with, for the answer time-out plus `extra`.
  // With `runFrames`, a page whose painting is suspended runs its frames meanwhile (scroll
  // events, viewport observers), still out of sight. Raises EBrowserError like Evaluate. The
  // caller owns the result. `arguments`, a floating a{sv} dictionary or null, gives the
  // function its named arguments. With `pageWorld` the function runs in the page's own world,
  // where the page's scripts see what it does (a script of the user's, a click); never for
  // the capture's reads.
  JSCValue* CallAsync(const std::string& body, const std::string& what,
                      std::chrono::milliseconds extra, bool runFrames = false,
                      GVariant* arguments = nullptr, bool pageWorld = false);

  // Takes the engine's snapshot of `region`, or null (with `error` set) when the
  // engine fails or does not answer in time. The caller owns the texture.
  GdkTexture* Snapshot(WebKitSnapshotRegion region, std::string& error);

  // Counts documents: a new one is committed at every page load, and objects of the document
  // model remember the count they were read under, so that a stale object fails clearly.
  uint64_t Generation() const { return generation_; }
  // The Generation() when the notice now being delivered (OnNotice) arose. Notices wait for
  // the main loop, and a page being left goes on running until the next one commits, so a
  // notice can come out after the next page has begun; this tells whose it is.
  uint64_t NoticeGeneration() const { return noticeGeneration_; }
  // Why the current page failed to load, in the engine's words ("" when it loaded, or is still
  // loading): the page shown then is the host's explanation, which a program that saves
  // captures must not take for the page asked for.
  const std::string& LoadError() const { return loadError_; }
  // The HTTP status the server answered the current page with (404, 500, ...); 0 when the page
  // came from no HTTP server (files, built-in pages) or no answer has come yet.
  int HttpStatus() const;

  // Counts the requests made of the engine (scripts and snapshots).
  uint64_t Requests() const { return requests_; }
  // Requests that may have changed the page: all but those counted as reads.
  uint64_t Changes() const { return requests_ - reads_; }
  // Counts the request just answered as a read, which left the page as it stood.
  void CountAsRead() { ++reads_; }

 private:
  class TWindow;
  struct TPending;

  // What both constructors do once the view is made: its scripts and its signals.
  void Connect();
  // Runs the main loop until `pending` is answered or the bound is reached; true when it
  // was answered. Gives the operation up through its cancellable when not.
  bool Await(const std::shared_ptr<TPending>& pending);
  void DropSnapshotAhead();
  void DropScriptAhead();
  void Post(std::function<void()> event);
  void ScheduleEvents();
  static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean OnLoadFailed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri,
                               GError* error, gpointer self);
  // The engine's requests for a person, answered here (see IWebBrowser2::OnNotice).
  static gboolean OnScriptDialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer self);
  static gboolean OnPrint(WebKitWebView* view, WebKitPrintOperation* operation, gpointer self);
  static gboolean OnAuthenticate(WebKitWebView* view, WebKitAuthenticationRequest* request,
                                 gpointer self);
  static gboolean OnPermissionRequest(WebKitWebView* view, WebKitPermissionRequest* request,
                                      gpointer self);
  static gboolean OnTlsErrors(WebKitWebView* view, gchar* uri, GTlsCertificate* certificate,
                              GTlsCertificateFlags errors, gpointer self);
  // Neither program is a downloader, and nothing a page asks for opens a window: both are
  // refused here and reported like the requests above.
  static gboolean OnDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self);
  static void OnDownloadStarted(WebKitNetworkSession* session, WebKitDownload* download,
                                gpointer self);
  static GtkWidget* OnCreate(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
  void Notice(const std::string& text, bool ofLoadUnderWay = false);

  WebKitWebView* view_ = nullptr;
  // The network session the view's downloads start in; the persistent one is shared with
  // every other view that keeps its data in the user's folders.
  WebKitNetworkSession* network_ = nullptr;
  std::shared_ptr<TWindow> window_;
  std::string homePage_ = "about:blank";
  std::vector<std::pair<std::string, std::string>> requestHeaders_;
  std::string credentialUser_;
  bool countDevicePixels_ = false;
  std::string credentialPassword_;
  std::chrono::milliseconds answerTimeout_{10000};
  uint64_t generation_ = 0;
  uint64_t noticeGeneration_ = 0;
  uint64_t requests_ = 0;
  uint64_t reads_ = 0;
  bool committed_ = false;
  // Where the page explaining a failed load stands: asked for, then loading.
  enum class TErrorPage : uint8_t { epNone, epRequested, epLoading };
  TErrorPage errorPage_ = TErrorPage::epNone;
  std::string failedUri_;
  std::string loadError_;
  std::shared_ptr<bool> alive_;
  // The snapshot asked for behind a script, the request count and the document it was
  // asked under.
  std::shared_ptr<TPending> snapshotAhead_;
  WebKitSnapshotRegion snapshotAheadRegion_ = WEBKIT_SNAPSHOT_REGION_VISIBLE;
  uint64_t snapshotAheadAt_ = 0;
  uint64_t snapshotAheadGeneration_ = 0;
  // A script asked for ahead (see Evaluate), the snapshot behind it, and the request count
  // then.
  std::shared_ptr<TPending> scriptAhead_, snapshotBehindAhead_;
  std::string scriptAheadText_;
  uint64_t scriptAheadAt_ = 0;
  std::deque<std::function<void()>> events_;
  guint eventSource_ = 0;
  int waiting_ = 0;  // calls waiting for the engine, nested
};

// Copies a texture's pixels into `surface` with the texture's top-left pixel at (left, top),
// clipped to the surface. With `scale` other than 1 the texture holds that many of its pixels
// per surface pixel (a zoomed page, a high-resolution screen) and is sampled down without
// smoothing. The surface must be 24 or 32 bits per pixel; answers false (and copies nothing)
// for any other format.
bool DrawTexture(GdkTexture* texture, TPlatformBitmap& surface, int left, int top,
                 double scale = 1.0);
