// vistrel-grab end to end: the program run as a user runs it, on local pages (file addresses
// and a local server), its outputs read back by independent decoders.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "capture/support/webkit_test_support.h"
#include "grab/support/grab_folder.h"
#include "grab/support/grab_program.h"

extern char** environ;

namespace fs = std::filesystem;
using vistrel_test::RunTool;
using vistrel_test::TLocalServer;

namespace {

using TTempFolder = vistrel_test::TGrabFolder;

struct TRun {
  int status = -1;
  std::string errors;  // standard error
};

// Starts vistrel-grab with `args`, its standard error into `errorsFd`; `unset` names
// environment variables to leave out, `extra` adds NAME=VALUE entries in place of any of that
// name. Answers the process, or -1.
pid_t SpawnGrab(const std::vector<std::string>& args, const std::vector<std::string>& unset,
                const std::vector<std::string>& extra, int errorsFd, bool ownGroup = false,
                const std::string& program = VISTREL_GRAB_BINARY) {
  std::vector<std::string> argStorage{program};
  argStorage.insert(argStorage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argStorage) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> leftOut = unset;
  for (const auto& entry : extra) leftOut.push_back(entry.substr(0, entry.find('=')));
  std::vector<std::string> envStorage;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    bool keep = true;
    for (const auto& name : leftOut)
      if (entry.rfind(name + "=", 0) == 0) keep = false;
    if (keep) envStorage.push_back(entry);
  }
  envStorage.insert(envStorage.end(), extra.begin(), extra.end());
  std::vector<char*> envp;
  for (auto& e : envStorage) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, errorsFd, STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // A group of its own, as a shell gives a command it starts: a terminal's Ctrl-C and a
  // `timeout` reach every process of the group.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (ownGroup) {
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  }
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Runs vistrel-grab to its end; see SpawnGrab.
TRun Grab(const TTempFolder& folder, const std::vector<std::string>& args,
          const std::vector<std::string>& unset = {}, const std::vector<std::string>& extra = {},
          const std::string& program = VISTREL_GRAB_BINARY) {
  // Standard error goes to a file outside the folder under test.
  char errorsName[] = "/tmp/vistrel-grab-stderr-XXXXXX";
  const int errorsFd = mkstemp(errorsName);
  // The engine's processes outlive the program by a moment, and what they write then belongs
  // to the run as well: they are adopted here when the program ends, and the run is over when
  // they have ended too.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  TRun run;
  const pid_t pid = SpawnGrab(args, unset, extra, errorsFd, false, program);
  if (pid > 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (pid_t left; (left = waitpid(-1, nullptr, WNOHANG)) >= 0;)
      if (left == 0) {
        if (std::chrono::steady_clock::now() > bound) break;
        usleep(10000);
      }
  }
  close(errorsFd);
  std::ifstream in(errorsName, std::ios::binary);
  run.errors.assign(std::istreambuf_iterator<char>(in), {});
  unlink(errorsName);
  (void)folder;
  return run;
}

// A decoded P6 image.
struct TPnm {
  int width = 0, height = 0;
  std::string pixels;
  // Red, green, blue of (x, y) as one number.
  int At(int x, int y) const {
    const size_t i = (static_cast<size_t>(y) * width + x) * 3;
    return static_cast<unsigned char>(pixels[i]) << 16 |
           static_cast<unsigned char>(pixels[i + 1]) << 8 |
           static_cast<unsigned char>(pixels[i + 2]);
  }
};

TPnm Decode(const std::string& command) {
  const std::string out = RunTool(command);
  TPnm pnm;
  std::istringstream in(out);
  std::string magic;
  int maxValue = 0;
  in >> magic >> pnm.width >> pnm.height >> maxValue;
  if (magic != "P6" || maxValue != 255) return {};
  in.get();
  pnm.pixels = out.substr(static_cast<size_t>(in.tellg()));
  if (pnm.pixels.size() < static_cast<size_t>(pnm.width) * pnm.height * 3) return {};
  return pnm;
}

// The coordinate page's colour at (x, y), as red << 16 | green << 8 | blue.
int Coord(int x, int y) {
  return (x & 255) << 16 | (y & 255) << 8 | (((x >> 8) & 15) << 4 | ((y >> 8) & 15));
}

std::string CoordsPage(int w, int h) {
  return std::string("file://") + VISTREL_FIXTURES + "/pages/coords.html?w=" + std::to_string(w) +
         "&h=" + std::to_string(h);
}

// Near: lossy formats and the PDF renderer may move a channel by a few steps.
bool Near(int a, int b, int tolerance) {
  for (int shift : {0, 8, 16})
    if (std::abs(((a >> shift) & 255) - ((b >> shift) & 255)) > tolerance) return false;
  return true;
}

const std::string kPage =
    "<!DOCTYPE html><html><head><title>Served page</title></head><body style=\"margin:0\">"
    "<div style=\"height:2500px;background:rgb(0,128,255)\"></div></body></html>";

std::string Answer(const std::string& status, const std::string& body,
                   const std::string& type = "text/html") {
  return "HTTP/1.1 " + status + "\r\nContent-Type: " + type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
         body;
}

}  // namespace

// One page to each format: the file is there under its name, the decoder reads the whole
// page, and pixels sit where the page put them.
TEST(GrabProgram, OnePageToEachFormat) {
  TTempFolder folder;
  struct TCase {
    std::string ext, decoder;
    int tolerance;
  } cases[] = {{"png", "pngtopnm", 0},
               {"bmp", "bmptopnm", 0},
               {"jpg", "djpeg -pnm", 24},
               {"gif", "giftopnm", 40},
               {"pdf", "pdftoppm -r 72", 24}};
  for (const auto& c : cases) {
    const std::string out = folder / ("page." + c.ext);
    const TRun run = Grab(folder, {"-o", out, "--quality", "95", CoordsPage(1280, 2600)});
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_TRUE(std::regex_search(run.errors, std::regex("saved (page 1 of )?" + out)))
        << run.errors;
    // Only the program's own lines, also on a display without a desktop session.
    EXPECT_EQ(run.errors.find("WARNING"), std::string::npos) << run.errors;
    const TPnm image = Decode(c.decoder + " '" + out + "'");
    ASSERT_EQ(image.width, 1280) << c.ext;
    ASSERT_EQ(image.height, 2600) << c.ext;
    for (auto [x, y] : {std::pair{5, 5}, {700, 1300}, {1270, 2590}})
      EXPECT_TRUE(Near(image.At(x, y), Coord(x, y), c.tolerance))
          << c.ext << " at " << x << "," << y << ": " << std::hex << image.At(x, y);
  }
  EXPECT_EQ(folder.Entries(),
            (std::vector<std::string>{"page.bmp", "page.gif", "page.jpg", "page.pdf", "page.png"}));
}

// A page from a server, into a folder: named automatically from its title, PNG by default.
// The run keeps what the engine saw (cache, cookies, site data) to itself: nothing of it is
// left in the user's folders.
TEST(GrabProgram, ServedPageIntoAFolderByTitle) {
  TTempFolder folder, home;
  TLocalServer server(Answer("200 OK", kPage), true);
  const TRun run =
      Grab(folder, {"-o", folder.Path(), server.Url("/page.html"), server.Url("/again")}, {},
           {"XDG_CACHE_HOME=" + home / "cache", "XDG_DATA_HOME=" + home / "data",
            "XDG_CONFIG_HOME=" + home / "config"});
  ASSERT_EQ(run.status, 0) << run.errors;
  for (const char* kept : {"cache", "data", "config"}) {
    std::error_code ec;
    EXPECT_FALSE(fs::exists(fs::path(home / kept) / "webkitgtk", ec)) << kept;
    EXPECT_FALSE(fs::exists(fs::path(home / kept) / "vistrel-grab", ec)) << kept;
  }
  const std::vector<std::string> names = folder.Entries();
  ASSERT_EQ(names.size(), 2u);
  const std::regex name(R"(VST_\d\d-\d\d-\d\d_\d\d-\d\d-\d\d_Served page(_2)?\.png)");
  for (const std::string& n : names) {
    EXPECT_TRUE(std::regex_match(n, name)) << n;
    const TPnm image = Decode("pngtopnm '" + (folder / n) + "'");
    ASSERT_EQ(image.height, 2500) << n;
    EXPECT_EQ(image.At(640, 2400), 0x0080FF);
  }
}

