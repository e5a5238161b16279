// vistrel-grab over many pages: the report scripts read, resuming a stopped run, retrying
// pages that failed to load. Real pages from files and a local server, the program run as a
// user runs it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture/support/webkit_test_support.h"
#include "support/grab_program.h"

namespace fs = std::filesystem;
using nlohmann::json;
using vistrel_test::RunGrabProgram;
using vistrel_test::RunTool;
using vistrel_test::TGrabFolder;
using vistrel_test::TGrabRun;
using vistrel_test::TLocalServer;

namespace {

std::string CoordsPage(int w, int h) {
  return std::string("file://") + VISTREL_FIXTURES + "/pages/coords.html?w=" + std::to_string(w) +
         "&h=" + std::to_string(h);
}

std::string Whole(const std::string& status, const std::string& head, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\n" + head + "Content-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

std::string Page(const std::string& title, const std::string& inside = "") {
  return Whole("200 OK", "Content-Type: text/html\r\n",
               "<!DOCTYPE html><html><head><title>" + title +
                   "</title></head><body style=\"margin:0\"><div style=\"height:1500px;"
                   "background:rgb(0,128,255)\"></div>" +
                   inside + "</body></html>");
}

// Every line of a report, parsed; a line that is not JSON fails the test.
std::vector<json> ReportLines(const std::string& text) {
  std::vector<json> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    json parsed = json::parse(line, nullptr, false);
    EXPECT_TRUE(parsed.is_object()) << line;
    lines.push_back(std::move(parsed));
  }
  return lines;
}

void WriteList(const std::string& path, const std::vector<std::string>& addresses) {
  std::ofstream list(path);
  for (const std::string& a : addresses) list << a << "\n";
}

}  // namespace

// One object per address, in the list's order, with what each is: a page saved from a file, a
// page reached through a redirect, a page that refused a download it started, one that
// failed to load. The same lines go to standard output with "-".
TEST(GrabMany, TheReportHoldsOneObjectPerAddress) {
  TLocalServer server({
      {"/moved",
       "HTTP/1.1 302 Found\r\nLocation: /landed\r\nContent-Length: 0\r\n"
       "Connection: close\r\n\r\n"},
      {"/landed", Page("Landed")},
      {"/dropper", Page("Dropper", "<iframe src=\"/file\"></iframe>")},
      {"/file", Whole("200 OK",
                      "Content-Type: text/plain\r\nContent-Disposition: attachment; "
                      "filename=\"dropped.txt\"\r\n",
                      "dropped\n")},
  });
  TGrabFolder folder;
  fs::create_directory(folder / "shots");
  const std::string missing = std::string(VISTREL_FIXTURES) + "/pages/missing.html";
  const std::vector<std::string> list = {CoordsPage(1280, 1200), server.Url("/moved"), missing,
                                         server.Url("/dropper")};
  WriteList(folder / "list.txt", list);
  for (const bool toStandardOutput : {false, true}) {
    SCOPED_TRACE(toStandardOutput ? "standard output" : "file");
    fs::remove_all(folder / "shots");
    fs::create_directory(folder / "shots");
    const std::string report = toStandardOutput ? "-" : folder / "report.jsonl";
    const TGrabRun run = RunGrabProgram(
        {"--list", folder / "list.txt", "-o", folder / "shots/", "--report", report});
    EXPECT_EQ(run.status, 1) << run.errors;
    const std::vector<json> lines =
        ReportLines(toStandardOutput ? run.output : vistrel_test::ReadWhole(report));
    ASSERT_EQ(lines.size(), list.size()) << run.errors;
    for (size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(lines[i]["address"], list[i]);
      for (const char* key : {"result", "final_address", "title", "http_status", "file", "width",
                              "height", "bytes", "seconds", "attempts", "notices", "error"})
        EXPECT_TRUE(lines[i].contains(key)) << i << " " << key;
    }

    const json& file = lines[0];
    EXPECT_EQ(file["result"], "saved");
    EXPECT_TRUE(file["error"].is_null());
    EXPECT_EQ(file["width"], 1280);
    EXPECT_EQ(file["height"], 1200);
    ASSERT_TRUE(file["file"].is_string());
    EXPECT_EQ(file["bytes"], fs::file_size(file["file"].get<std::string>()));
    EXPECT_GT(file["seconds"]["load"].get<double>(), 0);
    EXPECT_GT(file["seconds"]["capture"].get<double>(), 0);
    EXPECT_GT(file["seconds"]["save"].get<double>(), 0);
    EXPECT_EQ(file["attempts"], 1);

    const json& moved = lines[1];
    EXPECT_EQ(moved["result"], "saved");
    EXPECT_EQ(moved["final_address"], server.Url("/landed"));
    EXPECT_EQ(moved["title"], "Landed");
    EXPECT_EQ(moved["http_status"], 200);
    EXPECT_EQ(moved["height"], 1500);

    const json& failed = lines[2];
    EXPECT_EQ(failed["result"], "failed");
    ASSERT_TRUE(failed["error"].is_string());
    EXPECT_EQ(failed["error"].get<std::string>().rfind("cannot load the page", 0), 0u)
        << failed["error"];
    EXPECT_TRUE(failed["file"].is_null());
    EXPECT_TRUE(failed["width"].is_null());

    const json& dropper = lines[3];
    EXPECT_EQ(dropper["result"], "saved");
    EXPECT_EQ(dropper["notices"], json::array({"Refused a download of " + server.Url("/file")}));

    // Every saved file is there, and nothing else.
    std::vector<std::string> named;
    for (const json& line : lines)
      if (line["file"].is_string()) named.push_back(fs::path(line["file"].get<std::string>()));
    std::vector<std::string> present;
    for (const auto& e : fs::directory_iterator(folder / "shots")) present.push_back(e.path());
    std::sort(named.begin(), named.end());
    std::sort(present.begin(), present.end());
    EXPECT_EQ(named, present);
  }
}

