/*
 * Turns each page's record into one JSON line, writes the lines to standard output or a file, and
 * reads an earlier run's lines back to find addresses already saved. Each Write builds its line
 * with ReportLine and flushes it before returning. ExistingOutputs answers one entry per address:
 * all empty without SkipExisting; with one output file, that file's existence stands for every
 * address; into a folder, SavedFilesInReport maps address to file, and only files still on disk
 * count.
 */
#include "grab/grab_report.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "grab/grab_options.h"

namespace fs = std::filesystem;

namespace {

using nlohmann::json;

// Any result other than saved or skipped is written as "failed".
const char* ResultName(TPageReport::TResult result) {
  switch (result) {
    case TPageReport::TResult::saved:
      return "saved";
    case TPageReport::TResult::skipped:
      return "skipped";
    default:
      return "failed";
  }
}

json TextOrNull(const std::string& text) { return text.empty() ? json(nullptr) : json(text); }

// Seconds to the millisecond: finer is noise, and the lines stay short.
double Rounded(double seconds) {
  // Adding a half before truncating rounds to the nearest millisecond: 1.2345 s gives 1234.5 + 0.5
  // = 1235, so 1.235.
  return static_cast<double>(static_cast<long long>(seconds * 1000 + 0.5)) / 1000;
}

}  // namespace

std::string ReportLine(const TPageReport& page) {
  json line;
  line["address"] = page.Address;
  line["result"] = ResultName(page.Result);
  line["final_address"] = TextOrNull(page.FinalAddress);
  line["title"] = TextOrNull(page.Title);
  // Zero or a negative status becomes null, as do zero widths and heights below.
  line["http_status"] = page.HttpStatus > 0 ? json(page.HttpStatus) : json(nullptr);
  line["file"] = TextOrNull(page.File);
  line["width"] = page.Width > 0 ? json(page.Width) : json(nullptr);
  line["height"] = page.Height > 0 ? json(page.Height) : json(nullptr);
  line["bytes"] = page.Bytes ? json(*page.Bytes) : json(nullptr);
  line["seconds"] = {{"load", Rounded(page.LoadSeconds)},
                     {"capture", Rounded(page.CaptureSeconds)},
                     {"save", Rounded(page.SaveSeconds)}};
  line["attempts"] = page.Attempts;
  line["notices"] = page.Notices;
  line["error"] = TextOrNull(page.Error);
  // A page title or an address is not always valid UTF-8 (a page may declare one encoding and
  // send another); such bytes become U+FFFD rather than ending the run.
  return line.dump(-1, ' ', false, json::error_handler_t::replace);
}

TGrabReport::TGrabReport(const std::string& path, bool append) : path_(path) {
  if (path == "-") {
    out_ = stdout;
    return;
  }
  // Append keeps an earlier run's lines; otherwise the file is emptied.
  out_ = std::fopen(path.c_str(), append ? "ae" : "we");
  if (out_ == nullptr)
    throw EReportError("cannot write the report " + path + ": " + std::strerror(errno));
  own_ = true;
}

TGrabReport::~TGrabReport() {
  // Standard output never sets own_, so it is never closed here.
  if (own_) std::fclose(out_);
}

void TGrabReport::Write(const TPageReport& page) {
  const std::string line = ReportLine(page) + "\n";
  // Flushing every line lets a script follow the run and leaves the finished lines if the run
  // stops.
  if (std::fwrite(line.data(), 1, line.size(), out_) != line.size() || std::fflush(out_) != 0)
    throw EReportError("cannot write the report " + (path_ == "-" ? "to standard output" : path_) +
                       ": " + std::strerror(errno));
}

std::map<std::string, std::string> SavedFilesInReport(const std::string& path) {
  std::map<std::string, std::string> saved;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // Only a missing report counts as empty; any other open failure is raised.
    if (errno == ENOENT) return saved;
    throw EReportError("cannot read the report " + path + ": " + std::strerror(errno));
  }
  std::string text;
  while (std::getline(in, text)) {
    // Parsing without exceptions yields a discarded value for a broken line, which is not an
    // object and is passed over.
    const json line = json::parse(text, nullptr, false);
    if (!line.is_object()) continue;
    const auto address = line.find("address");
    const auto file = line.find("file");
    const auto result = line.find("result");
    if (address == line.end() || !address->is_string() || file == line.end() ||
        !file->is_string() || result == line.end() || !result->is_string())
      continue;
    const std::string how = *result;
    // A later line of the same address replaces the earlier file; a failed line leaves an earlier
    // saved entry in place.
    if (how == "saved" || how == "skipped") saved[*address] = *file;
  }
  return saved;
}

std::vector<std::string> ExistingOutputs(const TGrabOptions& options) {
  std::vector<std::string> existing(options.Addresses.size());
  // The vector already holds one empty string per address.
  if (!options.SkipExisting) return existing;
  std::error_code ec;
  if (!options.ToFolder()) {
    // One file for the run (one page, or one PDF only ever written whole at the end of a run
    // that was not stopped): there, it holds every address.
    if (fs::exists(options.OutputFile, ec))
      std::fill(existing.begin(), existing.end(), options.OutputFile);
    return existing;
  }
  const std::map<std::string, std::string> saved = SavedFilesInReport(options.ReportPath);
  for (size_t i = 0; i < existing.size(); ++i) {
    const auto found = saved.find(options.Addresses[i]);
    // Errors while checking are swallowed into ec, so a file that cannot be checked counts as
    // absent.
    if (found != saved.end() && fs::exists(found->second, ec)) existing[i] = found->second;
  }
  return existing;
}