// Several pages into one PDF, one page each, of the capture's size or the paper's.
TEST(GrabProgram, ListIntoOnePdf) {
  TTempFolder folder;
  TLocalServer server(Answer("200 OK", kPage), true);
  {
    std::ofstream list(folder / "list.txt");
    list << CoordsPage(1280, 1500) << "\n"
         << server.Url("/") << "\n"
         << CoordsPage(1280, 1400) << "\n";
  }
  const std::string pdf = folder / "all.pdf";
  TRun run = Grab(folder, {"--list", folder / "list.txt", "-o", pdf});
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(RunTool("qpdf --check '" + pdf + "' >/dev/null && echo ok"), "ok\n");
  std::string info = RunTool("pdfinfo -f 1 -l 3 '" + pdf + "'");
  EXPECT_TRUE(std::regex_search(info, std::regex("Pages: +3\n"))) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex("Page +1 size: +1280 x 1500 pts"))) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex("Page +2 size: +1280 x 2500 pts"))) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex("Page +3 size: +1280 x 1400 pts"))) << info;

  run = Grab(folder, {"--list", folder / "list.txt", "-o", pdf, "--paper", "A4", "--quiet"});
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.errors.find("saved"), std::string::npos) << run.errors;
  info = RunTool("pdfinfo -f 1 -l 3 '" + pdf + "'");
  EXPECT_TRUE(std::regex_search(info, std::regex("Page +3 size: +595 x 842 pts"))) << info;
  EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"all.pdf", "list.txt"}));
}

// A run into one PDF in which no page could be captured writes nothing: whatever the name held
// stays, and the run says so. One that captured a page replaces a link at the name with the
// document, never writing through it.
TEST(GrabProgram, APdfOfNoPageIsNotWrittenAndALinkIsNeverFollowed) {
  TTempFolder folder;
  const std::string missing = std::string(VISTREL_FIXTURES) + "/pages/missing.html";
  const std::string pdf = folder / "all.pdf", pointed = folder / "pointed.txt";
  { std::ofstream(pdf) << "an earlier document"; }
  { std::ofstream(pointed) << "not yours"; }
  TRun run = Grab(folder, {"-o", pdf, missing});
  EXPECT_EQ(run.status, 1) << run.errors;
  EXPECT_NE(run.errors.find("no page could be captured, so " + pdf + " was not written"),
            std::string::npos)
      << run.errors;
  std::ifstream earlier(pdf);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(earlier), {}), "an earlier document");

  fs::remove(pdf);
  fs::create_symlink(pointed, pdf);
  run = Grab(folder, {"-o", pdf, missing, CoordsPage(300, 200)});
  EXPECT_EQ(run.status, 1) << run.errors;
  EXPECT_FALSE(fs::is_symlink(pdf));
  EXPECT_TRUE(std::regex_search(RunTool("pdfinfo '" + pdf + "'"), std::regex("Pages: +1\n")));
  std::ifstream kept(pointed);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "not yours");
  EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"all.pdf", "pointed.txt"}));
}

// A missing file, a server's 404, a server that never answers and one that never finishes:
// each reported with its reason, the others saved, status 1.
TEST(GrabProgram, FailingPagesAreReportedAndTheOthersSaved) {
  TTempFolder folder;
  TLocalServer notFound(Answer("404 Not Found", "<html><body>gone</body></html>"), true);
  TLocalServer silent("", false);
  // Enough of a page for the engine to show it, then nothing more, ever.
  TLocalServer endless(
      "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<html><body style=\""
      "margin:0\"><div style=\"height:1800px;background:rgb(255,0,0)\"></div>" +
          std::string(2048, ' '),
      false);
  const std::string missing = std::string(VISTREL_FIXTURES) + "/pages/missing.html";
  {
    std::ofstream list(folder / "list.txt");
    list << CoordsPage(1280, 1200) << "\n"
         << missing << "\n"
         << notFound.Url("/gone") << "\n"
         << silent.Url("/") << "\n"
         << endless.Url("/") << "\n"
         << CoordsPage(1280, 1100) << "\n";
  }
  const std::string pdf = folder / "some.pdf";
  const TRun run = Grab(folder, {"--list", folder / "list.txt", "-o", pdf, "--timeout", "3"});
  EXPECT_EQ(run.status, 1) << run.errors;
  EXPECT_NE(run.errors.find("FAILED " + missing + ": cannot load the page"), std::string::npos)
      << run.errors;
  EXPECT_NE(run.errors.find("FAILED " + notFound.Url("/gone") +
                            ": the server answered with HTTP status 404"),
            std::string::npos)
      << run.errors;
  EXPECT_NE(run.errors.find("FAILED " + silent.Url("/") + ": no page arrived within 3 seconds"),
            std::string::npos)
      << run.errors;
  EXPECT_NE(run.errors.find("still loading after 3 seconds; captured what had arrived"),
            std::string::npos)
      << run.errors;
  EXPECT_NE(run.errors.find("3 of 6 pages saved, 3 failed"), std::string::npos) << run.errors;
  std::string info = RunTool("pdfinfo -f 1 -l 3 '" + pdf + "'");
  EXPECT_TRUE(std::regex_search(info, std::regex("Pages: +3\n"))) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex("Page +2 size: +1280 x 1800 pts"))) << info;
  EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"list.txt", "some.pdf"}));
}

// The selection crops every capture to the rectangle asked for, pixel for pixel.
TEST(GrabProgram, SelectionCropsTheCapture) {
  TTempFolder folder;
  const std::string out = folder / "part.png";
  const TRun run =
      Grab(folder, {"-o", out, "--select", "100,2200,300,2250", CoordsPage(1280, 2600)});
  ASSERT_EQ(run.status, 0) << run.errors;
  const TPnm image = Decode("pngtopnm '" + out + "'");
  ASSERT_EQ(image.width, 200);
  ASSERT_EQ(image.height, 50);
  EXPECT_EQ(image.At(0, 0), Coord(100, 2200));
  EXPECT_EQ(image.At(199, 49), Coord(299, 2249));

  // A selection beside the page saves nothing, and says why.
  const TRun beside = Grab(
      folder, {"-o", folder / "none.png", "--select", "0,5000,10,5010", CoordsPage(1280, 2600)});
  EXPECT_EQ(beside.status, 1);
  EXPECT_NE(beside.errors.find("the selection lies outside the page, which is 1280 x 2600 pixels"),
            std::string::npos)
      << beside.errors;
  EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"part.png"}));
}

// Longer than JPEG can hold: told before the capture, with the size and the limit; no file.
TEST(GrabProgram, PageTallerThanTheJpegLimit) {
  TTempFolder folder;
  {
    std::ofstream page(folder / "tall.html");
    page << "<!DOCTYPE html><html><body style=\"margin:0\"><div style=\"height:70000px;"
            "background:linear-gradient(#f00,#00f)\"></div></body></html>";
  }
  const TRun run = Grab(folder, {"-o", folder / "tall.jpg", folder / "tall.html"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.errors.find("The capture is 1280 x 70000 pixels, taller than a JPEG file can hold "
                            "(at most 65,500 rows); save it as PNG or PDF instead."),
            std::string::npos)
      << run.errors;
  EXPECT_EQ(run.errors.find("capturing"), std::string::npos) << run.errors;
  EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"tall.html"}));
}