// A stopped run resumes: a second run with --skip-existing loads nothing that the first run
// saved (the server sees no request), reports those addresses as skipped with their files,
// and adds to the report rather than replacing it. Into one file the file itself tells.
TEST(GrabMany, ASecondRunWithSkipExistingLoadsNothing) {
  TLocalServer server({{"/a", Page("A")}, {"/b", Page("B")}});
  TGrabFolder folder;
  fs::create_directory(folder / "shots");
  const std::vector<std::string> list = {server.Url("/a"), CoordsPage(400, 300), server.Url("/b")};
  WriteList(folder / "list.txt", list);
  const std::vector<std::string> args = {"--list",          folder / "list.txt", "-o",
                                         folder / "shots/", "--report",          folder / "r.jsonl",
                                         "--skip-existing"};
  const TGrabRun first = RunGrabProgram(args);
  ASSERT_EQ(first.status, 0) << first.errors;
  const int requests = server.Accepted();
  EXPECT_EQ(requests, 2);
  const std::vector<std::string> files = folder.Entries();

  const TGrabRun second = RunGrabProgram(args);
  EXPECT_EQ(second.status, 0) << second.errors;
  EXPECT_EQ(server.Accepted(), requests);
  EXPECT_EQ(folder.Entries(), files);
  EXPECT_NE(second.errors.find("0 of 3 pages saved, 3 skipped"), std::string::npos)
      << second.errors;
  const std::vector<json> lines = ReportLines(vistrel_test::ReadWhole(folder / "r.jsonl"));
  ASSERT_EQ(lines.size(), 6u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(lines[3 + i]["address"], list[i]);
    EXPECT_EQ(lines[3 + i]["result"], "skipped");
    EXPECT_EQ(lines[3 + i]["file"], lines[i]["file"]);
  }

  // A file removed since is made again, the others are still skipped.
  fs::remove(lines[2]["file"].get<std::string>());
  const TGrabRun third = RunGrabProgram(args);
  EXPECT_EQ(third.status, 0) << third.errors;
  EXPECT_EQ(server.Accepted(), requests + 1);

  // Into one file: there, it stands for every address of the run.
  for (const std::string& out : {folder / "one.png", folder / "all.pdf"}) {
    const std::vector<std::string> pages =
        out.ends_with(".pdf") ? list : std::vector<std::string>{list[0]};
    std::vector<std::string> run = {"-o", out, "--skip-existing"};
    run.insert(run.end(), pages.begin(), pages.end());
    ASSERT_EQ(RunGrabProgram(run).status, 0) << out;
    const int before = server.Accepted();
    const TGrabRun again = RunGrabProgram(run);
    EXPECT_EQ(again.status, 0) << again.errors;
    EXPECT_EQ(server.Accepted(), before) << out;
  }
}

