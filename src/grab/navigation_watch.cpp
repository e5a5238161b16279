#include "grab/navigation_watch.h"

namespace {

using TClock = std::chrono::steady_clock;

std::string WithoutFragment(const char* uri) {
  const std::string address = uri ? uri : "";
  return address.substr(0, address.find('#'));
}

bool IsEmptyPage(const char* uri) { return !uri || !*uri || g_str_equal(uri, "about:blank"); }

template <class TDone>
bool RunLoopUntil(TDone done, std::chrono::milliseconds patience) {
  const auto bound = TClock::now() + patience;
  const guint wake = g_timeout_add(
      20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && TClock::now() < bound) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(wake);
  return done();
}

}  // namespace

// A question to the web process; it outlives the watch when the answer comes after it.
struct TNavigationWatch::TProbe {
  TClock::time_point asked;
  TClock::time_point answered;
  bool out = false;
};

TNavigationWatch::TNavigationWatch(WebKitWebView* view)
    : view_(view), probe_(std::make_shared<TProbe>()) {
  g_signal_connect(view_, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(OnLoadChanged), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(OnLoadFailed), this);
}

TNavigationWatch::~TNavigationWatch() { g_signal_handlers_disconnect_by_data(view_, this); }

void TNavigationWatch::Navigate(const std::string& address,
                                const std::function<void(const std::string&)>& load) {
  asked_ = engineUri_ = address;
  error_.clear();
  documents_ = 0;
  blankAllowed_ = false;
  allowed_.clear();
  stage_ = TStage::nsAsked;
  load(address);
  // The engine writes some addresses its own way ("http://host" gets its "/").
  if (const gchar* uri = webkit_web_view_get_uri(view_)) engineUri_ = uri;
}

// The page is replaced by an empty one, so that none of its scripts is left to start anything
// (a timer that reloads it would stop the next navigation in the middle of its load, even
// though what it asks for itself is refused). The page may do so to the empty page as well,
// which is then asked for again.
void TNavigationWatch::Close() {
  stage_ = TStage::nsResetting;
  for (int attempt = 0; attempt < 5 && stage_ == TStage::nsResetting; ++attempt) {
    webkit_web_view_load_uri(view_, "about:blank");
    RunLoopUntil([this] { return stage_ != TStage::nsResetting; }, std::chrono::seconds(1));
  }
  stage_ = TStage::nsClosed;
}

bool TNavigationWatch::Settled() const {
  return stage_ == TStage::nsComplete && !webkit_web_view_is_loading(view_);
}

std::string TNavigationWatch::Address() const {
  const gchar* uri = webkit_web_view_get_uri(view_);
  return uri ? uri : "";
}

bool TNavigationWatch::IsAsked(const std::string& uri) const {
  return uri == asked_ || uri == engineUri_;
}

// The run's own navigation is let through once asked for; until then, and once the run is done
// with the page, the page's navigations are refused (the page's frames' too: nothing of the old
// page is wanted). A page the run is waiting for or capturing goes where it wants.
gboolean TNavigationWatch::OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<TNavigationWatch*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  switch (self->stage_) {
    case TStage::nsResetting:
      if (IsEmptyPage(uri)) return FALSE;
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case TStage::nsClosed:
    case TStage::nsFailed:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case TStage::nsAsked:
    case TStage::nsLoading:
      // Before its document comes, the navigation goes only where the server sends it; what
      // the page left behind still asks for is refused.
      if (!uri || !(self->IsAsked(uri) || (self->stage_ == TStage::nsLoading &&
                                           webkit_navigation_action_is_redirect(action)))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      self->stage_ = TStage::nsLoading;
      self->allowed_.insert(WithoutFragment(uri));
      return FALSE;
    case TStage::nsCommitted:
    case TStage::nsComplete:
      if (IsEmptyPage(uri)) self->blankAllowed_ = true;
      return FALSE;
  }
  return FALSE;
}