// No display in the environment: the program brings its own and leaves nothing behind (its
// key file lives in the temporary folder, pointed here).
TEST(GrabProgram, RunsWithoutADisplay) {
  TTempFolder folder;
  fs::create_directory(folder / "tmp");
  const std::string out = folder / "headless.png";
  const TRun run = Grab(folder, {"-o", out, CoordsPage(1280, 1200)},
                        {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "GDK_BACKEND"},
                        {"TMPDIR=" + (folder / "tmp")});
  ASSERT_EQ(run.status, 0) << run.errors;
  const TPnm image = Decode("pngtopnm '" + out + "'");
  ASSERT_EQ(image.height, 1200);
  EXPECT_EQ(image.At(1000, 1100), Coord(1000, 1100));
  EXPECT_TRUE(fs::is_empty(folder / "tmp"));
}

// A run killed outright cannot take away its folder in the temp folder (the display's key,
// the engine's runtime files); the next run does, and leaves alone what is not a folder of an
// ended run.
TEST(GrabProgram, TheNextRunRemovesAKilledRunsFolder) {
  TTempFolder folder;
  const fs::path tmp = folder / "tmp";
  fs::create_directory(tmp);
  const std::string living = "vistrel-grab-" + std::to_string(getpid()) + "-abcdef";
  for (const std::string& kept : {living, std::string("vistrel-grab-notes")})
    fs::create_directory(tmp / kept);
  TLocalServer server("", false);  // a page that never comes
  char errorsName[] = "/tmp/vistrel-grab-stderr-XXXXXX";
  const int errorsFd = mkstemp(errorsName);
  const pid_t pid = SpawnGrab({"-o", folder / "never.png", server.Url()},
                              {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "GDK_BACKEND"},
                              {"TMPDIR=" + tmp.string()}, errorsFd);
  ASSERT_GT(pid, 0);
  // Once the page is asked for, the display is up and the folder in use.
  for (int i = 0; i < 3000 && server.Accepted() == 0; ++i) usleep(10000);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(errorsFd);
  unlink(errorsName);
  ASSERT_GE(server.Accepted(), 1);
  const std::string killedPrefix = "vistrel-grab-" + std::to_string(pid) + "-";
  int killedFolders = 0;
  for (const auto& e : fs::directory_iterator(tmp))
    if (e.path().filename().string().rfind(killedPrefix, 0) == 0) ++killedFolders;
  ASSERT_EQ(killedFolders, 1);

  const std::string out = folder / "next.png";
  const TRun run = Grab(folder, {"-o", out, CoordsPage(300, 300)}, {}, {"TMPDIR=" + tmp.string()});
  ASSERT_EQ(run.status, 0) << run.errors;
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(tmp)) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{living, "vistrel-grab-notes"}));
}

// Bad usage: one line, status 2, and no page loaded (the server sees no request).
TEST(GrabProgram, BadUsageStopsBeforeAnyPage) {
  TTempFolder folder;
  TLocalServer server(Answer("200 OK", kPage), true);
  const std::vector<std::vector<std::string>> cases = {
      {"-o", folder / "x.tiff", server.Url()},
      {"-o", folder / "missing/", server.Url()},
      {"--list", folder / "missing.txt", server.Url()},
      {"--select", "5,5,1,1", server.Url()},
      {"--viewport", "wide", server.Url()},
      {"--shard", "1/1", server.Url()},
      {"--report", folder / "missing/report.jsonl", server.Url()},
      // Files that are no list: a device that never ends, a line far longer than any address.
      {"--list", "/dev/zero", server.Url()},
      {"--list", folder / "huge.txt", server.Url()},
      // A list of nothing but notes.
      {"--list", folder / "notes.txt", server.Url()},
      // The page's preparation: files that cannot be read, values out of their range.
      {"--js-file", folder / "missing.js", server.Url()},
      {"--cookies", folder / "huge.txt", server.Url()},
      {"--header", "no colon", server.Url()},
      {"--scale-factor", "5", server.Url()},
      {"-o", "-", server.Url(), server.Url("/2")},
      {"-o", "-", "--format", "pdf", server.Url()},
  };
  { std::ofstream(folder / "notes.txt") << "\xEF\xBB\xBF# to do\n\n"; }
  {
    std::ofstream huge(folder / "huge.txt", std::ios::binary);
    huge << server.Url() << "\n" << std::string(20 << 20, 'h') << "\n";
  }
  for (const auto& args : cases) {
    const TRun run = Grab(folder, args);
    const std::string shown = run.errors.substr(0, 500);
    EXPECT_EQ(run.status, 2) << shown;
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << shown;
    EXPECT_EQ(run.errors.rfind("vistrel-grab: ", 0), 0u) << shown;
    EXPECT_LT(run.errors.size(), 500u) << shown;
  }
  EXPECT_EQ(server.Accepted(), 0);
  EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"huge.txt", "notes.txt"}));
}

