#include "grab/grab_options.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/without_override.h"

namespace fs = std::filesystem;

namespace {

class TTempFolder {
 public:
  TTempFolder() {
    char pattern[] = "/tmp/vistrel-grab-options-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TTempFolder() {
    std::error_code ec;
    fs::permissions(path_ / "locked", fs::perms::owner_all, ec);
    fs::remove_all(path_, ec);
  }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  std::string Path() const { return path_.string(); }

 private:
  fs::path path_;
};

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
  EXPECT_FALSE(defaults.Quiet);

  const TGrabOptions all = ParseGrabOptions(
      {"a.html", "--quality", "90", "--paper", "a4", "--select", "0,10,1280,3000", "--timeout", "5",
       "--viewport", "800X600", "--no-fixed-once", "--no-lazy-first", "--low-memory", "--quiet",
       "-o", folder / "out.pdf", "--", "-b.html"});
  EXPECT_EQ(all.Addresses, (std::vector<std::string>{"a.html", "-b.html"}));
  EXPECT_EQ(all.OutputFile, folder / "out.pdf");
  EXPECT_EQ(all.Format, TOutputFormat::ofPdf);
  EXPECT_EQ(all.Quality, 90);
  EXPECT_EQ(all.PaperIndex, 2);
  EXPECT_EQ(all.Selection, (TSelectionRect{0, 10, 1280, 3000}));
  EXPECT_EQ(all.TimeoutSeconds, 5);
  EXPECT_EQ(all.ViewportWidth, 800);
  EXPECT_EQ(all.ViewportHeight, 600);
  EXPECT_FALSE(all.FixedElementsOnce);
  EXPECT_FALSE(all.LoadLazyContent);
  EXPECT_FALSE(all.OnePaintWhereFaster);
  EXPECT_TRUE(all.Quiet);

  const TGrabOptions jpegFolder = ParseGrabOptions({"-o", folder.Path(), "--format", "JPG", "x"});
  EXPECT_EQ(jpegFolder.Format, TOutputFormat::ofJpeg);
  EXPECT_TRUE(ParseGrabOptions({"--help"}).Help);
}

// The list is read as the batch reads it: every line an address, blank ones included, after
// the addresses of the command line.
TEST(GrabOptions, ListFileAddsItsLinesAfterTheArguments) {
  TTempFolder folder;
  { std::ofstream(folder / "list.txt", std::ios::binary) << "http://a/\r\n\r\nb.html\n"; }
  const TGrabOptions options =
      ParseGrabOptions({"first", "--list", folder / "list.txt", "-o", folder / "all.pdf"});
  EXPECT_EQ(options.Addresses, (std::vector<std::string>{"first", "http://a/", "", "b.html"}));

  // A list far larger than any buffer of the reader gives every address, the last one whole.
  std::vector<std::string> many;
  {
    std::ofstream list(folder / "many.txt", std::ios::binary);
    for (int i = 0; i < 3000; ++i) {
      many.push_back("http://127.0.0.1:8000/page/" + std::to_string(i) + "/" +
                     std::string(50 + i % 40, 'q'));
      list << many.back() << "\n";
    }
  }
  ASSERT_GT(fs::file_size(folder / "many.txt"), 200'000u);
  EXPECT_EQ(ParseGrabOptions({"--list", folder / "many.txt", "-o", folder / "all.pdf"}).Addresses,
            many);
}

TEST(GrabOptions, BadInputIsOneLineOfError) {
  TTempFolder folder;
  fs::create_directory(folder / "locked");
  fs::permissions(folder / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  struct TCase {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{}, "no address given"},
      {{"--list", folder / "none.txt"}, "none.txt"},
      // A file that is no list: refused at the line that shows it, the line not echoed whole.
      {{"--list", "/dev/zero"}, "\"/dev/zero\" is no list of addresses: line 1 holds a NUL byte"},
      {{"--list", folder / "huge.txt"}, "line 2 is longer than 2 MiB"},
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
  {
    std::ofstream huge(folder / "huge.txt", std::ios::binary);
    huge << "http://a/\n" << std::string(20 << 20, 'h') << "\n";
  }
  for (const auto& c : cases) {
    const std::string message = UsageError(c.args);
    EXPECT_NE(message.find(c.message), std::string::npos) << "got: " << message.substr(0, 300);
    EXPECT_EQ(message.find('\n'), std::string::npos) << message.substr(0, 300);
    EXPECT_LT(message.size(), 400u) << message.substr(0, 300);
  }
  // Also as root, who writes anywhere whatever the folder's mode.
  for (const std::string& output : {folder / "locked", folder / "locked/x.png"}) {
    const std::string message = vistrel_test::WithoutPermissionOverride([&] {
      return UsageError({"-o", output, "a"});
    });
    EXPECT_NE(message.find("cannot be written to"), std::string::npos) << message;
  }
}
