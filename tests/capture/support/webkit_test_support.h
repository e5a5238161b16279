#pragma once

// Shared by the tests that drive the real engine: a window holding the browser, loading
// fixture pages, and a small local web server. Header only, because the other programs of
// this folder are built without the toolkit.

#include <arpa/inet.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>
#include <gtkmm/window.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/webkit/accessibility.h"
#include "capture/webkit/webkit_browser.h"
#include "common/main_loop.h"
#include "common/temp_folder.h"

namespace vistrel_test {

inline void InitToolkit() {
  static const bool done = [] {
    UseAccessibilityWhereThere();  // as the window does
    gtk_init();
    Gtk::init_gtkmm_internals();
    return true;
  }();
  (void)done;
}

// The colour the coordinate page gives the pixel at (x, y), as blue, green, red.
inline TPaletteEntry CoordColor(int x, int y) {
  return TPaletteEntry{static_cast<uint8_t>(x & 255), static_cast<uint8_t>(y & 255),
                       static_cast<uint8_t>(((x >> 8) & 15) << 4 | ((y >> 8) & 15))};
}

inline std::string FixtureUrl(const std::string& page) {
  return std::string("file://") + VISTREL_FIXTURES + "/pages/" + page;
}

struct TToolkit {
  TToolkit() { InitToolkit(); }
};

// The browser in a window of its own whose web view is `width` x `height` pixels.
struct TBrowserWindowFixture : TToolkit {
  TBrowserWindowFixture(int width, int height) {
    window = std::make_unique<Gtk::Window>();
    window->set_default_size(width, height);
    window->set_child(browser.Widget());
    window->present();
    std::vector<std::string>* log = &events;
    browser.OnDownloadBegin = [log](IWebBrowser2*) { log->push_back("begin"); };
    browser.OnDownloadComplete = [log](IWebBrowser2*) { log->push_back("complete"); };
    browser.OnDocumentComplete = [this](IWebBrowser2*, const TDomPtr& frame,
                                        const std::string& url) {
      events.push_back("document " + url);
      completedUrl = url;
      completedFrame = frame;
      ++documents;
    };
  }
  ~TBrowserWindowFixture() {
    window->unset_child();
    window->destroy();
  }

  // Navigates and waits for the document-complete event; false when it does not come.
  bool Load(const std::string& url, int timeoutMs = 30000) {
    const int before = documents;
    browser.Navigate(url);
    return PumpUntil([&] { return documents > before; }, timeoutMs);
  }

  TWebKitBrowser browser;
  std::unique_ptr<Gtk::Window> window;
  std::vector<std::string> events;
  std::string completedUrl;
  TDomPtr completedFrame;
  int documents = 0;
};

// A web server on 127.0.0.1 for one kind of answer: it sends `head` (status line, headers
// and the start of the body) to every client and then, unless `finish` is set, holds the
// connection open without ever ending the body, like a page that never finishes loading.
class TLocalServer {
 public:
  TLocalServer(std::string head, bool finish) : head_(std::move(head)), finish_(finish) { Start(); }
  // A server of several answers, whole ones: each path ("/page", without the query) gets its
  // own; any other path is not found.
  explicit TLocalServer(std::map<std::string, std::string> answers)
      : finish_(true), answers_(std::move(answers)) {
    Start();
  }
  // A server whose answer is made from the request (its whole text, headers included).
  explicit TLocalServer(std::function<std::string(const std::string& request)> answer)
      : finish_(true), answerFor_(std::move(answer)) {
    Start();
  }
  ~TLocalServer() {
    stopping_ = true;
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    if (thread_.joinable()) thread_.join();
    DropClients();
  }
  int Port() const { return port_; }
  // How many requests have come in so far.
  int Accepted() const { return accepted_; }
  // Closes the connections held open, ending the answers the clients still wait for.
  void DropClients() {
    std::lock_guard<std::mutex> lock(clientsMutex_);
    for (int client : clients_) close(client);
    clients_.clear();
  }
  std::string Url(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  // A port on this machine where nothing listens, for addresses that cannot load.
  static int ClosedPort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    close(s);
    return ntohs(address.sin_port);
  }