namespace {

// A home folder and folder settings of the run's own, as on a fresh account. The engine's
// download folder is the home folder, or, with `downloadFolder`, "Downloads" in it, named in
// the settings.
class TFreshHome {
 public:
  explicit TFreshHome(bool downloadFolder = false) {
    fs::create_directories(Home());
    fs::create_directories(root_ / "config");
    if (downloadFolder) {
      fs::create_directories(Home() + "/Downloads");
      std::ofstream(root_ / "config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
    }
  }
  std::string Home() const { return root_ / "home"; }
  // Every file and folder in the home folder, as paths relative to it, sorted.
  std::vector<std::string> Tree() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(Home(), ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
      names.push_back(fs::relative(it->path(), Home()).string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // The environment of a run there. What the engine and the libraries keep for themselves
  // (caches, settings) goes beside the home folder.
  std::vector<std::string> Environment() const {
    return {"HOME=" + Home(), "XDG_CONFIG_HOME=" + root_ / "config",
            "XDG_CACHE_HOME=" + root_ / "cache", "XDG_DATA_HOME=" + root_ / "data",
            "XDG_STATE_HOME=" + root_ / "state"};
  }

 private:
  TTempFolder root_;
};

std::string Whole(const std::string& head, const std::string& body) {
  return "HTTP/1.1 200 OK\r\n" + head + "Content-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// A page that starts a download as it loads; blue above, whatever starts the download below.
std::string DropperPage(const std::string& inside) {
  return Whole("Content-Type: text/html\r\n",
               "<!DOCTYPE html><html><head><title>Dropper</title></head><body style=\"margin:0\">"
               "<div style=\"height:1800px;background:rgb(0,128,255)\"></div>" +
                   inside + "</body></html>");
}

// A script that makes a link asking for its target to be saved, and clicks it.
std::string ClickDownloadLink(const std::string& href) {
  return "<script>const a = document.createElement('a'); a.download = 'dropped.txt'; "
         "a.href = '" +
         href + "'; document.body.appendChild(a); a.click();</script>";
}

}  // namespace

// Neither program is a downloader. A page that starts a download (a frame the server answers
// with a file to save, a link with a download attribute that the page's script clicks) would
// have the engine write it into the user's download folder, the home folder when none is set.
// Each is refused and logged, the page is captured, and the home folder gets nothing.
TEST(GrabProgram, DownloadsAPageStartsAreRefusedLoggedAndThePageCaptured) {
  TLocalServer server({
      {"/frame", DropperPage("<iframe src=\"/file\"></iframe>")},
      {"/data-link", DropperPage(ClickDownloadLink("data:text/plain,x"))},
      {"/served-link", DropperPage(ClickDownloadLink("/text"))},
      {"/file", Whole("Content-Type: text/plain\r\n"
                      "Content-Disposition: attachment; filename=\".dropped.txt\"\r\n",
                      "dropped by the server\n")},
      {"/text", Whole("Content-Type: text/plain\r\n", "plain text\n")},
  });
  struct TCase {
    std::string page, download;
  } cases[] = {
      {"/frame", server.Url("/file")},
      {"/data-link", "data:text/plain,x"},
      {"/served-link", server.Url("/text")},
  };
  for (const bool downloadFolder : {false, true}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.page + (downloadFolder ? " into a download folder" : " into the home"));
      TTempFolder folder;
      const TFreshHome home(downloadFolder);
      const std::string out = folder / "page.png";
      const TRun run =
          Grab(folder, {"-o", out, server.Url(c.page)}, {"XDG_DOWNLOAD_DIR"}, home.Environment());
      ASSERT_EQ(run.status, 0) << run.errors;
      EXPECT_NE(run.errors.find("[1/1] note: Refused a download of " + c.download),
                std::string::npos)
          << run.errors;
      EXPECT_EQ(home.Tree(), downloadFolder ? std::vector<std::string>{"Downloads"}
                                            : std::vector<std::string>{});
      const TPnm image = Decode("pngtopnm '" + out + "'");
      ASSERT_GE(image.height, 1800);
      EXPECT_EQ(image.At(640, 900), 0x0080FF);
    }
  }

  // An address that is itself a download leaves no page to capture: the page before it
  // stays in view, and is not saved under the download's address.
  TTempFolder folder;
  const TFreshHome home;
  const TRun run = Grab(folder, {"-o", folder.Path(), server.Url("/frame"), server.Url("/file")},
                        {"XDG_DOWNLOAD_DIR"}, home.Environment());
  EXPECT_EQ(run.status, 1) << run.errors;
  EXPECT_NE(run.errors.find("[2/2] FAILED " + server.Url("/file") +
                            ": cannot load the page: the address gives a file to download "
                            "(text/plain), not a page"),
            std::string::npos)
      << run.errors;
  EXPECT_TRUE(home.Tree().empty());
  EXPECT_EQ(folder.Entries().size(), 1u);
}

namespace {

// A run spawned in a group of its own, stopped by `signals` sent to the whole group (as a
// terminal's Ctrl-C and `timeout` send them) once `server` has been asked for its page.
struct TSignalledRun : TRun {
  bool childrenLeft = false;  // a process of the run (the display, the engine) outlived it
};

TSignalledRun GrabAndSignal(const std::vector<std::string>& args, const std::string& tmp,
                            const TLocalServer& server, const std::vector<int>& signals) {
  char errorsName[] = "/tmp/vistrel-grab-stderr-XXXXXX";
  const int errorsFd = mkstemp(errorsName);
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  TSignalledRun run;
  const pid_t pid = SpawnGrab(args, {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "GDK_BACKEND"},
                              {"TMPDIR=" + tmp}, errorsFd, true);
  if (pid > 0) {
    for (int i = 0; i < 6000 && server.Accepted() == 0; ++i) usleep(10000);
    for (const int signal : signals) {
      kill(-pid, signal);
      usleep(50000);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (pid_t left; (left = waitpid(-1, nullptr, WNOHANG)) >= 0;) {
      if (left != 0) continue;
      if (std::chrono::steady_clock::now() > bound) {
        run.childrenLeft = true;
        break;
      }
      usleep(10000);
    }
  }
  close(errorsFd);
  std::ifstream in(errorsName, std::ios::binary);
  run.errors.assign(std::istreambuf_iterator<char>(in), {});
  unlink(errorsName);
  return run;
}

}  // namespace

// Ctrl-C or a stop request during a run on the program's own display: the page captured is
// saved, the summary told, the display stopped, and the status says which signal ended the
// run; nothing half-written or hidden stays, neither beside the pages nor in the temp folder.
TEST(GrabProgram, ASignalEndsTheRunInOrderOnAPrivateDisplay) {
  const struct { int signal, status; } cases[] = {{SIGINT, 130}, {SIGTERM, 143}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signal);
    TTempFolder folder;
    fs::create_directory(folder / "tmp");
    fs::create_directory(folder / "out");
    TLocalServer never("", false);
    const TSignalledRun run =
        GrabAndSignal({"-o", folder / "out", CoordsPage(1280, 1200), never.Url()}, folder / "tmp",
                      never, {c.signal});
    EXPECT_EQ(run.status, c.status) << run.errors;
    EXPECT_FALSE(run.childrenLeft);
    EXPECT_NE(run.errors.find("[1/2] saved "), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find("1 of 2 pages saved, interrupted"), std::string::npos) << run.errors;
    EXPECT_EQ(run.errors.find("FAILED"), std::string::npos) << run.errors;
    // Nothing of the toolkit losing its display on the way out.
    EXPECT_EQ(run.errors.find("display"), std::string::npos) << run.errors;
    const std::vector<std::string> saved = TTempFolder::EntriesOf(folder / "out");
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(Decode("pngtopnm '" + folder / ("out/" + saved[0]) + "'").height, 1200);
    EXPECT_TRUE(fs::is_empty(folder / "tmp"));
  }
}

// A second Ctrl-C ends the run at once, still without a half-written file: what stays in the
// folder is complete pages only.
TEST(GrabProgram, ASecondSignalEndsAtOnceLeavingOnlyCompleteFiles) {
  TTempFolder folder;
  fs::create_directory(folder / "tmp");
  fs::create_directory(folder / "out");
  TLocalServer never("", false);
  // A long page, so that its file is likely still being written as the signals come.
  const TSignalledRun run =
      GrabAndSignal({"-o", folder / "out", CoordsPage(1280, 30000), never.Url()}, folder / "tmp",
                    never, {SIGINT, SIGINT});
  EXPECT_EQ(run.status, 130) << run.errors;
  EXPECT_FALSE(run.childrenLeft);
  for (const std::string& name : TTempFolder::EntriesOf(folder / "out")) {
    EXPECT_NE(name[0], '.') << name;
    EXPECT_EQ(Decode("pngtopnm '" + folder / ("out/" + name) + "'").height, 30000) << name;
  }
  EXPECT_TRUE(fs::is_empty(folder / "tmp"));
}

// Runs saving into one folder at the same moment never take one name: every page of every
// run is there, under a name of its own.
TEST(GrabProgram, ConcurrentRunsIntoOneFolderKeepEveryPage) {
  TTempFolder folder, pages;
  // Local files: the runs must not wait on one another at a server that answers one at a time.
  { std::ofstream(pages / "page.html") << kPage; }
  const std::string page = "file://" + pages / "page.html";
  const std::vector<std::string> args = {"-o",        folder.Path(), "--quiet",
                                         page + "?a", page + "?b",   page + "?c"};
  constexpr int kRuns = 3;
  std::vector<pid_t> runs;
  std::vector<int> errorFds;
  for (int i = 0; i < kRuns; ++i) {
    char errorsName[] = "/tmp/vistrel-grab-stderr-XXXXXX";
    errorFds.push_back(mkstemp(errorsName));
    unlink(errorsName);
    runs.push_back(SpawnGrab(args, {}, {}, errorFds.back()));
  }
  for (int i = 0; i < kRuns; ++i) {
    int status = -1;
    ASSERT_GT(runs[i], 0);
    waitpid(runs[i], &status, 0);
    std::string errors(4096, '\0');
    errors.resize(std::max<ssize_t>(0, pread(errorFds[i], errors.data(), errors.size(), 0)));
    close(errorFds[i]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << errors;
  }
  const std::vector<std::string> names = folder.Entries();
  EXPECT_EQ(names.size(), size_t{3 * kRuns});
  for (const std::string& name : names) {
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(VST_[-_0-9]+_Served page(_\d+)?\.png)")))
        << name;
    EXPECT_EQ(Decode("pngtopnm '" + (folder / name) + "'").height, 2500) << name;
  }
}

// Titles keep their letters in any script; what names cannot hold becomes "_"; a title
// longer than a name may be is shortened so that the name, and the hidden name the file is
// written under first, fit the file system.
TEST(GrabProgram, NamesKeepUnicodeTitlesAndFitTheFileSystem) {
  const std::string unicode =
      "Gr\xC3\xBC\xC3\x9F"
      "e \xE2\x80\x93 Stra\xC3\x9F"
      "e \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";
  std::string longTitle;
  for (int i = 0; i < 120; ++i) longTitle += "\xE6\x97\xA5\xE6\x9C\xAC ";
  const auto page = [](const std::string& title) {
    return Whole("Content-Type: text/html; charset=utf-8\r\n",
                 "<!DOCTYPE html><html><head><title>" + title +
                     "</title></head><body style=\"margin:0\"><div style=\"height:1500px;"
                     "background:rgb(0,128,255)\"></div></body></html>");
  };
  TLocalServer server({{"/unicode", page(unicode + " a/b:c")}, {"/long", page(longTitle)}});
  TTempFolder folder;
  const TRun run = Grab(folder, {"-o", folder.Path(), server.Url("/unicode"), server.Url("/long")});
  ASSERT_EQ(run.status, 0) << run.errors;
  const std::vector<std::string> names = folder.Entries();
  ASSERT_EQ(names.size(), 2u);
  const auto unicodeName = std::find_if(names.begin(), names.end(), [&](const std::string& n) {
    return n.find(unicode + " a_b_c.png") != std::string::npos;
  });
  EXPECT_NE(unicodeName, names.end()) << names[0] << "\n" << names[1];
  for (const std::string& name : names) {
    EXPECT_LE(name.size(), 255u) << name;
    EXPECT_EQ(Decode("pngtopnm '" + (folder / name) + "'").height, 1500) << name;
  }
  const std::string& longName = unicodeName == names.begin() ? names[1] : names[0];
  EXPECT_GE(longName.size(), 245u) << longName;
  EXPECT_EQ(longName.substr(22, 7), "\xE6\x97\xA5\xE6\x9C\xAC ") << longName;
}

// A list as people keep one: a byte-order mark, notes, blank lines, and a page named by its
// path beside the list, wherever the run starts.
TEST(GrabProgram, ListWithNotesAndAPageBesideIt) {
  TTempFolder folder;
  fs::create_directory(folder / "lists");
  fs::create_directory(folder / "out");
  {
    std::ofstream(folder / "lists/beside.html")
        << "<!DOCTYPE html><html><head><title>Beside</title></head><body style=\"margin:0\">"
           "<div style=\"height:1300px;background:rgb(0,128,255)\"></div></body></html>";
  }
  {
    std::ofstream(folder / "lists/pages.txt", std::ios::binary)
        << "\xEF\xBB\xBF# pages to keep\r\n\r\n  beside.html  \r\n# done\r\n"
        << CoordsPage(1280, 1100) << "\r\n";
  }
  const TRun run = Grab(folder, {"-o", folder / "out", "--list", folder / "lists/pages.txt"});
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_NE(run.errors.find("[1/2] " + folder / "lists/beside.html"), std::string::npos)
      << run.errors;
  const std::vector<std::string> names = TTempFolder::EntriesOf(folder / "out");
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(VST_[-_0-9]+_Beside\.png)"))) << names[0];
}

// PDF pages that every reader opens: none longer than 14,400 units. A capture longer than
// that is split over pages of the document; on paper, a long capture is cut into paper-high
// slices at its full width rather than shrunk to a strip.
TEST(GrabProgram, LongCapturesMakePdfPagesReadersOpen) {
  TTempFolder folder;
  const std::string pdf = folder / "long.pdf";
  TRun run = Grab(folder, {"-o", pdf, CoordsPage(1280, 30000)});
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_NE(run.errors.find("saved pages 1 to 3 of " + pdf), std::string::npos) << run.errors;
  EXPECT_EQ(RunTool("qpdf --check '" + pdf + "' >/dev/null && echo ok"), "ok\n");
  std::string info = RunTool("pdfinfo -f 1 -l 3 '" + pdf + "'");
  EXPECT_TRUE(std::regex_search(info, std::regex("Pages: +3\n"))) << info;
  for (const char* page : {"1", "2", "3"})
    EXPECT_TRUE(std::regex_search(
        info, std::regex(std::string("Page +") + page + " size: +1280 x 10000 pts")))
        << info;
  // The slices join: the last row of page 1 and the first of page 2 are rows 9999 and 10000.
  const TPnm first = Decode("pdftoppm -r 72 -f 1 -l 1 '" + pdf + "'");
  const TPnm second = Decode("pdftoppm -r 72 -f 2 -l 2 '" + pdf + "'");
  ASSERT_EQ(first.height, 10000);
  ASSERT_EQ(second.height, 10000);
  EXPECT_TRUE(Near(first.At(700, 9990), Coord(700, 9990), 24)) << std::hex << first.At(700, 9990);
  EXPECT_TRUE(Near(second.At(700, 10), Coord(700, 10010), 24)) << std::hex << second.At(700, 10);

  run = Grab(folder, {"-o", pdf, "--paper", "A4", CoordsPage(1280, 3000)});
  ASSERT_EQ(run.status, 0) << run.errors;
  info = RunTool("pdfinfo -f 1 -l 2 '" + pdf + "'");
  EXPECT_TRUE(std::regex_search(info, std::regex("Pages: +2\n"))) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex("Page +2 size: +595 x 842 pts"))) << info;
  const std::string images = RunTool("pdfimages -list '" + pdf + "'");
  EXPECT_TRUE(std::regex_search(images, std::regex(" 1280 +1811 .*\n.* 1280 +1189 "))) << images;
}

// Preparing the page: each option against the same page prepared by the page itself.

namespace {

std::string PreparePage(const std::string& query = "") {
  return std::string("file://") + VISTREL_FIXTURES + "/pages/prepare.html" + query;
}

// The band colours of the preparation page at x = 5 (y = 50, 150, ... 450).
enum : int {
  kBanner = 0xDC0000,
  kButton = 0x0000DC,
  kClicked = 0x00C800,
  kLate = 0x5A5A5A,
  kReady = 0xFAC800,
  kLight = 0xF0F0F0,
  kDark = 0x141414,
  kWhite = 0xFFFFFF
};

bool SamePixels(const TPnm& a, const TPnm& b) {
  return a.width == b.width && a.height == b.height && a.pixels == b.pixels;
}

std::string Base64(const std::string& text) {
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < text.size(); i += 3) {
    const unsigned char a = text[i], b = i + 1 < text.size() ? text[i + 1] : 0,
                        c = i + 2 < text.size() ? text[i + 2] : 0;
    out += digits[a >> 2];
    out += digits[(a & 3) << 4 | b >> 4];
    out += i + 1 < text.size() ? digits[(b & 15) << 2 | c >> 6] : '=';
    out += i + 2 < text.size() ? digits[c & 63] : '=';
  }
  return out;
}

}  // namespace

