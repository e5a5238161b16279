/*
 * Records per-address outcomes while a batch runs and turns them into log lines. The recording
 * calls only store; Summary reads everything afterwards.
 */
#include "workflow/batchreport.h"

namespace {

std::string Count(size_t n, const char* one, const char* many) {
  // The singular is used only for exactly one: 1 gives "1 page", 0 gives "0 pages".
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

void TBatchReport::PageAdded(const std::string& address, bool afterTimeout) {
  ++pagesAdded_;
  // A timed-out page is also counted in pagesAdded_, so the time-out count is part of the pages
  // added.
  if (afterTimeout) timedOut_.push_back(address);
}

void TBatchReport::Failed(const std::string& address, const std::string& reason) {
  failures_.push_back({address, reason});
}

std::string TBatchReport::Shown(const std::string& address) {
  return address.empty() ? "(empty line)" : address;
}

std::vector<std::string> TBatchReport::Summary() const {
  std::string how = "Batch finished";
  // An error outranks a stop request when both were recorded.
  if (!error_.empty())
    how = "Batch ended by an error";
  else if (stopped_)
    how = "Batch stopped on request";
  std::vector<std::string> lines;
  lines.push_back(how + ": " + Count(static_cast<size_t>(pagesAdded_), "page", "pages") +
                  " added to the PDF file, " + Count(timedOut_.size(), "page", "pages") +
                  " captured after a time-out, " + Count(failures_.size(), "address", "addresses") +
                  " failed.");
  if (!error_.empty()) lines.push_back("  Error: " + error_);
  for (const std::string& address : timedOut_)
    lines.push_back("  Captured after a time-out: " + Shown(address));
  for (const TFailure& f : failures_)
    lines.push_back("  Failed: " + Shown(f.Address) + ": " + f.Reason);
  return lines;
}
