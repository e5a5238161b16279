#include "grab/grab_report.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "grab/grab_options.h"
#include "grab/support/grab_folder.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using TTempFolder = vistrel_test::TGrabFolder;

}  // namespace

// Whatever a page calls itself stays one line of valid JSON: quotes, backslashes, line ends,
// control characters, and bytes that are not UTF-8 (which become U+FFFD).
TEST(GrabReport, EveryTitleIsOneLineOfJson) {
  TPageReport page;
  page.Address = "http://h/\"q\"";
  page.Result = TPageReport::TResult::saved;
  page.Title = std::string("a \"quoted\" \\ title\nwith\ta line end\x01 and \xff\xfe bytes");
  page.HttpStatus = 200;
  page.File = "shots/a.png";
  page.Width = 1280;
  page.Height = 900;
  page.Bytes = 1234;
  page.LoadSeconds = 0.25;
  page.Attempts = 1;
  page.Notices = {"Answered an alert: \"hi\""};
  const std::string line = ReportLine(page);
  EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  const json parsed = json::parse(line);
  EXPECT_EQ(parsed["address"], page.Address);
  EXPECT_EQ(parsed["result"], "saved");
  EXPECT_EQ(parsed["title"],
            "a \"quoted\" \\ title\nwith\ta line end\x01 and \xEF\xBF\xBD\xEF\xBF\xBD bytes");
  EXPECT_EQ(parsed["http_status"], 200);
  EXPECT_EQ(parsed["bytes"], 1234);
  EXPECT_EQ(parsed["seconds"]["load"], 0.25);
  EXPECT_EQ(parsed["notices"], json::array({"Answered an alert: \"hi\""}));
  EXPECT_TRUE(parsed["error"].is_null());

  // What the run did not learn is null, never an empty text or a zero.
  TPageReport failed;
  failed.Address = "missing.html";
  failed.Error = "cannot load the page";
  const json none = json::parse(ReportLine(failed));
  EXPECT_EQ(none["result"], "failed");
  for (const char* key :
       {"final_address", "title", "http_status", "file", "width", "height", "bytes"})
    EXPECT_TRUE(none[key].is_null()) << key;
}

// A resumed run into a folder learns from the earlier report which addresses have their file:
// the last saved line of an address counts, a file since removed does not, and lines that are
// not the report's are passed over.
TEST(GrabReport, AnEarlierReportTellsWhichFilesAreThere) {
  TTempFolder folder;
  for (const char* name : {"a.png", "b2.png"}) std::ofstream(folder / name) << "x";
  {
    std::ofstream report(folder / "r.jsonl");
    auto line = [&](const std::string& address, const char* result, const std::string& file) {
      TPageReport page;
      page.Address = address;
      page.Result = result == std::string("saved") ? TPageReport::TResult::saved
                                                   : TPageReport::TResult::failed;
      page.File = file;
      report << ReportLine(page) << "\n";
    };
    line("http://a/", "saved", folder / "a.png");
    line("http://b/", "saved", folder / "b1.png");  // removed since
    line("http://b/", "saved", folder / "b2.png");
    line("http://c/", "saved", folder / "c.png");  // removed since
    line("http://d/", "failed", folder / "a.png");
    report << "not json\n[1,2]\n{\"address\": 5}\n{\"address\": \"http://e/\", \"result\"";
  }
  TGrabOptions options;
  options.OutputFolder = folder.Path();
  options.ReportPath = folder / "r.jsonl";
  options.SkipExisting = true;
  options.Addresses = {"http://a/", "http://b/", "http://c/", "http://d/", "http://e/"};
  EXPECT_EQ(ExistingOutputs(options),
            (std::vector<std::string>{folder / "a.png", folder / "b2.png", "", "", ""}));
  options.SkipExisting = false;
  EXPECT_EQ(ExistingOutputs(options), std::vector<std::string>(5));

  // No earlier report: a first run.
  options.SkipExisting = true;
  options.ReportPath = folder / "none.jsonl";
  EXPECT_EQ(ExistingOutputs(options), std::vector<std::string>(5));
}
