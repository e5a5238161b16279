#pragma once

// Which loads of the run's web view belong to the page the run is capturing. The engine tells
// of loads, not of whose they are: a page captured a moment ago may still reload itself or
// move on when its timer fires, and its load would then pass for the next address's. So the
// run takes one address at a time: it starts its navigation through the watch, and from then
// on only that navigation is let through, then whatever the page it brings does by itself
// (a redirect, a script or a refresh that sends it elsewhere: the page is captured where it
// lands). Once the run is done with the page, the page may start nothing until the next
// address is asked for.
//
// The watch also tells whether the page's web process still answers: a page stuck in a
// script answers nothing, and the run ends that process rather than wait on it.

#include <webkit/webkit.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

class TNavigationWatch {
 public:
  enum class TStage : uint8_t {
    nsResetting,  // done with the page, which is being replaced by an empty one
    nsClosed,     // done with the page: whatever it starts is refused
    nsAsked,      // the run's navigation is on its way; nothing else is let through
    nsLoading,    // taken up by the engine, its document not there yet
    nsCommitted,  // a document of the navigation is there, still loading
    nsComplete,   // a document of the navigation has finished loading
    nsFailed,     // the navigation ended without a page; Error() says why
  };

  explicit TNavigationWatch(WebKitWebView* view);
  ~TNavigationWatch();
  TNavigationWatch(const TNavigationWatch&) = delete;
  TNavigationWatch& operator=(const TNavigationWatch&) = delete;

  // Starts the run's navigation to `address`, as the engine takes addresses, through `load`
  // (the browser's, which sends what the run adds to a request), leaving the page shown behind
  // for good.
  void Navigate(const std::string& address, const std::function<void(const std::string&)>& load);
  // The run is done with the page shown: it is replaced by an empty page, and nothing it
  // starts meanwhile is let through.
  void Close();

  TStage Stage() const { return stage_; }
  // Whether the navigation's page has finished loading and nothing loads in its place: a page
  // that moves on by itself settles only where it lands.
  bool Settled() const;
  bool Failed() const { return stage_ == TStage::nsFailed; }
  // Counts the documents the navigation has brought so far (a page moving on brings another).
  int Documents() const { return documents_; }
  // Counts the loads started for the navigation and its page.
  int Loads() const { return loads_; }
  // When a document of the navigation last finished loading: a page loaded while another was
  // captured is only looked at later.
  std::chrono::steady_clock::time_point CompletedAt() const { return completedAt_; }
  // Why the navigation failed.
  const std::string& Error() const { return error_; }
  // Where the navigation's page is now, and where the engine was asked to go.
  std::string Address() const;
  const std::string& Asked() const { return engineUri_; }

  // Asks the page's web process for a trivial answer unless a question is out already or was
  // answered a moment ago; Unanswered then tells how long the question has waited. Only a
  // page with a document is asked.
  void Probe();
  std::chrono::milliseconds Unanswered() const;
  // Whether the page's web process has stopped answering: the engine says so, or a probe has
  // waited longer than `patience`.
  bool Stuck(std::chrono::milliseconds patience) const;
  // Asks the page's web process at once and runs the main loop until it answers or `patience`
  // passes; answers whether it answered.
  bool Answers(std::chrono::milliseconds patience);
  // Ends the page's web process; the next navigation gets a new one.
  void EndWebProcess();

 private:
  struct TProbe;
  static gboolean OnDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self);
  static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean OnLoadFailed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri,
                               GError* error, gpointer self);
  static void OnProbeAnswered(GObject* view, GAsyncResult* result, gpointer probe);
  bool IsAsked(const std::string& uri) const;
  void Ask();

  WebKitWebView* view_;
  TStage stage_ = TStage::nsClosed;
  std::string asked_;      // as the run gave it to the engine
  std::string engineUri_;  // as the engine took it
  std::string error_;
  int documents_ = 0;
  int loads_ = 0;
  std::chrono::steady_clock::time_point completedAt_;
  std::set<std::string> allowed_;  // where the navigation was let go before its document came
  bool blankAllowed_ = false;      // the page went to an empty page of its own accord
  std::shared_ptr<TProbe> probe_;
};