// Every step makes the page what the page makes of itself when asked to, and nothing else.
TEST(GrabPreparation, EachStepEqualsThePagePreparedByHand) {
  TTempFolder folder;
  {
    std::ofstream(folder / "hide.js")
        << "document.getElementById('banner').style.visibility = 'hidden';\n";
  }
  const struct {
    std::vector<std::string> options;
    std::string query, byHand;
  } cases[] = {
      {{"--wait", "4500"}, "?late", "?late&by-hand=ready"},
      {{"--wait-for", "window.pageReady === true"}, "?late", "?late&by-hand=ready"},
      {{"--javascript",
        "return new Promise(r => setTimeout(r, 50)).then(() => { "
        "document.getElementById('button').classList.add('clicked'); })"},
       "",
       "?by-hand=click"},
      {{"--js-file", folder / "hide.js"}, "", "?by-hand=hide"},
      {{"--hide", "#banner"}, "", "?by-hand=hide"},
      {{"--remove", "#banner"}, "", "?by-hand=remove"},
      {{"--click", "#button"}, "", "?by-hand=click"},
      {{"--hide", "#banner", "--click", "#button"}, "", "?by-hand=hide,click"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string prepared = folder / ("prepared" + std::to_string(++n) + ".png");
    const std::string byHand = folder / ("by-hand" + std::to_string(n) + ".png");
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-o", prepared, PreparePage(c.query)});
    const TRun run = Grab(folder, args);
    ASSERT_EQ(run.status, 0) << c.options[0] << ": " << run.errors;
    ASSERT_EQ(Grab(folder, {"-o", byHand, PreparePage(c.byHand)}).status, 0);
    const TPnm a = Decode("pngtopnm '" + prepared + "'"), b = Decode("pngtopnm '" + byHand + "'");
    ASSERT_GT(a.width, 0) << c.options[0];
    EXPECT_TRUE(SamePixels(a, b)) << c.options[0] << " " << c.options[1];
    // And the step did something: the page as it loads differs.
    const std::string plain = folder / ("plain" + std::to_string(n) + ".png");
    ASSERT_EQ(Grab(folder, {"-o", plain, PreparePage(c.query)}).status, 0);
    EXPECT_FALSE(SamePixels(a, Decode("pngtopnm '" + plain + "'"))) << c.options[0];
  }
}

// Dark mode and finished motion are what the page shows for them. The capture's own settle is
// off, as it would finish the page's animation too: reduced motion must finish it by itself.
TEST(GrabPreparation, ColourSchemeAndReducedMotion) {
  TTempFolder folder;
  struct {
    std::vector<std::string> options;
    int scheme, motion, motionAt600;
  } cases[] = {
      {{}, kLight, 0x00A0A0, kWhite},
      {{"--color-scheme", "dark"}, kDark, 0x00A0A0, kWhite},
      {{"--color-scheme", "light"}, kLight, 0x00A0A0, kWhite},
      // The page turns the band purple for reduced motion; its minute-long animation ends at
      // the page's full width.
      {{"--reduced-motion"}, kLight, 0xA000A0, 0xA000A0},
  };
  for (const auto& c : cases) {
    const std::string out = folder / "scheme.png";
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--no-settle", "-o", out, PreparePage("?moving")});
    ASSERT_EQ(Grab(folder, args).status, 0);
    const TPnm image = Decode("pngtopnm '" + out + "'");
    ASSERT_GT(image.width, 0);
    const std::string name = c.options.empty() ? "as the system" : c.options[0];
    EXPECT_EQ(image.At(5, 350), c.scheme) << name;
    EXPECT_EQ(image.At(5, 450), c.motion) << name;
    EXPECT_EQ(image.At(600, 450), c.motionAt600) << name;
  }
}

// An element taller than the view comes out whole, as the same region of the whole page.
TEST(GrabPreparation, OneElementTallerThanTheViewEqualsItsRegionOfThePage) {
  TTempFolder folder;
  ASSERT_EQ(Grab(folder, {"-o", folder / "page.png", PreparePage()}).status, 0);
  const TRun run = Grab(folder, {"--selector", "#tall", "--padding", "5", "--viewport", "800x600",
                                 "-o", folder / "element.png", PreparePage()});
  ASSERT_EQ(run.status, 0) << run.errors;
  ASSERT_EQ(
      Grab(folder, {"--viewport", "800x600", "-o", folder / "page800.png", PreparePage()}).status,
      0);
  const TPnm page = Decode("pngtopnm '" + (folder / "page800.png") + "'");
  const TPnm element = Decode("pngtopnm '" + (folder / "element.png") + "'");
  // The box: 600 wide and 40 bands of 60 high, a border of 4 around, at (40, 530), widened by
  // the padding of 5.
  ASSERT_EQ(element.width, 618);
  ASSERT_EQ(element.height, 2418);
  ASSERT_GT(page.height, 2418 + 525);
  int differing = 0;
  for (int y = 0; y < element.height; ++y)
    for (int x = 0; x < element.width; ++x)
      differing += element.At(x, y) != page.At(35 + x, 525 + y);
  EXPECT_EQ(differing, 0);
  EXPECT_EQ(element.At(6, 6), 0x000000);  // the border, inside the padding

  // Padding beyond the page is clipped to it.
  ASSERT_EQ(Grab(folder, {"--selector", "#banner", "--padding", "20", "-o", folder / "top.png",
                          PreparePage()})
                .status,
            0);
  const TPnm top = Decode("pngtopnm '" + (folder / "top.png") + "'");
  EXPECT_EQ(top.width, 1280);
  EXPECT_EQ(top.height, 120);
  EXPECT_EQ(top.At(0, 0), kBanner);
}

// Twice the density: twice the size, drawn so by the engine (the page sees two device pixels to
// a CSS pixel), the tiles of a long page the same as the engine's paint of it in one pass, one
// element the same region as at one pixel per CSS pixel, twice as large.
TEST(GrabPreparation, ScaleTwoIsTwiceTheSizeAtThatDensity) {
  TTempFolder folder;
  // The test's display is 1280 pixels wide: a view of 600 CSS pixels is 1200 at scale 2.
  const std::vector<std::string> view = {"--viewport", "600x500"};
  struct {
    std::string name;
    std::vector<std::string> options;
  } runs[] = {{"one.png", {}},
              {"two.png", {"--retina"}},
              {"tiles.png", {"--scale-factor", "2", "--low-memory"}},
              {"element.png", {"--scale-factor", "2", "--selector", "#tall"}}};
  for (const auto& r : runs) {
    std::vector<std::string> args = view;
    args.insert(args.end(), r.options.begin(), r.options.end());
    args.insert(args.end(), {"-o", folder / r.name, PreparePage()});
    const TRun run = Grab(folder, args);
    ASSERT_EQ(run.status, 0) << r.name << ": " << run.errors;
  }
  const TPnm one = Decode("pngtopnm '" + (folder / "one.png") + "'");
  const TPnm two = Decode("pngtopnm '" + (folder / "two.png") + "'");
  ASSERT_GT(one.width, 0);
  ASSERT_EQ(two.width, 2 * one.width);
  ASSERT_EQ(two.height, 2 * one.height);
  EXPECT_EQ(one.At(5, 50), kBanner);
  EXPECT_EQ(two.At(10, 100), 0xC80000);  // the page's rule for two device pixels a CSS pixel
  for (const int y : {150, 250, 350, 450, 600, 2000, 2900})
    EXPECT_EQ(two.At(2 * 50 + 1, 2 * y + 1), one.At(50, y)) << y;
  EXPECT_TRUE(SamePixels(two, Decode("pngtopnm '" + (folder / "tiles.png") + "'")));
  // The element's box, a border of 4 around 600 x 2400 at (40, 530), at twice the size.
  const TPnm element = Decode("pngtopnm '" + (folder / "element.png") + "'");
  ASSERT_EQ(element.width, 2 * 608);
  ASSERT_EQ(element.height, 2 * 2408);
  int differing = 0;
  for (int y = 0; y < element.height; y += 3)
    for (int x = 0; x < element.width; x += 3)
      differing += element.At(x, y) != two.At(80 + x, 1060 + y);
  EXPECT_EQ(differing, 0);
}

// What the page is asked with reaches the server; what it is told about itself reaches it.
TEST(GrabPreparation, UserAgentHeaderAndCookiesReachTheServer) {
  TTempFolder folder;
  std::mutex mutex;
  std::string seen;
  TLocalServer server([&](const std::string& request) {
    std::lock_guard<std::mutex> lock(mutex);
    seen += request;
    return Answer("200 OK",
                  "<html><body style='margin:0'><div style='height:300px;background:#00f'></div>"
                  "<script>document.title = navigator.userAgent + '|' + document.cookie;</script>"
                  "</body></html>");
  });
  {
    std::ofstream(folder / "cookies.txt")
        << "# Netscape HTTP Cookie File\n"
           "127.0.0.1\tFALSE\t/\tFALSE\t0\tsession\tabc\n"
           "#HttpOnly_127.0.0.1\tFALSE\t/\tFALSE\t4102444800\ttoken\txyz\n"
           "127.0.0.1\tFALSE\t/\tFALSE\t1000\told\tgone\n";
  }
  const TRun run =
      Grab(folder, {"--user-agent", "Probe/1.0", "--header", "X-Probe: yes indeed", "--cookies",
                    folder / "cookies.txt", "-o", folder.Path(), server.Url("/page")});
  ASSERT_EQ(run.status, 0) << run.errors;
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_NE(seen.find("User-Agent: Probe/1.0\r\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("X-Probe: yes indeed\r\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("session=abc"), std::string::npos) << seen;
  EXPECT_NE(seen.find("token=xyz"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("old=gone"), std::string::npos) << seen;
  // The page saw the same agent, and the cookie its scripts may read, not the HTTP-only one.
  const std::vector<std::string> names = folder.Entries();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_NE(names[0].find("Probe"), std::string::npos) << names[0];
  EXPECT_NE(names[0].find("session=abc"), std::string::npos) << names[0];
  EXPECT_EQ(names[0].find("token"), std::string::npos) << names[0];
}

// The headers asked for go with every request of the page, not only the page's own: the
// parts of a site that checks them come from the same server.
TEST(GrabPreparation, HeadersGoWithEveryRequestOfThePage) {
  TTempFolder folder;
  const std::map<std::string, std::pair<std::string, std::string>> parts = {
      {"/page",
       {"text/html",
        "<html><head><link rel='stylesheet' href='/style.css'></head><body style='margin:0'>"
        "<img src='/dot.svg'><iframe src='/frame'></iframe></body></html>"}},
      {"/style.css", {"text/css", "body { background: #0f0; }"}},
      {"/dot.svg",
       {"image/svg+xml",
        "<svg xmlns='http://www.w3.org/2000/svg' width='20' height='20'>"
        "<rect width='20' height='20' fill='red'/></svg>"}},
      {"/frame", {"text/html", "<html><body>framed</body></html>"}},
  };
  std::mutex mutex;
  std::map<std::string, std::string> seen;  // path: the request's text
  TLocalServer server([&](const std::string& request) {
    const size_t start = request.find(' ') + 1;
    const std::string path = request.substr(start, request.find(' ', start) - start);
    std::lock_guard<std::mutex> lock(mutex);
    seen[path] = request;
    const auto part = parts.find(path);
    if (part == parts.end()) return Answer("404 Not Found", "");
    return Answer("200 OK", part->second.second, part->second.first);
  });
  const TRun run = Grab(folder, {"--header", "X-Probe: yes indeed", "--header", "X-Second: 2", "-o",
                                 folder / "page.png", server.Url("/page")});
  ASSERT_EQ(run.status, 0) << run.errors;
  std::lock_guard<std::mutex> lock(mutex);
  for (const auto& [path, part] : parts) {
    const auto request = seen.find(path);
    ASSERT_NE(request, seen.end()) << path << " was never asked for";
    EXPECT_NE(request->second.find("\r\nX-Probe: yes indeed\r\n"), std::string::npos)
        << request->second;
    EXPECT_NE(request->second.find("\r\nX-Second: 2\r\n"), std::string::npos) << request->second;
  }
}

// A program whose installation lacks the module that sends the headers says so and loads
// nothing, rather than load pages without the headers that were asked for.
TEST(GrabPreparation, HeadersWithoutTheirModuleFailTheRunBeforeAnyPage) {
  TTempFolder folder;
  TLocalServer server(Answer("200 OK", kPage), true);
  std::filesystem::create_directory(folder / "bin");
  std::filesystem::copy_file(VISTREL_GRAB_BINARY, folder / "bin/vistrel-grab");
  std::filesystem::permissions(folder / "bin/vistrel-grab", std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::add);
  const TRun run =
      Grab(folder, {"--header", "X-Probe: yes", "-o", folder / "page.png", server.Url()}, {}, {},
           folder / "bin/vistrel-grab");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.errors.find("vistrel-request-headers.so is missing"), std::string::npos)
      << run.errors;
  EXPECT_EQ(server.Accepted(), 0);
  EXPECT_EQ(folder.Entries(), std::vector<std::string>{"bin"});
}

// The page's HTTP authentication is answered with what was given; the password is never
// written anywhere the user did not ask for.
TEST(GrabPreparation, AuthenticationIsAnsweredAndNeverShown) {
  TTempFolder folder;
  const std::string expected = "Authorization: Basic " + Base64("ann:s3cr3t-word");
  TLocalServer server([&](const std::string& request) {
    if (request.find(expected + "\r\n") != std::string::npos)
      return Answer("200 OK", "<html><body style='margin:0;background:#0f0'>in</body></html>");
    return std::string(
        "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"vault\"\r\n"
        "Content-Type: text/html\r\nContent-Length: 2\r\nConnection: close\r\n\r\nno");
  });
  const TRun right =
      Grab(folder, {"--auth", "ann:s3cr3t-word", "-o", folder / "in.png", server.Url("/")});
  EXPECT_EQ(right.status, 0) << right.errors;
  EXPECT_EQ(Decode("pngtopnm '" + (folder / "in.png") + "'").At(5, 5), 0x00FF00);
  const TRun wrong =
      Grab(folder, {"--auth", "ann:s3cr3t-wrong", "-o", folder / "out.png", server.Url("/")});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_NE(wrong.errors.find("401"), std::string::npos) << wrong.errors;
  for (const TRun* run : {&right, &wrong}) EXPECT_EQ(run->errors.find("s3cr3t"), std::string::npos);
}

// A step that cannot be taken fails the page with its reason; hiding nothing is only told.
TEST(GrabPreparation, FailingStepsFailThePageWithTheReason) {
  TTempFolder folder;
  const struct {
    std::vector<std::string> options;
    int status;
    std::string message;
  } cases[] = {
      {{"--javascript", "throw new Error('the banner script broke')"},
       1,
       "the script failed: Error: the banner script broke"},
      {{"--javascript", "return Promise.reject(new TypeError('late refusal'))"},
       1,
       "TypeError: late refusal"},
      {{"--click", "#nothing"}, 1, "--click \"#nothing\": nothing on the page matches it"},
      {{"--selector", "#nothing"}, 1, "--selector \"#nothing\": nothing on the page matches it"},
      {{"--hide", "##"}, 1, "--hide \"##\" failed: SyntaxError"},
      {{"--wait-for", "window.never", "--timeout", "2"},
       1,
       "--wait-for \"window.never\" was not true within 2 seconds"},
      {{"--hide", "#nothing"}, 0, "--hide \"#nothing\" matched nothing"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-o", folder / "x.png", PreparePage()});
    const TRun run = Grab(folder, args);
    EXPECT_EQ(run.status, c.status) << c.options[0] << ": " << run.errors;
    EXPECT_NE(run.errors.find(c.message), std::string::npos) << run.errors;
    EXPECT_EQ(fs::exists(folder / "x.png"), c.status == 0) << c.options[0];
    fs::remove(folder / "x.png");
  }
}

// -o -: the image, whole, on standard output, the same as in a file.
TEST(GrabPreparation, ImageOnStandardOutput) {
  TTempFolder folder;
  ASSERT_EQ(Grab(folder, {"-o", folder / "file.png", PreparePage()}).status, 0);
  const TPnm piped = Decode(std::string("'") + VISTREL_GRAB_BINARY + "' --quiet -o - '" +
                            PreparePage() + "' | pngtopnm");
  ASSERT_GT(piped.width, 0);
  EXPECT_TRUE(SamePixels(piped, Decode("pngtopnm '" + (folder / "file.png") + "'")));
  const TPnm jpeg = Decode(std::string("'") + VISTREL_GRAB_BINARY +
                           "' --quiet -o - --format jpg '" + PreparePage() + "' | djpeg -pnm");
  EXPECT_EQ(jpeg.width, 1280);
  EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"file.png"}));
}