// A page that failed to load is tried again, up to --retries more times; a page the server
// refuses for good (404) is not.
TEST(GrabMany, RetriesTryAFailedLoadAgain) {
  // Requests are counted by path: the engine may open a connection ahead of need that never
  // asks for anything.
  std::atomic<int> busyAsked{0}, goneAsked{0};
  TLocalServer server([&](const std::string& request) {
    if (request.rfind("GET /busy ", 0) == 0) {
      ++busyAsked;
      return Whole("503 Service Unavailable", "Content-Type: text/html\r\n",
                   "<html><body>busy</body></html>");
    }
    if (request.rfind("GET /gone ", 0) == 0) ++goneAsked;
    return Whole("404 Not Found", "Content-Type: text/html\r\n", "<html><body>gone</body></html>");
  });
  TGrabFolder folder;
  const TGrabRun run = RunGrabProgram({"-o", folder.Path(), "--retries", "2", "--report", "-",
                                       server.Url("/busy"), server.Url("/gone")});
  EXPECT_EQ(run.status, 1) << run.errors;
  EXPECT_EQ(busyAsked, 3) << run.errors;
  EXPECT_EQ(goneAsked, 1) << run.errors;
  const std::vector<json> lines = ReportLines(run.output);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["attempts"], 3);
  EXPECT_EQ(lines[0]["http_status"], 503);
  EXPECT_EQ(lines[0]["error"], "the server answered with HTTP status 503");
  EXPECT_EQ(lines[1]["attempts"], 1);
  EXPECT_NE(run.errors.find("HTTP status 503; trying again (2 of 2)"), std::string::npos)
      << run.errors;
}

