#include "capture/webkit/webkit_browser.h"

#include <gtkmm/widget.h>

#include <algorithm>
#include <cctype>
#include <string_view>
#include <utility>

#include "capture/webkit/page_scripts.h"
#include "capture/webkit/webkit_internal.h"

TWebKitBrowser::TWebKitBrowser(TSession session) : alive_(std::make_shared<bool>(true)) {
  if (session == TSession::ssThrowAway) {
    WebKitNetworkSession* network = webkit_network_session_new_ephemeral();
    view_ =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", network, nullptr));
    g_object_unref(network);
  } else {
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
  }
  Connect();
}

TWebKitBrowser::TWebKitBrowser(TSameSessionAs same) : alive_(std::make_shared<bool>(true)) {
  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", same.sibling.network_, nullptr));
  Connect();
}

void TWebKitBrowser::Connect() {
  g_object_ref_sink(view_);
  // Before each page's own scripts, in the page's world: what lets a capture hold the page's
  // timers and animation frames (see ICaptureSupport::HoldChanges).
  WebKitUserScript* hold =
      webkit_user_script_new(page_scripts::kPageHold, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view_);
  webkit_user_content_manager_add_script(content, hold);
  webkit_user_script_unref(hold);
  webkit_user_content_manager_register_script_message_handler(content, kImagesChannel,
                                                              kCaptureWorld);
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

int TWebKitBrowser::PixelsPerCssPixel() const {
  return countDevicePixels_ ? std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(view_))) : 1;
}

void TWebKitBrowser::Navigate(const std::string& url) {
  const std::string address = NormalizeAddress(url);
  if (requestHeaders_.empty()) {
    webkit_web_view_load_uri(view_, address.c_str());
    return;
  }
  WebKitURIRequest* request = webkit_uri_request_new(address.c_str());
  if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request))
    for (const auto& [name, value] : requestHeaders_)
      soup_message_headers_replace(headers, name.c_str(), value.c_str());
  webkit_web_view_load_request(view_, request);
  g_object_unref(request);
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
  return MakeWebKitDocument(*this, alive_);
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
