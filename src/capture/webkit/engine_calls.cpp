// The capture's trips to the engine: scripts, asynchronous functions and snapshots asked for
// and waited for on the main loop, within a time bound, with what was asked ahead of need.

#include <cmath>
#include <cstdio>

#include "capture/webkit/webkit_browser.h"
#include "capture/webkit/webkit_internal.h"

std::string BoundText(std::chrono::milliseconds timeout) {
  const double s = static_cast<double>(timeout.count()) / 1000.0;
  char text[32];
  std::snprintf(text, sizeof text, s == std::floor(s) ? "%.0f" : "%.1f", s);
  return std::string(text) + (s == 1.0 ? " second" : " seconds");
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
                                        kCaptureWorld, nullptr, answer->cancellable,
                                        &TPending::Done, answer->Hold(answer));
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
                        BoundText(answerTimeout_) + ".");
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
                                    std::chrono::milliseconds extra, bool runFrames,
                                    GVariant* arguments, bool pageWorld) {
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
      view_, body.c_str(), static_cast<gssize>(body.size()), arguments,
      pageWorld ? nullptr : kCaptureWorld, nullptr, pending->cancellable, &TPending::Done,
      pending->Hold(pending));
  const std::weak_ptr<bool> alive = alive_;
  if (!Await(pending)) {
    if (alive.expired())
      throw EBrowserError("Cannot finish " + what + ": the browser has been closed.");
    throw EBrowserError("Cannot finish " + what + ": the page did not answer within " +
                        BoundText(pending->timeout) + ".");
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
                                      kCaptureWorld, nullptr, nullptr, nullptr, nullptr);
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
                            : "the page did not paint within " + BoundText(answerTimeout_);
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