void TNavigationWatch::OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<TNavigationWatch*>(data);
  if (self->stage_ == TStage::nsResetting) {
    if (event == WEBKIT_LOAD_FINISHED && IsEmptyPage(webkit_web_view_get_uri(view)))
      self->stage_ = TStage::nsClosed;
    return;
  }
  if (self->stage_ != TStage::nsLoading && self->stage_ != TStage::nsCommitted &&
      self->stage_ != TStage::nsComplete)
    return;
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      ++self->loads_;
      if (self->stage_ == TStage::nsComplete) self->stage_ = TStage::nsCommitted;
      break;
    case WEBKIT_LOAD_REDIRECTED:
      break;
    case WEBKIT_LOAD_COMMITTED:
      // A load the page before had started and that comes in now is not the navigation's.
      if (self->stage_ == TStage::nsLoading && !IsEmptyPage(webkit_web_view_get_uri(view)) &&
          !self->allowed_.contains(WithoutFragment(webkit_web_view_get_uri(view))))
        break;
      ++self->documents_;
      self->stage_ = TStage::nsCommitted;
      // An address the engine will not open (a port it keeps browsers away from) comes up as
      // an empty page, without a failure to tell why.
      if (IsEmptyPage(webkit_web_view_get_uri(view)) && !IsEmptyPage(self->asked_.c_str()) &&
          !self->blankAllowed_) {
        self->stage_ = TStage::nsFailed;
        self->error_ = "the engine refused to open the address";
      }
      break;
    case WEBKIT_LOAD_FINISHED:
      if (self->stage_ == TStage::nsCommitted) {
        self->stage_ = TStage::nsComplete;
        self->completedAt_ = TClock::now();
      } else if (!self->error_.empty() && !webkit_web_view_is_loading(view)) {
        // A load that ended without a document, and nothing explains it: the browser shows a
        // page of its own for the failures it explains, which then completes in its place.
        self->stage_ = TStage::nsFailed;
      }
      break;
  }
}

// Failures the browser explains with a page of its own are handled before they come here; what
// comes is a load stopped or replaced, or an answer refused (a download).
gboolean TNavigationWatch::OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                        gpointer data) {
  auto* self = static_cast<TNavigationWatch*>(data);
  // A refused navigation of the page before fails too, by the time the run's is on its way.
  if (self->stage_ != TStage::nsLoading || !self->allowed_.contains(WithoutFragment(uri)))
    return FALSE;
  self->error_ = error && error->message ? error->message : "the load was stopped";
  return FALSE;
}

void TNavigationWatch::Probe() {
  if (probe_->out || documents_ == 0) return;
  const auto now = TClock::now();
  if (now - probe_->answered < std::chrono::milliseconds(250)) return;
  Ask();
}

void TNavigationWatch::Ask() {
  const auto now = TClock::now();
  probe_->out = true;
  probe_->asked = now;
  webkit_web_view_evaluate_javascript(view_, "0", 1, nullptr, nullptr, nullptr, OnProbeAnswered,
                                      new std::shared_ptr<TProbe>(probe_));
}

void TNavigationWatch::OnProbeAnswered(GObject* view, GAsyncResult* result, gpointer data) {
  auto* probe = static_cast<std::shared_ptr<TProbe>*>(data);
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  if (value) g_object_unref(value);
  (*probe)->out = false;
  (*probe)->answered = TClock::now();
  delete probe;
}

std::chrono::milliseconds TNavigationWatch::Unanswered() const {
  if (!probe_->out) return std::chrono::milliseconds(0);
  return std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - probe_->asked);
}

bool TNavigationWatch::Stuck(std::chrono::milliseconds patience) const {
  return !webkit_web_view_get_is_web_process_responsive(view_) || Unanswered() > patience;
}

bool TNavigationWatch::Answers(std::chrono::milliseconds patience) {
  if (!probe_->out) Ask();
  const std::shared_ptr<TProbe> probe = probe_;
  return RunLoopUntil([&probe] { return !probe->out; }, patience);
}

void TNavigationWatch::EndWebProcess() {
  stage_ = TStage::nsClosed;
  webkit_web_view_terminate_web_process(view_);
  // The question out to the ended process is answered with an error, or never.
  probe_ = std::make_shared<TProbe>();
}
