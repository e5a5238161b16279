#pragma once

#include <string>
#include <vector>

// What a batch over an address list did, kept while it runs and given as the last lines of
// the log, so that someone who left a long batch alone learns at the end which addresses
// need another look.
class TBatchReport {
 public:
  struct TFailure {
    std::string Address;
    std::string Reason;
  };

  // A page went into the document. `afterTimeout`: captured before it had finished loading,
  // because the time-out or the batch's own bound ran out.
  void PageAdded(const std::string& address, bool afterTimeout);
  // An address gave no page of its own, or a page that only says why it failed (`Reason`).
  void Failed(const std::string& address, const std::string& reason);
  // How the batch ended when it did not reach the end of the list.
  void Stopped() { stopped_ = true; }
  void EndedByError(const std::string& message) { error_ = message; }

  int PagesAdded() const { return pagesAdded_; }
  const std::vector<std::string>& TimedOut() const { return timedOut_; }
  const std::vector<TFailure>& Failures() const { return failures_; }

  // The summary, one log line each: the counts first, then an address per line.
  std::vector<std::string> Summary() const;

  // An address as the log shows it: an empty one must still be visible.
  static std::string Shown(const std::string& address);

 private:
  int pagesAdded_ = 0;
  std::vector<std::string> timedOut_;
  std::vector<TFailure> failures_;
  bool stopped_ = false;
  std::string error_;
};