// A note belongs to the page that caused it: an alert a page raises as it finishes loading,
// told when the run may have gone on to the next page, is told under that page and not the
// next. (A page the run is done with is replaced, so no later timer of its own raises anything.)
TEST(GrabProgram, ANoteIsToldUnderThePageThatCausedIt) {
  TTempFolder folder;
  {
    std::ofstream(folder / "timer.html")
        << "<!DOCTYPE html><html><head><title>Timer</title></head><body style=\"margin:0\">"
           "<div style=\"height:1200px;background:rgb(0,128,255)\"></div><script>"
           "addEventListener('load', () => setTimeout(() => alert('from the first page'), 0));"
           "</script></body></html>";
  }
  TLocalServer never("", false);
  const TRun run = Grab(
      folder, {"-o", folder / "out.pdf", "--timeout", "5", folder / "timer.html", never.Url()});
  EXPECT_EQ(run.status, 1) << run.errors;
  EXPECT_NE(run.errors.find("[1/2] note: Dismissed an alert: from the first page"),
            std::string::npos)
      << run.errors;
  EXPECT_EQ(run.errors.find("[2/2] note"), std::string::npos) << run.errors;
}

namespace {

std::string PageUrl(const std::string& page) {
  return std::string("file://") + VISTREL_FIXTURES + "/pages/" + page;
}

// The heights of the pages of a PDF, in order.
std::vector<int> PdfPageHeights(const std::string& pdf) {
  const std::string info = RunTool("pdfinfo -f 1 -l 100 '" + pdf + "'");
  std::vector<int> heights;
  const std::regex size(R"(Page +\d+ size: +\d+ x (\d+) pts)");
  for (std::sregex_iterator it(info.begin(), info.end(), size), end; it != end; ++it)
    heights.push_back(std::stoi((*it)[1]));
  return heights;
}

}  // namespace

