/*
 * Prepares a loaded page for capture and finds the box of a chosen element.
 * SendHeadersWithEveryRequest sets the engine's shared context before any view exists, and
 * ApplyPageSettings sets the view's agent, headers, credentials, cookies and the toolkit's theme
 * and animation settings. PreparePage then runs its steps in a fixed order: a pause, a wait for a
 * condition, the scripts, hiding and removing by selector, clicks, and finishing animations. It
 * checks for an interrupt between steps, and the pause, the wait and the scripts are bounded by
 * the context's deadline. Engine errors from CallAsync come back as EPreparationFailed naming the
 * option, with Reason taking off the waiting call's wording.
 */
#include "capture/webkit/page_preparation.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <memory>

#include "capture/webkit/page_scripts.h"

using namespace page_scripts;

namespace {

using TClock = std::chrono::steady_clock;

// A selector or expression in a message: its start, on one line.
std::string Quoted(const std::string& text) {
  // Keeps the first 80 characters: a 100-character selector shows as its first 80 followed by
  // ...".
  std::string shown = text.substr(0, 80);
  for (char& c : shown)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  return "\"" + shown + (text.size() > 80 ? "...\"" : "\"");
}

// Time until the context's deadline, never negative: a deadline already passed gives 0.
std::chrono::milliseconds Left(const TPreparationContext& context) {
  return std::max(
      std::chrono::milliseconds(0),
      std::chrono::duration_cast<std::chrono::milliseconds>(context.Deadline - TClock::now()));
}

std::string SecondsText(std::chrono::milliseconds time) {
  // Rounds up to whole seconds: 1001 ms reads "2 seconds", 1000 ms "1 second", 0 ms "0 seconds".
  const long long seconds = (time.count() + 999) / 1000;
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

// Runs the main loop for `time` or until interrupted; the page goes on running meanwhile.
void Pause(std::chrono::milliseconds time, const TPreparationContext& context) {
  const auto end = TClock::now() + time;
  // A do-nothing timer every 20 ms makes each blocking iteration return, so the end time and the
  // interrupt are rechecked even when the page is idle.
  const guint wake = g_timeout_add(
      20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  // Unlike a timeout source, this loop can be left early by the context's Interrupted callback.
  while (TClock::now() < end && !(context.Interrupted && context.Interrupted()))
    g_main_context_iteration(nullptr, TRUE);
  g_source_remove(wake);
}

// The reason in an engine's error, without the wording of the call that waited for it.
std::string Reason(const EBrowserError& e) {
  // "Cannot finish running the script: the page did not answer within 5 seconds." becomes "the
  // page did not answer within 5 seconds"; text without that opening keeps its wording and loses
  // only a final period.
  std::string text = e.what();
  const size_t colon = text.find(": ");
  if (text.rfind("Cannot finish ", 0) == 0 && colon != std::string::npos)
    text = text.substr(colon + 2);
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

// Owns one reference to a JSCValue and drops it on destruction, so it cannot be copied. True holds
// only for a boolean true; Null for null or undefined; At gives 0 for a missing or non-numeric
// element.
class TJsValue {
 public:
  explicit TJsValue(JSCValue* value) : value_(value) {}
  ~TJsValue() {
    if (value_) g_object_unref(value_);
  }
  TJsValue(const TJsValue&) = delete;
  TJsValue& operator=(const TJsValue&) = delete;
  JSCValue* get() const { return value_; }
  bool True() const { return jsc_value_is_boolean(value_) && jsc_value_to_boolean(value_); }
  bool Null() const { return jsc_value_is_null(value_) || jsc_value_is_undefined(value_); }
  double At(unsigned index) const {
    JSCValue* item = jsc_value_object_get_property_at_index(value_, index);
    const double number = item && jsc_value_is_number(item) ? jsc_value_to_double(item) : 0;
    if (item) g_object_unref(item);
    return number;
  }

 private:
  JSCValue* value_;
};

// Builds an a{sv} dictionary of named arguments for a page function, in the order given.
GVariant* Arguments(std::initializer_list<std::pair<const char*, GVariant*>> entries) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  for (const auto& [name, value] : entries) g_variant_builder_add(&builder, "{sv}", name, value);
  return g_variant_builder_end(&builder);
}

void WaitForCondition(TWebKitBrowser& browser, const std::string& expression,
                      const TPreparationContext& context) {
  // The whole time left goes both to CallAsync as extra time over the answer timeout and to the
  // page function as "bound", so the function's own limit runs out before the host stops waiting.
  const std::chrono::milliseconds bound = Left(context);
  // The expression is part of the function's text, not an argument to evaluate: a page that
  // forbids evaluating text still lets the host run its functions.
  const std::string body = "const condition = () => (\n" + expression + "\n);\n" + kPrepareWaitFor;
  bool held = false;
  try {
    // Runs in the page's world, so the condition sees the page's own globals.
    TJsValue value(browser.CallAsync(body, "waiting for " + Quoted(expression), bound, false,
                                     Arguments({{"bound", g_variant_new_double(bound.count())}}),
                                     true));
    held = value.True();
  } catch (const EBrowserError& e) {
    throw EPreparationFailed("--wait-for " + Quoted(expression) + " failed: " + Reason(e));
  }
  // A false or non-boolean answer is a timeout: with 4500 ms left the message says "within 5
  // seconds".
  if (!held)
    throw EPreparationFailed("--wait-for " + Quoted(expression) + " was not true within " +
                             SecondsText(bound));
}

void RunScript(TWebKitBrowser& browser, const std::string& script, int number,
               const TPreparationContext& context) {
  // Numbered only when there are several: "the script 2" of three, plain "the script" when there
  // is one.
  const std::string name = "the script" + (number > 0 ? " " + std::to_string(number) : "");
  const std::chrono::milliseconds bound = Left(context);
  try {
    // The result is not used; only whether the call finished matters, and TJsValue releases it at
    // once.
    TJsValue value(browser.CallAsync(script, "running " + name, bound, false, nullptr, true));
  } catch (const EBrowserError& e) {
    throw EPreparationFailed(name + " failed: " + Reason(e));
  }
}

void Style(TWebKitBrowser& browser, const std::vector<std::string>& selectors, const char* option,
           const char* property, const char* value, const TPreparationContext& context) {
  for (const std::string& selector : selectors) {
    // For example --hide ".ad" or --remove ".banner", reused in both the failure and the notice.
    const std::string name = std::string("--") + option + " " + Quoted(selector);
    double count = 0;
    try {
      TJsValue found(
          browser.CallAsync(kPrepareStyle, "applying " + name, std::chrono::milliseconds(0), false,
                            Arguments({{"selector", g_variant_new_string(selector.c_str())},
                                       {"property", g_variant_new_string(property)},
                                       {"value", g_variant_new_string(value)}})));
      count = jsc_value_is_number(found.get()) ? jsc_value_to_double(found.get()) : 0;
    } catch (const EBrowserError& e) {
      throw EPreparationFailed(name + " failed: " + Reason(e));
    }
    // A selector that matches nothing is only noticed, not a failure, unlike a click.
    if (count == 0 && context.OnNotice) context.OnNotice(name + " matched nothing");
  }
}

void Click(TWebKitBrowser& browser, const std::string& selector) {
  bool clicked = false;
  try {
    // runFrames lets the page run its frames while the click's handlers work; CallAsync puts the
    // window back afterwards.
    TJsValue value(browser.CallAsync(
        kPrepareClick, "clicking " + Quoted(selector), std::chrono::milliseconds(0), true,
        Arguments({{"selector", g_variant_new_string(selector.c_str())}}), true));
    clicked = value.True();
  } catch (const EBrowserError& e) {
    throw EPreparationFailed("--click " + Quoted(selector) + " failed: " + Reason(e));
  }
  // The page function answers false when no element matched the selector.
  if (!clicked)
    throw EPreparationFailed("--click " + Quoted(selector) + ": nothing on the page matches it");
}

void FinishMotion(TWebKitBrowser& browser) {
  try {
    // The temporary TJsValue releases the answer as soon as the call returns.
    TJsValue(browser.CallAsync(kPrepareFinishMotion, "finishing the page's animations",
                               std::chrono::milliseconds(0)));
  } catch (const EBrowserError& e) {
    throw EPreparationFailed("cannot finish the page's animations: " + Reason(e));
  }
}

void AddCookies(TWebKitBrowser& browser, const std::vector<TCookie>& cookies) {
  WebKitCookieManager* manager = webkit_network_session_get_cookie_manager(
      webkit_web_view_get_network_session(browser.View()));
  // Counts the adds still outstanding. Each callback gets its own heap copy of the shared pointer,
  // so the counter outlives this function when the wait gives up before the engine answers.
  auto left = std::make_shared<int>(0);
  // Now in Unix seconds, the unit Expires is compared in; an Expires of 0 or less means a cookie
  // with no expiry, which is kept.
  const gint64 now = g_get_real_time() / G_USEC_PER_SEC;
  for (const TCookie& c : cookies) {
    // An expired cookie is one a browser no longer sends.
    if (c.Expires > 0 && c.Expires <= now) continue;
    SoupCookie* cookie =
        soup_cookie_new(c.Name.c_str(), c.Value.c_str(), c.Domain.c_str(), c.Path.c_str(), -1);
    soup_cookie_set_secure(cookie, c.Secure);
    soup_cookie_set_http_only(cookie, c.HttpOnly);
    if (c.Expires > 0) {
      GDateTime* expires = g_date_time_new_from_unix_utc(c.Expires);
      soup_cookie_set_expires(cookie, expires);
      g_date_time_unref(expires);
    }
    ++*left;
    webkit_cookie_manager_add_cookie(
        manager, cookie, nullptr,
        [](GObject*, GAsyncResult*, gpointer data) {
          auto* count = static_cast<std::shared_ptr<int>*>(data);
          --**count;
          delete count;
        },
        new std::shared_ptr<int>(left));
    soup_cookie_free(cookie);
  }
  // The cookies are stored by the network process; a page loaded before they are would go
  // without them.
  const auto end = TClock::now() + browser.AnswerTimeout();
  while (*left > 0 && TClock::now() < end) g_main_context_iteration(nullptr, TRUE);
  // The wait is bounded by the browser's answer timeout; any add still unanswered then fails the
  // whole preparation.
  if (*left > 0) throw EPreparationFailed("the engine did not take the cookies in time");
}

}  // namespace

void SendHeadersWithEveryRequest(const std::vector<THttpHeader>& headers) {
  if (headers.empty()) return;
  std::error_code ec;
  // When the link cannot be read, ec is set, both candidates are skipped and the missing-module
  // error follows.
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::string folder;
  // Beside the program in the build tree, under the library folder once installed.
  for (const std::filesystem::path& candidate :
       {exe.parent_path() / "web-process", exe.parent_path() / VISTREL_WEB_PROCESS_FROM_BIN})
    if (!ec && std::filesystem::is_regular_file(candidate / VISTREL_WEB_PROCESS_MODULE)) {
      // Normalizing removes the ".." that the install path relative to the program may hold.
      folder = candidate.lexically_normal().string();
      break;
    }
  if (folder.empty())
    throw EPreparationFailed(
        "cannot send the headers with the page's requests: the module " VISTREL_WEB_PROCESS_MODULE
        " is missing from this installation");
  GVariantBuilder builder;
  // Name and value pairs in the given order, handed to the module as its initialization data.
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(ss)"));
  for (const THttpHeader& header : headers)
    g_variant_builder_add(&builder, "(ss)", header.Name.c_str(), header.Value.c_str());
  // Set on the engine's shared context before any view exists: the engine makes the folder
  // readable inside the web processes' sandbox only when it is known as the first one starts,
  // and every web process started later gets the same module and headers.
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_set_web_process_extensions_directory(context, folder.c_str());
  webkit_web_context_set_web_process_extensions_initialization_user_data(
      context, g_variant_builder_end(&builder));
}

void ApplyPageSettings(TWebKitBrowser& browser, const TPagePreparation& preparation) {
  browser.SetCountDevicePixels(preparation.ScaleFactor > 1);
  if (!preparation.UserAgent.empty())
    webkit_settings_set_user_agent(webkit_web_view_get_settings(browser.View()),
                                   preparation.UserAgent.c_str());
  std::vector<std::pair<std::string, std::string>> headers;
  for (const THttpHeader& header : preparation.Headers)
    headers.emplace_back(header.Name, header.Value);
  browser.SetRequestHeaders(std::move(headers));
  if (preparation.HasAuth()) browser.SetCredentials(preparation.AuthUser, preparation.AuthPassword);
  if (!preparation.Cookies.empty()) AddCookies(browser, preparation.Cookies);
  GtkSettings* settings = gtk_settings_get_default();
  // These settings belong to the whole process; csAsSystem leaves the dark-theme preference as it
  // was, the others set it to true or false.
  if (preparation.ColorScheme != TColorScheme::csAsSystem)
    g_object_set(settings, "gtk-application-prefer-dark-theme",
                 preparation.ColorScheme == TColorScheme::csDark, nullptr);
  // The engine tells the page the user prefers reduced motion where the toolkit's animations
  // are off.
  if (preparation.ReducedMotion) g_object_set(settings, "gtk-enable-animations", FALSE, nullptr);
}

void PreparePage(TWebKitBrowser& browser, const TPagePreparation& preparation,
                 const TPreparationContext& context) {
  auto interrupted = [&] { return context.Interrupted && context.Interrupted(); };
  // The pause is capped by the time left: WaitMs 3000 with 1200 ms left pauses 1200 ms.
  if (preparation.WaitMs > 0)
    Pause(std::min(std::chrono::milliseconds(preparation.WaitMs), Left(context)), context);
  if (interrupted()) return;
  if (!preparation.WaitFor.empty()) WaitForCondition(browser, preparation.WaitFor, context);
  const int scripts = static_cast<int>(preparation.Scripts.size());
  // The interrupt is checked before each script, so a long list stops between scripts.
  for (int i = 0; i < scripts && !interrupted(); ++i)
    RunScript(browser, preparation.Scripts[i], scripts > 1 ? i + 1 : 0, context);
  if (interrupted()) return;
  // visibility: hidden keeps the element's space in the layout; display: none takes it out, so the
  // page reflows.
  Style(browser, preparation.Hide, "hide", "visibility", "hidden", context);
  Style(browser, preparation.Remove, "remove", "display", "none", context);
  for (const std::string& selector : preparation.Click) {
    if (interrupted()) return;
    Click(browser, selector);
  }
  if (preparation.ReducedMotion) FinishMotion(browser);
}

std::optional<TDocumentBox> ElementBox(TWebKitBrowser& browser, const TPagePreparation& preparation,
                                       int pageWidth, int pageHeight) {
  if (preparation.Selector.empty()) return std::nullopt;
  const std::string& selector = preparation.Selector;
  TDocumentBox box;
  try {
    // The answer holds left, top, right and bottom in CSS pixels, read by At(0) to At(3).
    TJsValue value(browser.CallAsync(
        kPrepareElementBox, "finding " + Quoted(selector), std::chrono::milliseconds(0), false,
        Arguments({{"selector", g_variant_new_string(selector.c_str())}})));
    if (value.Null())
      throw EPreparationFailed("--selector " + Quoted(selector) +
                               ": nothing on the page matches it");
    // Whole pixels of the capture that hold the whole box.
    const int k = browser.PixelsPerCssPixel();
    const int padding = preparation.Padding * k;
    box = {static_cast<int>(std::floor(value.At(0) * k)) - padding,
           static_cast<int>(std::floor(value.At(1) * k)) - padding,
           static_cast<int>(std::ceil(value.At(2) * k)) + padding,
           static_cast<int>(std::ceil(value.At(3) * k)) + padding};
  } catch (const EBrowserError& e) {
    throw EPreparationFailed("--selector " + Quoted(selector) + " failed: " + Reason(e));
  }
  // Clamped to the page; an element wholly outside it, say with a right of -5, leaves Left 0 >=
  // Right and is refused below.
  box.Left = std::max(box.Left, 0);
  box.Top = std::max(box.Top, 0);
  box.Right = std::min(box.Right, pageWidth);
  box.Bottom = std::min(box.Bottom, pageHeight);
  if (box.Left >= box.Right || box.Top >= box.Bottom)
    throw EPreparationFailed("--selector " + Quoted(selector) +
                             ": the element has no size within the page");
  return box;
}
