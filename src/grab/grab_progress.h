#pragma once

// What vistrel-grab tells while it works, on standard error: each address as it starts, its
// loading, the tiles captured, the file saved or the reason it failed, and a summary at the
// end. On a terminal the tiles show as a bar redrawn in place; elsewhere (a log, a pipe) every
// step is one plain line and the tiles only their final count, so logs stay readable.
// Quiet: failures and notices of failure only.

#include <cstdio>
#include <map>
#include <string>
#include <vector>

class TGrabProgress {
 public:
  // `out` is where the messages go (standard error in the program); `terminal` whether it is
  // a terminal, `quiet` whether progress and summary are wanted at all.
  TGrabProgress(std::FILE* out, bool terminal, bool quiet, int total);

  void Begin(int index, const std::string& address);
  void Loading();
  // The page is there (or the time-out came); the capture of width x height starts.
  void Capturing(int width, int height);
  void Tiles(int done, int total);
  // A line about the page that is not a failure (a dialog the page opened, a time-out).
  void Notice(const std::string& text);
  // The same about page `index` (1-based), which may be one before the page in progress.
  void Notice(int index, const std::string& text);
  // The file of page `index` (1-based) is written; `tiles` is what its capture took. A page is
  // saved while the next one loads, so this may come after the next page's Begin.
  void Saved(int index, const std::string& file, int tiles);
  // The page in progress failed; or page `index` at `address`, whose save failed.
  void Failed(const std::string& reason);
  void Failed(int index, const std::string& address, const std::string& reason);
  // The page in progress is not loaded: `file`, saved by an earlier run, is there.
  void Skipped(const std::string& file);
  int TilesDone() const { return tilesDone_; }
  // A failure of the run rather than of one page (the PDF could not be written); told even
  // when quiet, and counted among the failures.
  void RunFailed(const std::string& reason);
  // The summary; `interrupted` when the run was stopped before its end.
  void Finish(double seconds, bool interrupted);

  // Pages in flight at once (vistrel-grab --jobs): on a terminal each has a line of its own,
  // redrawn in place under the lines told for good, from its load to its file; elsewhere
  // nothing changes. `state` is what the page is waiting for ("loading", "saving").
  void ShowPagesInFlight() { board_ = true; }
  void InFlight(int index, const std::string& state);
  void Landed(int index);

  int SavedCount() const { return saved_; }
  int SkippedCount() const { return skipped_; }
  int FailedCount() const { return static_cast<int>(failures_.size()); }

 private:
  std::string Prefix() const { return Prefix(index_); }
  std::string Prefix(int index) const;
  void Line(const std::string& text);
  void ClearBar();
  void DrawBoard();

  std::FILE* out_;
  bool terminal_;
  bool quiet_;
  int total_;
  int index_ = 0;
  std::string address_;
  int tilesDone_ = 0;
  int tilesTotal_ = 0;
  std::string size_;  // "1280 x 9000" of the capture in progress
  // Lines of the bar (or of the pages in flight) shown under the last line told for good.
  int barLines_ = 0;
  bool board_ = false;
  std::map<int, std::string> inFlight_;  // page (1-based) -> its line's text after the prefix
  int saved_ = 0;
  int skipped_ = 0;
  std::vector<std::string> failures_;
};