 private:
  void Start() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    int yes = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 8) != 0)
      return;
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }

  // The answer to a request of the server of several answers.
  std::string AnswerTo(const std::string& request) const {
    const size_t start = request.find(' ') + 1;
    const size_t end = request.find_first_of(" ?", start);
    const auto found = answers_.find(request.substr(start, end - start));
    if (found != answers_.end()) return found->second;
    return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  }

  void Serve() {
    while (!stopping_) {
      const int client = accept(listener_, nullptr, nullptr);
      if (client < 0) break;
      char request[4096];
      const ssize_t got = recv(client, request, sizeof request, 0);
      const std::string text(request, got > 0 ? static_cast<size_t>(got) : 0);
      const std::string answer = answerFor_         ? answerFor_(text)
                                 : answers_.empty() ? head_
                                                    : AnswerTo(text);
      if (!answer.empty()) (void)send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
      if (finish_) {
        close(client);
      } else {
        std::lock_guard<std::mutex> lock(clientsMutex_);
        clients_.push_back(client);
      }
      ++accepted_;
    }
  }

  std::string head_;
  bool finish_;
  std::map<std::string, std::string> answers_;
  std::function<std::string(const std::string&)> answerFor_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex clientsMutex_;
  std::vector<int> clients_;
  std::atomic<int> accepted_{0};
};

// A web server on 127.0.0.1 that holds every request unanswered until Release(): a page
// script asking it synchronously stays stuck, and the page answers nothing else, for exactly
// as long as the test wants. Requests() tells that the page has got that far.
class THoldingServer {
 public:
  THoldingServer() : server_("", false) {}
  ~THoldingServer() { Release(); }

  // A script that blocks the page until the server lets it go.
  std::string BlockingScript() const {
    return "try { const r = new XMLHttpRequest(); r.open('GET', '" + server_.Url("/hold") +
           "', false); r.send(); } catch (e) {}";
  }
  int Requests() const { return server_.Accepted(); }
  // Ends every held request, and so frees the pages waiting for them.
  void Release() { server_.DropClients(); }

 private:
  TLocalServer server_;
};

// Follows the downloads a view's session starts, after the host has answered them: how many
// started, were given a place to write to, were cancelled, ended. A download the host lets go
// on is written into a folder of the watch's own, never into the user's download folder.
class TDownloadWatch {
 public:
  explicit TDownloadWatch(WebKitWebView* view)
      : session_(WEBKIT_NETWORK_SESSION(g_object_ref(webkit_web_view_get_network_session(view)))),
        folder_(MakeTempFolder("vistrel-downloads-")) {
    handler_ = g_signal_connect(session_, "download-started", G_CALLBACK(OnStarted), this);
  }
  ~TDownloadWatch() {
    g_signal_handler_disconnect(session_, handler_);
    for (WebKitDownload* download : downloads_) {
      g_signal_handlers_disconnect_by_data(download, this);
      g_object_unref(download);
    }
    g_object_unref(session_);
    std::error_code ec;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
  }
  TDownloadWatch(const TDownloadWatch&) = delete;
  TDownloadWatch& operator=(const TDownloadWatch&) = delete;

  int Started() const { return static_cast<int>(downloads_.size()); }
  int GivenAPlace() const { return placed_; }
  int Cancelled() const { return cancelled_; }
  int Ended() const { return ended_; }
  // What was written into the watch's folder.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, ec))
      names.push_back(entry.path().filename().string());
    return names;
  }

 private:
  static void OnStarted(WebKitNetworkSession*, WebKitDownload* download, gpointer data) {
    auto* self = static_cast<TDownloadWatch*>(data);
    self->downloads_.push_back(WEBKIT_DOWNLOAD(g_object_ref(download)));
    g_signal_connect(download, "decide-destination", G_CALLBACK(OnDecideDestination), self);
    g_signal_connect(download, "failed", G_CALLBACK(OnFailed), self);
    g_signal_connect(download, "finished", G_CALLBACK(OnFinished), self);
  }
  static gboolean OnDecideDestination(WebKitDownload* download, gchar* name, gpointer data) {
    auto* self = static_cast<TDownloadWatch*>(data);
    ++self->placed_;
    const std::string file = self->folder_ + "/" + (name && *name ? name : "download");
    webkit_download_set_destination(download, file.c_str());
    return TRUE;
  }
  static void OnFailed(WebKitDownload*, GError* error, gpointer data) {
    if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER))
      ++static_cast<TDownloadWatch*>(data)->cancelled_;
  }
  static void OnFinished(WebKitDownload*, gpointer data) {
    ++static_cast<TDownloadWatch*>(data)->ended_;
  }

  WebKitNetworkSession* session_;
  std::string folder_;
  gulong handler_ = 0;
  std::vector<WebKitDownload*> downloads_;
  int placed_ = 0, cancelled_ = 0, ended_ = 0;
};

}  // namespace vistrel_test
