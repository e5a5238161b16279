/*
 * Tests ParseGrabOptions, which turns command-line arguments into a TGrabOptions or throws
 * EUsageError with a one-line message, along with HidePasswordArgument and the help text. Most
 * tests write their lists, scripts and cookie files into a TTempFolder, which is removed at the
 * end of the test. The error tests run a table of argument vectors through UsageError and check
 * that each message contains a fragment and stays on one line. Some tests swap standard input or
 * standard output for a file or a pseudo-terminal, and restore it before they check the result.
 */
#include "grab/grab_options.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include "common/without_override.h"
#include "grab/grab_prepare_options.h"

namespace fs = std::filesystem;

namespace {

// A fresh folder under /tmp for one test, deleted with its contents when the object goes out of
// scope.
class TTempFolder {
 public:
  TTempFolder() {
    // The pattern is a writable array because mkdtemp rewrites the six trailing X characters in
    // place with the chosen name.
    char pattern[] = "/tmp/vistrel-grab-options-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  // Write permission is given back to "locked" before removal so that remove_all can enter it and
  // empty it. Error codes are taken, so neither call throws from the destructor; when no "locked"
  // folder exists, the call only sets ec, which is ignored.
  ~TTempFolder() {
    std::error_code ec;
    fs::permissions(path_ / "locked", fs::perms::owner_all, ec);
    fs::remove_all(path_, ec);
  }
  // Returns a string rather than a path, so that folder / "x.png" can sit directly in a vector of
  // string arguments.
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  std::string Path() const { return path_.string(); }

 private:
  fs::path path_;
};

// Returns the EUsageError message, or an empty string when parsing succeeds. An empty string
// contains no expected fragment, so a bad case that is accepted fails its find check. Any other
// exception escapes and fails the test.
std::string UsageError(const std::vector<std::string>& args) {
  try {
    ParseGrabOptions(args);
  } catch (const EUsageError& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(GrabOptions, DefaultsAndEveryOption) {
  TTempFolder folder;
  // An existing folder given to -o makes the output a folder. With no --format, the images are
  // PNG.
  const TGrabOptions defaults = ParseGrabOptions({"-o", folder.Path(), "example.com"});
  EXPECT_TRUE(defaults.ToFolder());
  EXPECT_EQ(defaults.OutputFolder, folder.Path());
  EXPECT_EQ(defaults.Format, TOutputFormat::ofPng);
  EXPECT_EQ(defaults.Quality, 75);
  EXPECT_EQ(defaults.PaperIndex, 0);
  EXPECT_FALSE(defaults.Selection);
  EXPECT_EQ(defaults.TimeoutSeconds, 60);
  EXPECT_EQ(defaults.ViewportWidth, 1280);
  EXPECT_EQ(defaults.ViewportHeight, 1000);
  EXPECT_TRUE(defaults.FixedElementsOnce);
  EXPECT_TRUE(defaults.LoadLazyContent);
  EXPECT_TRUE(defaults.OnePaintWhereFaster);
  EXPECT_TRUE(defaults.SettleAnimations);
  EXPECT_FALSE(defaults.Quiet);

  // Every option given once. "--" ends the options, so "-b.html" is taken as an address. The
  // upper-case X in "800X600" is accepted, and the .pdf extension of the output file sets the
  // format.
  const TGrabOptions all = ParseGrabOptions({"a.html",
                                             "--quality",
                                             "90",
                                             "--paper",
                                             "a4",
                                             "--select",
                                             "0,10,1280,3000",
                                             "--timeout",
                                             "5",
                                             "--viewport",
                                             "800X600",
                                             "--no-fixed-once",
                                             "--no-lazy-first",
                                             "--low-memory",
                                             "--no-settle",
                                             "--quiet",
                                             "-o",
                                             folder / "out.pdf",
                                             "--",
                                             "-b.html"});
  EXPECT_EQ(all.Addresses, (std::vector<std::string>{"a.html", "-b.html"}));
  EXPECT_EQ(all.OutputFile, folder / "out.pdf");
  EXPECT_EQ(all.Format, TOutputFormat::ofPdf);
  EXPECT_EQ(all.Quality, 90);
  // Paper names are counted in the order capture, A3, A4, so "a4" in lower case gives index 2.
  EXPECT_EQ(all.PaperIndex, 2);
  EXPECT_EQ(all.Selection, (TSelectionRect{0, 10, 1280, 3000}));
  EXPECT_EQ(all.TimeoutSeconds, 5);
  EXPECT_EQ(all.ViewportWidth, 800);
  EXPECT_EQ(all.ViewportHeight, 600);
  EXPECT_FALSE(all.FixedElementsOnce);
  EXPECT_FALSE(all.LoadLazyContent);
  EXPECT_FALSE(all.OnePaintWhereFaster);
  EXPECT_FALSE(all.SettleAnimations);
  EXPECT_TRUE(all.Quiet);

  // --format is allowed only with a folder output, and "JPG" in capitals maps to JPEG.
  const TGrabOptions jpegFolder = ParseGrabOptions({"-o", folder.Path(), "--format", "JPG", "x"});
  EXPECT_EQ(jpegFolder.Format, TOutputFormat::ofJpeg);
  // --help alone parses even though it gives no address.
  EXPECT_TRUE(ParseGrabOptions({"--help"}).Help);
}

// A list is a file a person keeps: notes and blank lines are skipped, a byte-order mark and
// blanks around an address are dropped, and a page named by a relative path is the file
// beside the list, wherever the run starts. Its addresses come after those of the command line.
TEST(GrabOptions, ListFileAddsItsAddressesAfterTheArguments) {
  TTempFolder folder;
  fs::create_directory(folder / "pages");
  { std::ofstream(folder / "pages/here.html") << "<p>here</p>"; }
  {
    // Written in binary so the CRLF ends reach the reader unchanged. The lines cover a byte-order
    // mark, a blank line, a note, an indented note, a line of only spaces and a tab, a padded
    // relative name, a missing file, a bare host, an absolute path and a lone byte that is not
    // valid UTF-8.
    std::ofstream(folder / "pages/list.txt", std::ios::binary)
        << "\xEF\xBB\xBFhttp://a/\r\n\r\n# a note\n   # an indented note\n \t\n"
           "  here.html \nmissing.html\nexample.com\n/abs/x.html\ncaf\xE9.html\n";
  }
  const TGrabOptions options =
      ParseGrabOptions({"first", "--list", folder / "pages/list.txt", "-o", folder / "all.pdf"});
  // Only here.html exists beside the list, so only it becomes a path under pages; missing.html,
  // example.com and /abs/x.html stay as written. The lone byte comes back in its two-byte UTF-8
  // form, and "first" from the command line leads.
  EXPECT_EQ(options.Addresses, (std::vector<std::string>{
                                   "first", "http://a/", folder / "pages/here.html", "missing.html",
                                   "example.com", "/abs/x.html", "caf\xC3\xA9.html"}));

  // "-" reads standard input; its relative paths are read against the current folder.
  { std::ofstream(folder / "stdin.txt") << "# from a pipe\nhttp://b/\n\n"; }
  // freopen puts the file where standard input was, so "--list -" reads it; the ASSERT stops the
  // test if that fails.
  ASSERT_NE(std::freopen((folder / "stdin.txt").c_str(), "rb", stdin), nullptr);
  EXPECT_EQ(ParseGrabOptions({"--list", "-", "-o", folder / "all.pdf"}).Addresses,
            std::vector<std::string>{"http://b/"});
  // Standard input is pointed at /dev/null afterwards, so later reads see end of file rather than
  // the used-up file.
  std::freopen("/dev/null", "rb", stdin);

  // A list far larger than any buffer of the reader gives every address, the last one whole.
  std::vector<std::string> many;
  {
    // Each line is the 27-character prefix, the index, a slash and 50 to 89 q characters, so the
    // line ends fall at varying offsets across the file.
    std::ofstream list(folder / "many.txt", std::ios::binary);
    for (int i = 0; i < 3000; ++i) {
      many.push_back("http://127.0.0.1:8000/page/" + std::to_string(i) + "/" +
                     std::string(50 + i % 40, 'q'));
      list << many.back() << "\n";
    }
  }
  // About 3000 lines of roughly 100 bytes each; the check confirms the file really exceeds 200,000
  // bytes before the result is trusted.
  ASSERT_GT(fs::file_size(folder / "many.txt"), 200'000u);
  EXPECT_EQ(ParseGrabOptions({"--list", folder / "many.txt", "-o", folder / "all.pdf"}).Addresses,
            many);
}

TEST(GrabOptions, BadInputIsOneLineOfError) {
  TTempFolder folder;
  fs::create_directory(folder / "locked");
  // The owner can list and enter "locked" but has no write bit on it.
  fs::permissions(folder / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  // Each case pairs arguments with a fragment its message must contain. The files named here are
  // written after the table but before the loop, and the loop is when they are read.
  struct TCase {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{}, "no address given"},
      {{"--list", folder / "none.txt"}, "none.txt"},
      // A file that is no list: refused at the line that shows it, the line not echoed whole.
      {{"--list", "/dev/zero"}, "\"/dev/zero\" is no list of addresses: line 1 holds a NUL byte"},
      {{"--list", folder / "huge.txt"}, "line 2 is longer than 2 MiB"},
      // A list of nothing but notes would make a run of no page.
      {{"--list", folder / "notes.txt", "a"}, "holds no address"},
      {{"--list", folder / "empty.txt", "a"}, "holds no address"},
      {{"-o", folder / "none/", "a"}, "does not exist"},
      {{"-o", folder / "x.tiff", "a"}, "unknown output extension .tiff"},
      {{"-o", folder / "noext", "a"}, "is not a folder and has no extension"},
      {{"-o", folder / "none/x.png", "a"}, "does not exist"},
      {{"-o", folder / "x.png", "a", "b"}, "2 pages cannot share one PNG file"},
      {{"-o", folder / "x.png", "--format", "jpg", "a"}, "--format is for an output folder"},
      {{"--format", "tiff", "a"}, "--format takes png, jpg, bmp, gif or pdf"},
      {{"--quality", "0", "a"}, "--quality takes a whole number from 1 to 100"},
      {{"--quality", "75%", "a"}, "--quality takes"},
      {{"--timeout", "0", "a"}, "--timeout takes a whole number from 1"},
      {{"--paper", "letter", "a"}, "--paper takes capture, A3, A4, A5 or A6"},
      {{"--select", "1,2,3", "a"}, "--select takes X1,Y1,X2,Y2"},
      {{"--select", "10,0,5,20", "a"}, "--select takes"},
      {{"--select", "-1,0,5,20", "a"}, "--select takes"},
      {{"--select", "0,0,10,10,", "a"}, "--select takes"},
      {{"--viewport", "1280", "a"}, "--viewport takes WIDTHxHEIGHT"},
      {{"--viewport", "1280x20", "a"}, "--viewport takes"},
      {{"--viewport", "x1000", "a"}, "--viewport takes"},
      {{"--bogus", "a"}, "unknown option --bogus"},
      {{"a", "--timeout"}, "option --timeout needs a value"},
      {{"-o", "a", "-o", "b", "c"}, "-o is given twice"},
  };
  { std::ofstream(folder / "notes.txt", std::ios::binary) << "\xEF\xBB\xBF# nothing yet\r\n\r\n"; }
  { std::ofstream(folder / "empty.txt", std::ios::binary); }
  {
    std::ofstream huge(folder / "huge.txt", std::ios::binary);
    huge << "http://a/\n" << std::string(20 << 20, 'h') << "\n";
  }
  // Each message must contain its fragment, hold no newline and stay under 400 characters. Only
  // its first 300 characters are printed, so a runaway message cannot flood the log.
  for (const auto& c : cases) {
    const std::string message = UsageError(c.args);
    EXPECT_NE(message.find(c.message), std::string::npos) << "got: " << message.substr(0, 300);
    EXPECT_EQ(message.find('\n'), std::string::npos) << message.substr(0, 300);
    EXPECT_LT(message.size(), 400u) << message.substr(0, 300);
  }
  // Also as root, who writes anywhere whatever the folder's mode.
  for (const std::string& output : {folder / "locked", folder / "locked/x.png"}) {
    const std::string message = vistrel_test::WithoutPermissionOverride([&] {
      // Both the folder itself and a file inside it are refused, because "locked" has no write
      // bit. The message is returned from the lambda so it can be checked after the wrapper
      // returns.
      return UsageError({"-o", output, "a"});
    });
    EXPECT_NE(message.find("cannot be written to"), std::string::npos) << message;
  }
}

// The options that prepare the page fill its description, in the order they are given.
TEST(GrabOptions, PreparationOptions) {
  TTempFolder folder;
  { std::ofstream(folder / "second.js") << "window.second = 1;"; }
  {
    std::ofstream(folder / "cookies.txt")
        << "# Netscape HTTP Cookie File\n.example.com\tTRUE\t/\tFALSE\t0\tid\t42\n";
  }
  // With no preparation option, there are no page steps, the scale factor is 1 and the colour
  // scheme follows the system.
  const TGrabOptions none = ParseGrabOptions({"-o", folder.Path(), "a"});
  EXPECT_FALSE(none.Preparation.HasPageSteps());
  EXPECT_EQ(none.Preparation.ScaleFactor, 1);
  EXPECT_EQ(none.Preparation.ColorScheme, TColorScheme::csAsSystem);
  EXPECT_FALSE(none.ToStandardOutput);

  // --javascript and --js-file both append to Scripts, and --hide given twice keeps both selectors
  // in order. The cookies file's first line is a comment, and its one tab-separated line gives one
  // cookie.
  const TGrabOptions all = ParseGrabOptions({"--wait",
                                             "1500",
                                             "--wait-for",
                                             "window.ready",
                                             "--javascript",
                                             "window.first = 1;",
                                             "--js-file",
                                             folder / "second.js",
                                             "--hide",
                                             "#banner",
                                             "--hide",
                                             ".ad",
                                             "--remove",
                                             "nav",
                                             "--click",
                                             "#accept",
                                             "--selector",
                                             "main > article",
                                             "--padding",
                                             "8",
                                             "--scale-factor",
                                             "3",
                                             "--color-scheme",
                                             "dark",
                                             "--reduced-motion",
                                             "--user-agent",
                                             "Probe/1.0",
                                             "--header",
                                             "X-One: 1",
                                             "--header",
                                             "X-Two: two words",
                                             "--cookies",
                                             folder / "cookies.txt",
                                             "--auth",
                                             "ann:pa:ss",
                                             "-o",
                                             folder.Path(),
                                             "a"});
  const TPagePreparation& p = all.Preparation;
  EXPECT_TRUE(p.HasPageSteps());
  EXPECT_EQ(p.WaitMs, 1500);
  EXPECT_EQ(p.WaitFor, "window.ready");
  EXPECT_EQ(p.Scripts, (std::vector<std::string>{"window.first = 1;", "window.second = 1;"}));
  EXPECT_EQ(p.Hide, (std::vector<std::string>{"#banner", ".ad"}));
  EXPECT_EQ(p.Remove, (std::vector<std::string>{"nav"}));
  EXPECT_EQ(p.Click, (std::vector<std::string>{"#accept"}));
  EXPECT_EQ(p.Selector, "main > article");
  EXPECT_EQ(p.Padding, 8);
  EXPECT_EQ(p.ScaleFactor, 3);
  EXPECT_EQ(p.ColorScheme, TColorScheme::csDark);
  EXPECT_TRUE(p.ReducedMotion);
  EXPECT_EQ(p.UserAgent, "Probe/1.0");
  // A header splits at its first colon, and the space after it is dropped: "X-Two: two words"
  // gives the value "two words".
  EXPECT_EQ(p.Headers, (std::vector<THttpHeader>{{"X-One", "1"}, {"X-Two", "two words"}}));
  ASSERT_EQ(p.Cookies.size(), 1u);
  EXPECT_EQ(p.Cookies[0].Name, "id");
  EXPECT_EQ(p.AuthUser, "ann");
  // --auth splits at the first colon only, so "ann:pa:ss" gives user "ann" and password "pa:ss".
  EXPECT_EQ(p.AuthPassword, "pa:ss");

  // --retina alone means a scale factor of 2.
  EXPECT_EQ(ParseGrabOptions({"--retina", "a"}).Preparation.ScaleFactor, 2);
  EXPECT_EQ(ParseGrabOptions({"--scale-factor", "1", "--color-scheme", "light", "a"})
                .Preparation.ColorScheme,
            TColorScheme::csLight);
  // "-o -" means standard output rather than a folder, yet --format is still accepted there.
  // Without --format, the image is PNG.
  const TGrabOptions toStdout = ParseGrabOptions({"-o", "-", "--format", "jpg", "a"});
  EXPECT_TRUE(toStdout.ToStandardOutput);
  EXPECT_FALSE(toStdout.ToFolder());
  EXPECT_EQ(toStdout.Format, TOutputFormat::ofJpeg);
  EXPECT_EQ(ParseGrabOptions({"-o", "-", "a"}).Format, TOutputFormat::ofPng);

  // --help names every one of them.
  for (const option& o : PreparationOptions())
    EXPECT_NE(GrabHelpText().find(std::string("--") + o.name + " "), std::string::npos) << o.name;
}

// Each mistake is one line before any page loads, and a password is never repeated.
TEST(GrabOptions, BadPreparationIsOneLineOfError) {
  TTempFolder folder;
  { std::ofstream(folder / "bad-cookies.txt") << "this is not a cookie jar\n"; }
  // The two --auth cases use "secret" as the password, so the loop below can check that a refused
  // password is never echoed.
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--wait", "-1", "a"}, "--wait takes a whole number from 0"},
      {{"--wait", "2s", "a"}, "--wait takes"},
      {{"--wait", "5000", "--timeout", "4", "a"}, "--wait 5000 is longer than the --timeout of 4"},
      {{"--wait-for", " ", "a"}, "--wait-for needs a value"},
      {{"--javascript", "", "a"}, "--javascript needs a value"},
      {{"--js-file", folder / "none.js", "a"}, "cannot read the script file"},
      {{"--hide", "", "a"}, "--hide needs a value"},
      {{"--selector", "a", "--selector", "b", "x"}, "--selector is given twice"},
      {{"--padding", "5", "a"}, "--padding goes with --selector"},
      {{"--selector", "p", "--select", "0,0,10,10", "a"}, "--select and --selector"},
      {{"--padding", "-5", "--selector", "p", "a"}, "--padding takes a whole number from 0"},
      {{"--scale-factor", "0", "a"}, "--scale-factor takes a whole number from 1 to 4"},
      {{"--scale-factor", "1.5", "a"}, "--scale-factor takes"},
      {{"--scale-factor", "5", "a"}, "--scale-factor takes"},
      {{"--scale-factor", "nan", "a"}, "--scale-factor takes"},
      {{"--scale-factor", "2x", "a"}, "--scale-factor takes"},
      {{"--color-scheme", "blue", "a"}, "--color-scheme takes dark or light"},
      {{"--user-agent", "A\nB", "a"}, "--user-agent takes one line"},
      {{"--header", "NoColon", "a"}, "--header takes 'Name: value'"},
      {{"--header", "X: a\nY: b", "a"}, "holds a line break"},
      {{"--cookies", folder / "none.txt", "a"}, "cannot read the cookies file"},
      {{"--cookies", folder / "bad-cookies.txt", "a"}, "is no cookies.txt file: line 1"},
      {{"--auth", "nocolon-secret", "a"}, "--auth takes USER:PASSWORD"},
      {{"--auth", ":secret", "a"}, "--auth takes USER:PASSWORD"},
      {{"-o", "-", "a", "b"}, "-o - writes one image: give one address, not 2"},
      {{"-o", "-", "--format", "pdf", "a"}, "-o - writes one PNG, JPEG, BMP or GIF image"},
      {{"-o", "-", "--report", "-", "a"}, "-o - and --report - cannot share standard output"},
  };
  // The check on "secret" runs for every case, not only the --auth ones, so no message may contain
  // the word. In the --wait case above, the wait is in milliseconds and the timeout in seconds:
  // 5000 ms is over 4 s.
  for (const auto& c : cases) {
    const std::string message = UsageError(c.args);
    EXPECT_NE(message.find(c.message), std::string::npos) << "got: " << message.substr(0, 300);
    EXPECT_EQ(message.find('\n'), std::string::npos) << message.substr(0, 300);
    EXPECT_EQ(message.find("secret"), std::string::npos) << message;
  }
}

// Other users see a process's arguments: the password given to --auth is overwritten once read.
TEST(GrabOptions, ThePasswordLeavesTheArgumentList) {
  // Each case gives the argument list before and after. Every password character becomes one '*'
  // ("pa:ss" becomes "*****"), while the user and the first colon stay. The inline "--auth=" form
  // is handled, and so is the prefix "--aut".
  const struct {
    std::vector<std::string> args, shown;
  } cases[] = {
      {{"vistrel-grab", "--auth", "ann:pa:ss", "a"}, {"vistrel-grab", "--auth", "ann:*****", "a"}},
      {{"vistrel-grab", "--auth=bo:x", "a"}, {"vistrel-grab", "--auth=bo:*", "a"}},
      {{"vistrel-grab", "--aut", "bo:xy"}, {"vistrel-grab", "--aut", "bo:**"}},
      // Not the option: an address after "--", another option's value.
      {{"vistrel-grab", "--", "--auth", "a:b"}, {"vistrel-grab", "--", "--auth", "a:b"}},
      {{"vistrel-grab", "--header", "X: a:b"}, {"vistrel-grab", "--header", "X: a:b"}},
  };
  for (const auto& c : cases) {
    // storage owns the characters, and argv points into them through data(), so the function
    // rewrites them in place just as it would rewrite the process's own list. storage must not be
    // resized while argv is in use.
    std::vector<std::string> storage = c.args;
    std::vector<char*> argv;
    for (std::string& s : storage) argv.push_back(s.data());
    HidePasswordArgument(static_cast<int>(argv.size()), argv.data());
    // Each char* is read back up to its NUL, so a password that was masked in place shows as
    // asterisks of the same length.
    EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.end()), c.shown);
  }
}

// An image sent to a terminal would only scramble it.
TEST(GrabOptions, StandardOutputOnATerminalIsRefused) {
  int terminal = -1, side = -1;
  // openpty returns both ends of a pseudo-terminal; the side end answers as a terminal.
  ASSERT_EQ(openpty(&terminal, &side, nullptr, nullptr, nullptr), 0);
  const int saved = dup(STDOUT_FILENO);
  // Standard output now refers to the terminal end, which is the condition the parser is meant to
  // detect.
  dup2(side, STDOUT_FILENO);
  const std::string message = UsageError({"-o", "-", "a"});
  // The saved descriptor is put back before any check, so the test's own output reaches the real
  // standard output.
  dup2(saved, STDOUT_FILENO);
  for (const int fd : {saved, side, terminal}) close(fd);
  EXPECT_NE(message.find("standard output, which is a terminal"), std::string::npos) << message;
}

// N shards of one list, each run on its own, take every address exactly once between them,
// each shard in the list's order; a shard of a list shorter than N takes none.
TEST(GrabOptions, ShardsTogetherTakeTheListExactlyOnce) {
  TTempFolder folder;
  std::vector<std::string> list;
  {
    std::ofstream file(folder / "list.txt");
    for (int i = 0; i < 11; ++i) {
      list.push_back("http://h/" + std::to_string(i));
      file << list.back() << "\n";
    }
  }
  // The values include n equal to the list's 11 addresses and n above it, where shards 11 and 12
  // take nothing.
  for (const int n : {1, 2, 3, 11, 13}) {
    std::multiset<std::string> taken;
    for (int k = 0; k < n; ++k) {
      const TGrabOptions shard =
          ParseGrabOptions({"--list", folder / "list.txt", "-o", folder.Path(), "--shard",
                            std::to_string(k) + "/" + std::to_string(n)});
      // ListLength counts the whole list, not only the shard's part of it.
      EXPECT_EQ(shard.ListLength, 11);
      for (size_t i = 0; i < shard.Addresses.size(); ++i) {
        // Shard k takes the addresses k, k+n, k+2n and so on; for n = 3, shard 1 takes 1, 4, 7 and
        // 10.
        EXPECT_EQ(shard.Addresses[i], list[k + i * n]) << k << "/" << n;
        taken.insert(shard.Addresses[i]);
      }
    }
    // A multiset is used so that an address taken twice shows up as a count of 2 and fails the
    // comparison.
    EXPECT_EQ(taken, std::multiset<std::string>(list.begin(), list.end())) << n << " shards";
  }
}

TEST(GrabOptions, ManyPageOptions) {
  TTempFolder folder;
  const TGrabOptions defaults = ParseGrabOptions({"-o", folder.Path(), "a"});
  EXPECT_EQ(defaults.ReportPath, "");
  EXPECT_FALSE(defaults.SkipExisting);
  EXPECT_EQ(defaults.Retries, 0);
  EXPECT_EQ(defaults.ShardCount, 1);
  EXPECT_EQ(defaults.Jobs, 1);
  const TGrabOptions all =
      ParseGrabOptions({"-o", folder.Path(), "--report", folder / "r.jsonl", "--skip-existing",
                        "--retries", "3", "--shard", "2/5", "-j", "4", "a", "b", "c", "d"});
  EXPECT_EQ(all.Jobs, 4);
  EXPECT_EQ(all.ReportPath, folder / "r.jsonl");
  EXPECT_TRUE(all.SkipExisting);
  EXPECT_EQ(all.Retries, 3);
  EXPECT_EQ(all.ShardIndex, 2);
  EXPECT_EQ(all.ShardCount, 5);
  EXPECT_EQ(all.Addresses, std::vector<std::string>{"c"});
  // One output file names the page, so no report is needed to find it.
  EXPECT_TRUE(ParseGrabOptions({"-o", folder / "x.png", "--skip-existing", "a"}).SkipExisting);
  // "--report -" is accepted with a folder output, since standard output is free there.
  EXPECT_EQ(ParseGrabOptions({"--report", "-", "-o", folder.Path(), "a"}).ReportPath, "-");
}

TEST(GrabOptions, BadManyPageOptionsAreOneLineOfError) {
  TTempFolder folder;
  fs::create_directory(folder / "locked");
  // As in the earlier test, "locked" can be entered but not written to.
  fs::permissions(folder / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  struct TCase {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--shard", "2/2", "a"}, "--shard takes K/N"},
      {{"--shard", "0/0", "a"}, "--shard takes K/N"},
      {{"--shard", "-1/3", "a"}, "--shard takes K/N"},
      {{"--shard", "1", "a"}, "--shard takes K/N"},
      {{"--shard", "1/3/4", "a"}, "--shard takes K/N"},
      {{"--shard", " 1/3", "a"}, "--shard takes K/N"},
      {{"--retries", "-1", "a"}, "--retries takes a whole number from 0 to 100"},
      {{"--retries", "x", "a"}, "--retries takes"},
      {{"--jobs", "0", "a"}, "--jobs takes a whole number from 1 to 16, not \"0\""},
      {{"--jobs", "17", "a"}, "--jobs takes a whole number from 1 to 16"},
      {{"-j", "two", "a"}, "--jobs takes"},
      {{"--report", "", "a"}, "--report needs a file name"},
      {{"--report", folder.Path(), "a"}, "is a folder"},
      {{"--report", folder / "none/r.jsonl", "a"}, "the folder of the report"},
      {{"-o", folder / "x.pdf", "--report", folder / "x.pdf", "a"}, "is also the output file"},
      {{"-o", "-", "--report", "-", "a"}, "cannot share standard output"},
      {{"-o", folder.Path(), "--skip-existing", "a"},
       "--skip-existing into a folder needs --report"},
      {{"-o", folder.Path(), "--skip-existing", "--report", "-", "a"},
       "--skip-existing into a folder needs --report"},
  };
  // Unlike the earlier tables, these messages are not capped in length here. They must still
  // contain their fragment and hold no newline.
  for (const auto& c : cases) {
    const std::string message = UsageError(c.args);
    EXPECT_NE(message.find(c.message), std::string::npos) << "got: " << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  }
  { std::ofstream(folder / "kept.jsonl") << "{}\n"; }
  // The report file exists, but its owner may only read it.
  fs::permissions(folder / "kept.jsonl", fs::perms::owner_read);
  // A report in a folder that cannot be written to and an existing read-only report are both
  // refused, and the message names the full path.
  for (const std::string& report : {folder / "locked/r.jsonl", folder / "kept.jsonl"}) {
    const std::string message = vistrel_test::WithoutPermissionOverride([&] {
      return UsageError({"--report", report, "-o", folder.Path(), "a"});
    });
    EXPECT_NE(message.find("the report " + report + " cannot be written to"), std::string::npos)
        << message;
  }
}
