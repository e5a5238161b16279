/*
 * Reports a run's progress on one stream: plain lines on a pipe or file, and on a terminal also
 * lines redrawn in place, either a tile bar for the current page or, when board_ is set, one line
 * per page in flight. Lines that stay go through Line, which first erases what was drawn in place
 * (counted in barLines_) and then redraws the board beneath them. Begin sets index_ and address_,
 * which Loading, Capturing, Tiles and the one-argument Notice and Failed then use. Saved, Failed
 * and Skipped feed the counts Finish sums up. Quiet mode silences everything except failures and
 * RunFailed.
 */
#include "grab/grab_progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace {

// The column count of out's terminal; 80 when the stream is not a terminal or reports 20 columns
// or fewer.
int TerminalWidth(std::FILE* out) {
  winsize size{};
  if (ioctl(fileno(out), TIOCGWINSZ, &size) == 0 && size.ws_col > 20) return size.ws_col;
  return 80;
}

// At most `width` bytes of UTF-8 text, cut at a character boundary with "..." at the end.
std::string Shortened(const std::string& text, size_t width) {
  if (text.size() <= width) return text;
  if (width <= 3) return text.substr(0, width);
  // Steps back over UTF-8 continuation bytes (10xxxxxx) so the cut falls before a character's lead
  // byte: with width 10 the cut starts at 7, and the result is at most 7 bytes plus "...", never
  // over width.
  size_t cut = width - 3;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut) + "...";
}

}  // namespace

TGrabProgress::TGrabProgress(std::FILE* out, bool terminal, bool quiet, int total)
    : out_(out), terminal_(terminal), quiet_(quiet), total_(total) {}

std::string TGrabProgress::Prefix(int index) const {
  return "[" + std::to_string(index) + "/" + std::to_string(total_) + "] ";
}

// The cursor sits on the last line drawn in place, which was left open, so this clears that line,
// then moves up and clears each line above it, leaving the cursor at the start of the first.
void TGrabProgress::ClearBar() {
  if (barLines_ == 0) return;
  std::fputs("\r\033[K", out_);
  for (int line = 1; line < barLines_; ++line) std::fputs("\033[A\033[K", out_);
  barLines_ = 0;
}

void TGrabProgress::Line(const std::string& text) {
  ClearBar();
  std::fprintf(out_, "%s\n", text.c_str());
  DrawBoard();
  std::fflush(out_);
}

// The lines of the pages in flight, the last one left open (the cursor stays on it).
void TGrabProgress::DrawBoard() {
  if (!board_ || !terminal_ || quiet_ || inFlight_.empty()) return;
  // One column short of the terminal so no line wraps: a wrapped line would take two screen lines
  // while barLines_ counts one, and ClearBar would leave part of the board behind.
  const size_t width = static_cast<size_t>(TerminalWidth(out_) - 1);
  std::string text;
  for (const auto& [index, state] : inFlight_) {
    if (!text.empty()) text += "\n";
    text += Shortened(Prefix(index) + state, width);
  }
  std::fputs(text.c_str(), out_);
  barLines_ = static_cast<int>(inFlight_.size());
}

void TGrabProgress::InFlight(int index, const std::string& state) {
  if (!board_ || !terminal_ || quiet_) return;
  inFlight_[index] = state;
  ClearBar();
  DrawBoard();
  std::fflush(out_);
}

void TGrabProgress::Landed(int index) {
  // A page not on the board has nothing to redraw.
  if (inFlight_.erase(index) == 0 || !terminal_ || quiet_) return;
  ClearBar();
  DrawBoard();
  std::fflush(out_);
}

void TGrabProgress::Begin(int index, const std::string& address) {
  index_ = index;
  address_ = address;
  tilesDone_ = tilesTotal_ = 0;
  size_.clear();
  if (!quiet_) Line(Prefix() + address);
}

void TGrabProgress::Loading() {
  if (quiet_) return;
  if (terminal_ && board_) {
    InFlight(index_, "loading...");
  } else if (terminal_) {
    // With no board the text is left without a newline, so the next Line or Tiles overwrites it in
    // place; setting barLines_ to 1 lets ClearBar erase it.
    ClearBar();
    std::fputs((Prefix() + "loading...").c_str(), out_);
    std::fflush(out_);
    barLines_ = 1;
  } else {
    Line(Prefix() + "loading");
  }
}

