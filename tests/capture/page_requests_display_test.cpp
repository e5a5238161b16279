// Pages that ask for a person (an alert, a print, a password, a permission, a certificate
// nobody vouches for) through the real engine: the host answers on its own and says so,
// nothing waits for an answer, and the page can be captured at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "capture/uhtmlrender.h"
#include "common/temp_folder.h"
#include "common/x_pointer.h"
#include "support/webkit_test_support.h"

using namespace vistrel_test;

namespace {

constexpr int kViewWidth = 400;
constexpr int kViewHeight = 300;

struct TNoticeFixture : TBrowserWindowFixture {
  TNoticeFixture() : TBrowserWindowFixture(kViewWidth, kViewHeight) {
    browser.OnNotice = [this](IWebBrowser2*, const std::string& text) { notices.push_back(text); };
  }
  // Waits for the page's title to become `title` and for a notice; false when either does
  // not come.
  bool AnsweredWith(const std::string& title) {
    return PumpUntil([&] { return !notices.empty() && browser.LocationName() == title; });
  }
  std::vector<std::string> notices;
};

bool StartsWith(const std::string& text, const std::string& start) {
  return text.rfind(start, 0) == 0;
}

TEST(PageRequests, ScriptDialogsPrintsAndPermissionsAreAnsweredByTheHostAndLogged) {
  struct TCase {
    const char* kind;
    const char* answer;  // what the page got, as it shows it in its title
    const char* notice;  // how the log line starts
  };
  const TCase cases[] = {
      {"alert", "after the alert", "Dismissed an alert: Saved."},
      {"confirm", "cancelled", "Answered cancel to a question: Delete everything?"},
      {"prompt", "prompt gave null", "Answered cancel to a request for text: Your name?"},
      {"print", "after printing", "Refused a print request of file://"},
      {"geolocation", "location refused", "Denied file://"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.kind);
    TNoticeFixture f;
    ASSERT_TRUE(f.Load(FixtureUrl(std::string("asks.html?") + c.kind)));
    ASSERT_TRUE(f.AnsweredWith(c.answer)) << f.browser.LocationName();
    ASSERT_EQ(f.notices.size(), 1u);
    EXPECT_TRUE(StartsWith(f.notices[0], c.notice)) << f.notices[0];
    // Nothing is left waiting in the page: it is captured whole.
    auto image = RenderWholePage(f.browser, PageCaptureSize(f.browser));
    ASSERT_EQ(image->Height(), 1500);
    EXPECT_EQ(image->PixelColor(5, 1400), (TPaletteEntry{30, 140, 60}));
  }
}

// A page that asks to stay when it is left (only after a person has used it: a click made by
// the X server here) would stop the browser, and a batch with it, at a question nobody
// answers. The host leaves it and says so, and the next page loads.
TEST(PageRequests, APageThatAsksToStayIsLeftAndTheNextPageLoads) {
  TNoticeFixture f;
  ASSERT_TRUE(f.Load(FixtureUrl("stay.html")));
  TXTest x;
  ASSERT_TRUE(x.Load()) << "no XTest library";
  GtkWidget* window = GTK_WIDGET(f.window->gobj());
  ASSERT_TRUE(x.Place(window, 820, 620)) << "the window did not move (the X11 backend is needed)";
  double vx = 0, vy = 0;
  ASSERT_TRUE(f.browser.Widget().translate_coordinates(*f.window, kViewWidth / 2.0,
                                                       kViewHeight / 2.0, vx, vy));
  double nx = 0, ny = 0;
  f.window->get_surface_transform(nx, ny);
  x.Click(820 + static_cast<int>(nx + vx), 620 + static_cast<int>(ny + vy));
  ASSERT_TRUE(PumpUntil([&] { return f.browser.LocationName() == "clicked"; }, 5000))
      << "the click did not reach the page";

  ASSERT_TRUE(f.Load(FixtureUrl("asks.html"), 20000)) << "the page was not left";
  ASSERT_EQ(f.notices.size(), 1u);
  EXPECT_EQ(f.notices[0], "Left a page that asked to stay: Unsaved changes");
  EXPECT_NE(f.browser.LocationURL().find("asks.html"), std::string::npos);
}

TEST(PageRequests, ARequestForAPasswordIsCancelledAndThePageShowsWhatTheServerSentInstead) {
  TNoticeFixture f;
  const std::string page =
      "<!DOCTYPE html><html><head><title>Locked</title></head>"
      "<body style=\"margin:0;height:900px;background:rgb(200,10,10)\"></body></html>";
  TLocalServer server(
      "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"Members\"\r\n"
      "Content-Type: text/html\r\nContent-Length: " +
          std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page,
      true);
  ASSERT_GT(server.Port(), 0);
  ASSERT_TRUE(f.Load(server.Url()));
  ASSERT_TRUE(f.AnsweredWith("Locked")) << f.browser.LocationName();
  ASSERT_EQ(f.notices.size(), 1u);
  EXPECT_EQ(f.notices[0],
            "Cancelled a request for a user name and password of 127.0.0.1 (Members)");
  auto image = RenderWholePage(f.browser, PageCaptureSize(f.browser));
  ASSERT_EQ(image->Height(), 900);
  EXPECT_EQ(image->PixelColor(5, 850), (TPaletteEntry{200, 10, 10}));
}

std::string Whole(const std::string& head, const std::string& body) {
  return "HTTP/1.1 200 OK\r\n" + head + "Content-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// A page, red all over, titled `title`, with `inside` at its end.
std::string RedPage(const std::string& title, const std::string& inside) {
  return Whole("Content-Type: text/html\r\n",
               "<!DOCTYPE html><html><head><title>" + title +
                   "</title></head><body style=\"margin:0;background:rgb(200,10,10)\">"
                   "<div style=\"height:900px\"></div>" +
                   inside + "</body></html>");
}

// A script that makes a link asking for its target to be saved, and clicks it.
std::string ClickDownloadLink(const std::string& href) {
  return "<script>const a = document.createElement('a'); a.download = 'dropped.txt'; "
         "a.href = '" +
         href + "'; document.body.appendChild(a); a.click();</script>";
}

// Pages that start downloads as they load: a frame the server answers with a file to save,
// and links asking for their target to be saved, clicked by the page's script. The engine
// would write each into the user's download folder; the host refuses each before a place to
// write it is chosen, says so, and the page goes on to be captured.
TEST(PageRequests, DownloadsAreRefusedBeforeAnythingIsWrittenAndLogged) {
  TLocalServer server({
      {"/frame", RedPage("Dropper", "<iframe src=\"/file\"></iframe>")},
      {"/data-link", RedPage("Dropper", ClickDownloadLink("data:text/plain,x"))},
      {"/served-link", RedPage("Dropper", ClickDownloadLink("/text"))},
      {"/file", Whole("Content-Type: text/plain\r\n"
                      "Content-Disposition: attachment; filename=\".dropped.txt\"\r\n",
                      "dropped by the server\n")},
      {"/text", Whole("Content-Type: text/plain\r\n", "plain text\n")},
  });
  ASSERT_GT(server.Port(), 0);
  struct TCase {
    std::string page, download;
    int started;  // downloads begun: a link asks for one before the server has answered
  } cases[] = {
      {"/frame", server.Url("/file"), 0},
      {"/data-link", "data:text/plain,x", 1},
      {"/served-link", server.Url("/text"), 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.page);
    TNoticeFixture f;
    TDownloadWatch watch(f.browser.View());
    ASSERT_TRUE(f.Load(server.Url(c.page)));
    // The host has had its say, and whatever the page began has ended.
    PumpUntil([&] { return !f.notices.empty() && watch.Ended() == watch.Started(); }, 10000);
    EXPECT_EQ(f.notices, std::vector<std::string>{"Refused a download of " + c.download});
    EXPECT_EQ(watch.Started(), c.started);
    EXPECT_EQ(watch.Cancelled(), c.started);
    EXPECT_EQ(watch.GivenAPlace(), 0);
    EXPECT_TRUE(watch.Files().empty());
    EXPECT_EQ(f.browser.LocationName(), "Dropper");
    auto image = RenderWholePage(f.browser, PageCaptureSize(f.browser));
    ASSERT_GE(image->Height(), 900);
    EXPECT_EQ(image->PixelColor(5, 850), (TPaletteEntry{200, 10, 10}));
  }
}

// A page that opens a window gets none, and the page stays where it was.
TEST(PageRequests, NewWindowsAreRefusedAndLogged) {
  TLocalServer server({{"/", RedPage("Opener", "")}, {"/other", RedPage("Other", "")}});
  ASSERT_GT(server.Port(), 0);
  TNoticeFixture f;
  ASSERT_TRUE(f.Load(server.Url("/")));
  GList* before = gtk_window_list_toplevels();
  const guint windows = g_list_length(before);
  g_list_free(before);
  f.browser.EvaluateDetached("window.open('/other');");
  ASSERT_TRUE(f.AnsweredWith("Opener"));
  ASSERT_EQ(f.notices.size(), 1u);
  EXPECT_EQ(f.notices[0], "Refused to open a new window for " + server.Url("/other"));
  Pump(200);
  GList* after = gtk_window_list_toplevels();
  EXPECT_EQ(g_list_length(after), windows);
  g_list_free(after);
  EXPECT_EQ(f.browser.LocationURL(), server.Url("/"));
}

// An https server on the loopback interface with a certificate made for the test, which the
// engine has no reason to trust.
class TUntrustedServer {
 public:
  TUntrustedServer() {
    dir_ = vistrel_test::MakeTempFolder("vistrel-tls-");
    if (dir_.empty()) return;
    const std::string key = dir_ + "/key.pem", cert = dir_ + "/cert.pem";
    const char* make[] = {"openssl", "req",       "-x509", "-newkey",    "rsa:2048",
                          "-nodes",  "-days",     "2",     "-subj",      "/CN=127.0.0.1",
                          "-keyout", key.c_str(), "-out",  cert.c_str(), nullptr};
    gint status = -1;
    if (!g_spawn_sync(nullptr, const_cast<gchar**>(make), nullptr,
                      GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                  G_SPAWN_STDERR_TO_DEV_NULL),
                      nullptr, nullptr, nullptr, nullptr, &status, nullptr) ||
        status != 0)
      return;
    const std::string serve =
        "import http.server, ssl, sys\n"
        "s = http.server.HTTPServer(('127.0.0.1', 0), http.server.SimpleHTTPRequestHandler)\n"
        "c = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
        "c.load_cert_chain(sys.argv[1], sys.argv[2])\n"
        "s.socket = c.wrap_socket(s.socket, server_side=True)\n"
        "print(s.server_address[1], flush=True)\n"
        "s.serve_forever()\n";
    const char* run[] = {"python3", "-c", serve.c_str(), cert.c_str(), key.c_str(), nullptr};
    gint out = -1;
    if (!g_spawn_async_with_pipes(dir_.c_str(), const_cast<gchar**>(run), nullptr,
                                  GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                              G_SPAWN_STDERR_TO_DEV_NULL),
                                  nullptr, nullptr, &pid_, nullptr, &out, nullptr, nullptr))
      return;
    started_ = true;
    if (FILE* port = fdopen(out, "r")) {
      if (std::fscanf(port, "%d", &port_) != 1) port_ = 0;
      std::fclose(port);
    }
  }
  ~TUntrustedServer() {
    if (started_) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      g_spawn_close_pid(pid_);
    }
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  int Port() const { return port_; }

 private:
  std::string dir_;
  GPid pid_ = 0;
  bool started_ = false;
  int port_ = 0;
};

TEST(PageRequests, ACertificateNobodyVouchesForIsRefusedLoggedAndExplainedInThePage) {
  TNoticeFixture f;
  TUntrustedServer server;
  ASSERT_GT(server.Port(), 0);
  const std::string url = "https://127.0.0.1:" + std::to_string(server.Port()) + "/";
  ASSERT_TRUE(f.Load(url));
  ASSERT_TRUE(f.AnsweredWith("Cannot open the page"));
  ASSERT_EQ(f.notices.size(), 1u);
  EXPECT_EQ(f.notices[0], "Refused " + url + ": its certificate is not valid for it");
  EXPECT_EQ(f.completedUrl, url);
}

}  // namespace