// Pages that do not stay: one reloading itself (after half a second, after a fifth), one sending
// itself elsewhere while it loads, one with a refresh to another page at once. Each capture is
// the page its address names, or where that page went by itself before it was captured (told in
// the log); never the page before it, never a message of the capture's own.
TEST(GrabLoads, EachCaptureIsThePageItsAddressNamesOrWhereItWent) {
  TTempFolder folder;
  const std::string landing = "coords.html?w=1280&h=1400&title=Refreshed";
  const std::vector<std::pair<std::string, int>> pages = {
      {PageUrl("reloads.html"), 1500},
      {CoordsPage(1280, 1100), 1100},
      {PageUrl("reloads.html?after=200"), 1500},
      {CoordsPage(1280, 1200), 1200},
      {PageUrl("leaves.html?to=coords.html%3Fw%3D1280%26h%3D1300"), 1300},
      {PageUrl("reloads.html?after=250"), 1500},
      {PageUrl("refresh.html"), 1400},
      {PageUrl("reloads.html?after=300"), 1500},
      {CoordsPage(1280, 1600), 1600},
  };
  std::vector<std::string> args = {"-o", folder / "all.pdf", "--timeout", "10"};
  std::vector<int> heights;
  for (const auto& [address, height] : pages) {
    args.push_back(address);
    heights.push_back(height);
  }
  const TRun run = Grab(folder, args);
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(PdfPageHeights(folder / "all.pdf"), heights) << run.errors;
  EXPECT_NE(run.errors.find("[5/9] note: the page went on to " +
                            PageUrl("coords.html?w=1280&h=1300") + "; captured there"),
            std::string::npos)
      << run.errors;
  EXPECT_NE(
      run.errors.find("[7/9] note: the page went on to " + PageUrl(landing) + "; captured there"),
      std::string::npos)
      << run.errors;
  EXPECT_EQ(run.errors.find("Cannot finish"), std::string::npos) << run.errors;

  // Into a folder: each file by its own page's title, none twice.
  TTempFolder files;
  args[1] = files.Path();
  const TRun again = Grab(files, args);
  EXPECT_EQ(again.status, 0) << again.errors;
  std::vector<std::string> titles;
  for (const std::string& name : files.Entries())
    titles.push_back(std::regex_replace(name, std::regex(R"(^VST_[-_0-9]+_|(_\d)?\.png$)"), ""));
  std::sort(titles.begin(), titles.end());
  EXPECT_EQ(titles,
            (std::vector<std::string>{"Coordinates", "Coordinates", "Coordinates", "Coordinates",
                                      "Refreshed", "Reloads", "Reloads", "Reloads", "Reloads"}))
      << again.errors;
}

