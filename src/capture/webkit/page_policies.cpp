// The page's requests for a person, downloads and new windows: answered here, never by the
// user's machine.

#include <string>

#include "capture/webkit/webkit_browser.h"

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

void TWebKitBrowser::Notice(const std::string& text, bool ofLoadUnderWay) {
  // What the load under way meets belongs to the document that load is to bring, not to
  // the one still shown.
  Post([this, text, generation = ofLoadUnderWay ? generation_ + 1 : generation_] {
    noticeGeneration_ = generation;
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
  auto* self = static_cast<TWebKitBrowser*>(data);
  if (!self->credentialUser_.empty() && !webkit_authentication_request_is_for_proxy(request) &&
      !webkit_authentication_request_is_retry(request)) {
    WebKitCredential* credential =
        webkit_credential_new(self->credentialUser_.c_str(), self->credentialPassword_.c_str(),
                              WEBKIT_CREDENTIAL_PERSISTENCE_NONE);
    webkit_authentication_request_authenticate(request, credential);
    webkit_credential_free(credential);
    return TRUE;
  }
  // Going on without credentials shows what the server sends to whoever has none, as a
  // person pressing Cancel would see it; cancelling the request would stop the load and
  // leave the previous page in view.
  webkit_authentication_request_authenticate(request, nullptr);
  std::string text = std::string("Cancelled a request for a user name and password of ") +
                     (webkit_authentication_request_is_for_proxy(request) ? "the proxy " : "") +
                     LogText(host && *host ? host : "the page");
  if (realm && *realm) text += " (" + LogText(realm) + ")";
  self->Notice(text, !self->committed_);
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
  static_cast<TWebKitBrowser*>(data)->Notice(
      "Refused " + LogText(uri) + ": its certificate is not valid for it", true);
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
  const bool mainResource = webkit_response_policy_decision_is_main_frame_main_resource(answer);
  self->Notice("Refused a download of " + LogText(uri), mainResource);
  if (mainResource) {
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
