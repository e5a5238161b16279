// Loaded by the engine into each web process of a run that asked for extra request headers:
// only there can every request a page makes (its images, scripts, styles, frames) be seen
// before it goes out. The host hands the headers over as the module's start-up data.

#include <webkit/webkit-web-process-extension.h>

#include <string>
#include <utility>
#include <vector>

namespace {

std::vector<std::pair<std::string, std::string>>& Headers() {
  static std::vector<std::pair<std::string, std::string>> headers;
  return headers;
}

gboolean OnSendRequest(WebKitWebPage*, WebKitURIRequest* request, WebKitURIResponse*, gpointer) {
  if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request))
    for (const auto& [name, value] : Headers())
      soup_message_headers_replace(headers, name.c_str(), value.c_str());
  return FALSE;  // the request goes on
}

void OnPageCreated(WebKitWebProcessExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "send-request", G_CALLBACK(OnSendRequest), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize_with_user_data(
    WebKitWebProcessExtension* extension, const GVariant* data) {
  auto* headers = const_cast<GVariant*>(data);
  if (!headers || !g_variant_is_of_type(headers, G_VARIANT_TYPE("a(ss)"))) return;
  GVariantIter iter;
  g_variant_iter_init(&iter, headers);
  const gchar* name = nullptr;
  const gchar* value = nullptr;
  while (g_variant_iter_next(&iter, "(&s&s)", &name, &value)) Headers().emplace_back(name, value);
  if (!Headers().empty())
    g_signal_connect(extension, "page-created", G_CALLBACK(OnPageCreated), nullptr);
}