void TGrabProgress::Capturing(int width, int height) {
  size_ = std::to_string(width) + " x " + std::to_string(height);
  // On a terminal the size is shown only inside the tile bar.
  if (quiet_ || terminal_) return;
  Line(Prefix() + "capturing " + size_ + " pixels");
}

void TGrabProgress::Tiles(int done, int total) {
  tilesDone_ = done;
  tilesTotal_ = total;
  if (quiet_ || !terminal_ || total <= 0) return;
  const std::string count =
      " " + std::to_string(done) + "/" + std::to_string(total) + " tiles of " + size_;
  const int width = TerminalWidth(out_);
  // Sizes the bar to fit between prefix and count, within 5 to 40 characters; the 3 covers the two
  // brackets and the spare last column.
  const int barWidth =
      std::clamp(width - static_cast<int>(Prefix().size() + count.size()) - 3, 5, 40);
  // The product is taken in long long before dividing, and done above total fills the bar no
  // further: with barWidth 40 and 3 of 8 tiles, 40 * 3 / 8 gives 15 '#' and 25 '.'.
  const int filled =
      static_cast<int>(static_cast<long long>(barWidth) * std::min(done, total) / total);
  const std::string bar =
      Prefix() + "[" + std::string(filled, '#') + std::string(barWidth - filled, '.') + "]" + count;
  if (board_) {
    // The board adds the prefix itself, so it is cut off here.
    InFlight(index_, bar.substr(Prefix().size()));
    return;
  }
  std::fputs(("\r\033[K" + Shortened(bar, static_cast<size_t>(width - 1))).c_str(), out_);
  std::fflush(out_);
  barLines_ = 1;
}

void TGrabProgress::Notice(const std::string& text) { Notice(index_, text); }

void TGrabProgress::Notice(int index, const std::string& text) {
  if (!quiet_) Line(Prefix(index) + "note: " + text);
}

void TGrabProgress::Saved(int index, const std::string& file, int tiles) {
  ++saved_;
  // The page leaves the board even when quiet, so a later redraw does not show it.
  inFlight_.erase(index);
  if (quiet_) return;
  std::string line = Prefix(index) + "saved " + file;
  if (tiles > 0) line += " (" + std::to_string(tiles) + (tiles == 1 ? " tile)" : " tiles)");
  Line(line);
}

void TGrabProgress::Failed(const std::string& reason) { Failed(index_, address_, reason); }

void TGrabProgress::Failed(int index, const std::string& address, const std::string& reason) {
  inFlight_.erase(index);
  failures_.push_back(address + ": " + reason);
  // A failure is told even when quiet: a script must be able to learn why it got status 1.
  Line(Prefix(index) + "FAILED " + address + ": " + reason);
}

void TGrabProgress::Skipped(const std::string& file) {
  ++skipped_;
  if (!quiet_) Line(Prefix() + "skipped, " + file + " is there");
}

void TGrabProgress::RunFailed(const std::string& reason) {
  failures_.push_back(reason);
  Line("vistrel-grab: " + reason);
}

void TGrabProgress::Finish(double seconds, bool interrupted) {
  // Pages an interrupted run left in flight end with it.
  inFlight_.clear();
  // Prints, for example, "vistrel-grab: 3 of 5 pages saved, 1 skipped, 1 failed in 12.3 s:"
  // followed by one indented line per failure; the summary ends in "." when nothing failed.
  if (quiet_) return;
  char time[32];
  std::snprintf(time, sizeof time, "%.1f", seconds);
  std::string line = "vistrel-grab: " + std::to_string(saved_) + " of " + std::to_string(total_) +
                     (total_ == 1 ? " page" : " pages") + " saved";
  if (skipped_ > 0) line += ", " + std::to_string(skipped_) + " skipped";
  if (!failures_.empty()) line += ", " + std::to_string(failures_.size()) + " failed";
  if (interrupted) line += ", interrupted";
  line += " in " + std::string(time) + " s";
  Line(line + (failures_.empty() ? "." : ":"));
  for (const std::string& failure : failures_) Line("  " + failure);
}