// Pages in flight at once finish in any order; what the run makes keeps the list's: the same
// files, names and pixels as one page at a time, the report and the "saved" lines in list
// order, the PDF's pages in list order. The pages that answer late (each from a server of its
// own, which answers one request at a time) are the early ones of the list.
TEST(GrabMany, PagesInFlightKeepTheListOrder) {
  using TClock = std::chrono::steady_clock;
  const std::vector<int> delays = {1500, 0, 450, 0};
  std::vector<std::unique_ptr<TLocalServer>> servers;
  std::vector<std::unique_ptr<std::atomic<TClock::rep>>> asked;
  for (size_t i = 0; i < delays.size(); ++i) {
    asked.push_back(std::make_unique<std::atomic<TClock::rep>>(0));
    std::atomic<TClock::rep>* when = asked.back().get();
    const int delay = delays[i];
    const std::string body = "<!DOCTYPE html><html><head><title>Page " + std::to_string(i) +
                             "</title></head><body style=\"margin:0\"><div style=\"height:" +
                             std::to_string(1100 + 200 * i) + "px;background:rgb(" +
                             std::to_string(40 * i) + ",128,255)\"></div></body></html>";
    servers.push_back(std::make_unique<TLocalServer>([=](const std::string& request) {
      if (request.rfind("GET / ", 0) == 0 && *when == 0)
        *when = TClock::now().time_since_epoch().count();
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      return Whole("200 OK", "Content-Type: text/html\r\n", body);
    }));
  }
  const std::string missing = std::string(VISTREL_FIXTURES) + "/pages/missing.html";
  const std::vector<std::string> list = {
      servers[0]->Url(), CoordsPage(1280, 900), servers[1]->Url(),     missing,
      servers[2]->Url(), servers[3]->Url(),     CoordsPage(1280, 1300)};
  TGrabFolder folder;
  WriteList(folder / "list.txt", list);

  struct TOutcome {
    std::vector<std::string> results, names, bytes;
    std::string savedOrder, pdfPages;
    bool overlapped = false;
  };
  const auto runWith = [&](const std::string& jobs) {
    TOutcome outcome;
    for (auto& when : asked) *when = 0;
    const fs::path shots = folder / ("shots" + jobs);
    fs::create_directory(shots);
    const TGrabRun run = RunGrabProgram({"--jobs", jobs, "--list", folder / "list.txt", "-o",
                                         shots.string() + "/", "--format", "bmp", "--report", "-"});
    EXPECT_EQ(run.status, 1) << run.errors;
    for (const json& line : ReportLines(run.output)) {
      outcome.results.push_back(line["address"].get<std::string>() + " " +
                                line["result"].get<std::string>());
      if (!line["file"].is_string()) continue;
      const std::string file = line["file"];
      // The names differ only by the second they were made in.
      outcome.names.push_back(std::regex_replace(fs::path(file).filename().string(),
                                                 std::regex("^VST_[0-9-]+_[0-9-]+_"), "VST_"));
      outcome.bytes.push_back(vistrel_test::ReadWhole(file));
    }
    const std::regex saved(R"(\[(\d+)/\d+\] saved)");
    for (std::sregex_iterator m(run.errors.begin(), run.errors.end(), saved), end; m != end; ++m)
      outcome.savedOrder += (*m)[1].str() + " ";
    // The third page of the list was asked for before the first had its answer.
    outcome.overlapped =
        *asked[1] != 0 && *asked[0] != 0 &&
        TClock::duration(*asked[1] - *asked[0]) < std::chrono::milliseconds(delays[0]);

    const std::string pdf = folder / ("all" + jobs + ".pdf");
    const TGrabRun pdfRun =
        RunGrabProgram({"--jobs", jobs, "--list", folder / "list.txt", "-o", pdf, "--quiet"});
    EXPECT_EQ(pdfRun.status, 1) << pdfRun.errors;
    const std::string info = RunTool("pdfinfo -f 1 -l 10 '" + pdf + "'");
    const std::regex size(R"(Page +\d+ size: +(\d+ x \d+ pts))");
    for (std::sregex_iterator m(info.begin(), info.end(), size), end; m != end; ++m)
      outcome.pdfPages += (*m)[1].str() + "; ";
    return outcome;
  };

  const TOutcome one = runWith("1");
  const TOutcome three = runWith("3");
  EXPECT_FALSE(one.overlapped);
  EXPECT_TRUE(three.overlapped);
  ASSERT_EQ(one.results.size(), list.size());
  EXPECT_EQ(one.results[3], missing + " failed");
  EXPECT_EQ(three.results, one.results);
  EXPECT_EQ(one.savedOrder, "1 2 3 5 6 7 ");
  EXPECT_EQ(three.savedOrder, one.savedOrder);
  ASSERT_EQ(one.names.size(), 6u);
  EXPECT_EQ(three.names, one.names);
  for (size_t i = 0; i < one.bytes.size() && i < three.bytes.size(); ++i)
    EXPECT_TRUE(three.bytes[i] == one.bytes[i]) << one.names[i];
  EXPECT_EQ(one.pdfPages,
            "1280 x 1100 pts; 1280 x 1000 pts; 1280 x 1300 pts; 1280 x 1500 pts; "
            "1280 x 1700 pts; 1280 x 1300 pts; ");
  EXPECT_EQ(three.pdfPages, one.pdfPages);
}