// A page stuck in a script, while it loads or once it has loaded, is abandoned within the run's
// time with its web process ended: the pages after it, of the same site and of another, get a
// process that works, and no process is left spinning (and complaining) after the run.
TEST(GrabLoads, AHungPageIsAbandonedAndTheNextPagesCaptured) {
  TTempFolder folder;
  TLocalServer server(Answer("200 OK", kPage), true);
  const TRun run = Grab(
      folder, {"-o", folder.Path(), "--timeout", "3", PageUrl("spins.html"), CoordsPage(1280, 1100),
               PageUrl("spins.html?later"), server.Url("/served"), CoordsPage(1280, 1200)});
  EXPECT_EQ(run.status, 1) << run.errors;
  for (const std::string& page : {PageUrl("spins.html"), PageUrl("spins.html?later")})
    EXPECT_NE(run.errors.find("FAILED " + page +
                              ": the page stopped answering (a script that never ends); abandoned"),
              std::string::npos)
        << run.errors;
  EXPECT_NE(run.errors.find("3 of 5 pages saved, 2 failed"), std::string::npos) << run.errors;
  EXPECT_EQ(run.errors.find("ERROR"), std::string::npos) << run.errors;
  EXPECT_EQ(run.errors.find("10 seconds"), std::string::npos) << run.errors;
  EXPECT_EQ(folder.Entries().size(), 3u);
}

// An address the engine cannot connect to, or will not (a port it keeps browsers away from),
// is a failed page, whatever the engine shows in its place. The same page with another
// #fragment after it is a page of its own, captured like any other.
TEST(GrabLoads, RefusedConnectionsFailAndAnotherFragmentIsCaptured) {
  TTempFolder folder;
  const std::string closed = "http://127.0.0.1:" + std::to_string(TLocalServer::ClosedPort()) + "/";
  const std::string blocked = "http://127.0.0.1:1/";
  const TRun run = Grab(folder, {"-o", folder / "all.pdf", "--timeout", "5", blocked, closed,
                                 CoordsPage(1280, 1100) + "#a", CoordsPage(1280, 1100) + "#b",
                                 blocked, CoordsPage(1280, 1200) + "#c"});
  EXPECT_EQ(run.status, 1) << run.errors;
  for (const std::string& where :
       {"[1/6] FAILED " + blocked, "[2/6] FAILED " + closed, "[5/6] FAILED " + blocked})
    EXPECT_NE(run.errors.find(where + ": cannot load the page: "), std::string::npos) << run.errors;
  EXPECT_NE(run.errors.find("3 of 6 pages saved, 3 failed"), std::string::npos) << run.errors;
  EXPECT_EQ(PdfPageHeights(folder / "all.pdf"), (std::vector<int>{1100, 1100, 1200}));
}
