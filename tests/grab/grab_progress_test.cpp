#include "grab/grab_progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

namespace {

// What a terminal shows after `text`: line ends, carriage returns, "erase to the end of the
// line" and "cursor up", the only controls the progress uses.
std::vector<std::string> Screen(const std::string& text) {
  std::vector<std::string> lines(1);
  size_t row = 0, col = 0;
  const std::regex token("\033\\[K|\033\\[A|\r|\n|[^\r\n\033]+");
  for (std::sregex_iterator m(text.begin(), text.end(), token), end; m != end; ++m) {
    const std::string t = m->str();
    if (t == "\r") {
      col = 0;
    } else if (t == "\n") {
      col = 0;
      if (++row == lines.size()) lines.emplace_back();
    } else if (t == "\033[K") {
      lines[row].resize(std::min(col, lines[row].size()));
    } else if (t == "\033[A") {
      row = row > 0 ? row - 1 : 0;
    } else {
      lines[row].resize(std::max(lines[row].size(), col));
      lines[row].replace(col, t.size(), t);
      col += t.size();
    }
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// A progress writing into memory, as on a terminal or not.
class TCapturedProgress {
 public:
  TCapturedProgress(bool terminal, int total)
      : out_(open_memstream(&text_, &size_)), progress_(out_, terminal, false, total) {}
  ~TCapturedProgress() {
    std::fclose(out_);
    std::free(text_);
  }
  TGrabProgress& operator*() { return progress_; }
  TGrabProgress* operator->() { return &progress_; }
  std::string Text() {
    std::fflush(out_);
    return std::string(text_, size_);
  }

 private:
  char* text_ = nullptr;
  size_t size_ = 0;
  std::FILE* out_;
  TGrabProgress progress_;
};

}  // namespace

// With pages in flight, a terminal shows a line for each under the lines told for good, and
// each goes when its page is done; the summary leaves none behind.
TEST(GrabProgress, PagesInFlightHaveALineEachOnATerminal) {
  TCapturedProgress progress(true, 3);
  progress->ShowPagesInFlight();
  progress->InFlight(1, "loading...");
  progress->InFlight(2, "loading...");
  progress->Begin(1, "http://a/");
  progress->Loading();
  progress->InFlight(3, "loading...");
  progress->Capturing(1280, 2000);
  progress->Tiles(1, 2);
  EXPECT_EQ(Screen(progress.Text()),
            (std::vector<std::string>{"[1/3] http://a/",
                                      "[1/3] [####################....................] 1/2 "
                                      "tiles of 1280 x 2000",
                                      "[2/3] loading...", "[3/3] loading..."}));

  progress->InFlight(1, "saving...");
  progress->Begin(2, "http://b/");
  progress->Failed("the server answered with HTTP status 500");
  progress->Saved(1, "a.png", 2);
  EXPECT_EQ(
      Screen(progress.Text()),
      (std::vector<std::string>{"[1/3] http://a/", "[2/3] http://b/",
                                "[2/3] FAILED http://b/: the server answered with HTTP status 500",
                                "[1/3] saved a.png (2 tiles)", "[3/3] loading..."}));

  progress->Begin(3, "http://c/");
  progress->Finish(1.5, true);
  const std::vector<std::string> screen = Screen(progress.Text());
  ASSERT_EQ(screen.size(), 7u);
  EXPECT_EQ(screen[4], "[3/3] http://c/");
  EXPECT_EQ(screen[5], "vistrel-grab: 1 of 3 pages saved, 1 failed, interrupted in 1.5 s:");
}

// Elsewhere (a log, a pipe) the pages in flight add nothing: every step is one plain line.
TEST(GrabProgress, PagesInFlightAddNothingToALog) {
  TCapturedProgress progress(false, 2);
  progress->ShowPagesInFlight();
  progress->InFlight(2, "loading...");
  progress->Begin(1, "http://a/");
  progress->Loading();
  progress->InFlight(1, "saving...");
  progress->Saved(1, "a.png", 1);
  EXPECT_EQ(progress.Text(), "[1/2] http://a/\n[1/2] loading\n[1/2] saved a.png (1 tile)\n");
}
