#pragma once

// The run's account for scripts: JSON Lines, one object per address, written the moment the
// address is done with (saved, failed or skipped), so that a script can follow a long run and a
// stopped run leaves the lines of everything it finished. Standard output or a file.

#include <cstdio>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

class EReportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the run learnt about one address. Fields the run did not get to (the load failed, the
// file is one PDF still open) stay empty and are written as null.
struct TPageReport {
  enum class TResult { saved, failed, skipped };
  std::string Address;  // as given
  TResult Result = TResult::failed;
  std::string FinalAddress;  // where the page ended up, after redirects
  std::string Title;
  int HttpStatus = 0;  // 0: none (a local file, or no answer)
  std::string File;
  int Width = 0, Height = 0;       // of the image saved, after any selection
  std::optional<long long> Bytes;  // of the file written for this page alone
  double LoadSeconds = 0, CaptureSeconds = 0, SaveSeconds = 0;
  int Attempts = 0;
  std::vector<std::string> Notices;
  std::string Error;
};

// The object of one line, without the line's end.
std::string ReportLine(const TPageReport& page);

class TGrabReport {
 public:
  // "-" is standard output. A file is created, or replaced; with `append` it keeps what an
  // earlier run wrote. Raises EReportError with a one-line reason when it cannot be opened.
  TGrabReport(const std::string& path, bool append);
  ~TGrabReport();
  TGrabReport(const TGrabReport&) = delete;
  TGrabReport& operator=(const TGrabReport&) = delete;

  // Writes and flushes one line. Raises EReportError when the line cannot be written (a full
  // disk, a closed pipe); the run tells it once and goes on without a report.
  void Write(const TPageReport& page);
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  std::FILE* out_ = nullptr;
  bool own_ = false;
};

// The files an earlier run's report says it saved, by address (the last line of an address
// counts). Lines that are not objects of this report are passed over; a missing file is an
// empty map. Raises EReportError when the file exists and cannot be read.
std::map<std::string, std::string> SavedFilesInReport(const std::string& path);

struct TGrabOptions;

// For each address of the run, in order: with --skip-existing, the file an earlier run saved it
// to that is still there (the output file itself when there is one; into a folder, what the
// report names), else "". Raises EReportError when the earlier report cannot be read.
std::vector<std::string> ExistingOutputs(const TGrabOptions& options);
