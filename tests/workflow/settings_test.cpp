/*
 * Tests for the settings store, which keeps the program's controls as values under one key of a
 * text file in the registry-export format. Each fixture test gets its own temporary folder and a
 * settings file two folders below it, so a save must first create the missing folder. Helpers
 * write a file header, the key line and raw value lines, or the sixteen values `AllSixteen` lists,
 * with `StoredSixteen` giving the controls expected from them. The tests call `LoadSettings` and
 * `SaveSettings` and compare the file text or the controls they produce. They also drive the lower
 * layers directly: `TRegistry` for typed reads and writes, `TRegistryFile` for parsing and
 * formatting, `SpinTextValue`, and `SettingsFilePath`.
 */
#include "workflow/settings.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "common/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Reads in binary mode so that CRLF line ends and bytes that are not UTF-8 reach the comparisons
// unchanged.
std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Fixture whose folder `SetUp` creates and `TearDown` removes, together with any `.bak` copies,
// links and other files the tests leave in it.
class SettingsStore : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = vistrel_test::MakeTempFolder("vistrel_settings_");
    ASSERT_FALSE(dir_.empty());
    // The `Orv` folder does not exist yet, so a save has to create it, and a test can block it by
    // putting a file of that name in its place.
    file_ = dir_ / "Orv" / "Vistrels.reg";
  }
  void TearDown() override { fs::remove_all(dir_); }

  void WriteFile(const std::string& text) {
    // The parent folder is created first because the fixture starts with only the temporary
    // folder.
    fs::create_directories(file_.parent_path());
    std::ofstream(file_, std::ios::binary) << text;
  }
  // A key holding `values` (lines of the file) under the settings key.
  void WriteKey(const std::string& values) {
    WriteFile(
        "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Orv\\Vistrels]\n" +
        values);
  }
  // Sixteen values in the order the tests count lines in; `PNG`, `CaptureWidth`,
  // `FixedElementsOnce` and `LazyContentFirst` are absent, so those controls keep whatever the
  // loaded object held.
  static std::string AllSixteen() {
    return "\"ManSelection\"=dword:00000000\n\"AutoSelect\"=dword:00000001\n"
           "\"SelX1\"=dword:0000000a\n\"SelY1\"=dword:00000014\n"
           "\"SelX2\"=dword:0000006d\n\"SelY2\"=dword:ffffffff\n"
           "\"Path\"=\"/srv/grabs/\"\n"
           "\"PDF\"=dword:00000000\n\"JPG\"=dword:00000001\n\"BMP\"=dword:00000000\n"
           "\"GIF\"=dword:00000000\n\"Automatically\"=dword:00000000\n"
           "\"Manually\"=dword:00000001\n\"Quality\"=dword:0000005a\n"
           "\"PDFPaperSize\"=dword:00000002\n\"DownloadTimeout\"=dword:0000001e\n";
  }
  // The controls as AllSixteen() sets them.
  static TSettingsControls StoredSixteen() {
    // Only fields whose stored value differs from a default-constructed object's are set; the
    // defaults saved by the first test show `rbPDF` and `rbAutomatically` start true, so they are
    // cleared here.
    TSettingsControls c;
    c.rbManSelection = false;
    c.rbAutoSelect = true;
    c.SpinEdit1 = "10";
    c.SpinEdit2 = "20";
    c.SpinEdit3 = "109";
    // `SelY2` is stored as ffffffff, which reads back as the signed value -1.
    c.SpinEdit4 = "-1";
    c.ePath = "/srv/grabs/";
    c.rbPDF = false;
    c.rbJPG = true;
    c.rbAutomatically = false;
    c.rbManually = true;
    // Stored as 5a, which is 90; the default is 75 (4b).
    c.tbQuality = 90;
    c.cbSize = 2;
    c.SpinEdit5 = "30";
    return c;
  }
  // Gives the exception's message, or an empty string whenever `LoadSettings` returns, whether it
  // returned true or false.
  std::string ErrorOfLoad(TSettingsControls& c) {
    try {
      LoadSettings(file_, c);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  fs::path dir_;
  fs::path file_;
};

// With no file, the load reports false and changes nothing, and the save writes all twenty values
// in a fixed order, the later four after the first sixteen.
TEST_F(SettingsStore, FirstRunKeepsTheControlsAndTheCloseWritesEveryValue) {
  TSettingsControls c;
  c.ePath = "/opt/vistrel/bin/";
  const TSettingsControls before = c;
  EXPECT_FALSE(LoadSettings(file_, c));
  EXPECT_EQ(c, before);
  ASSERT_TRUE(SaveSettings(file_, c));
  EXPECT_EQ(ReadAll(file_),
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_CURRENT_USER\\Software\\Orv\\Vistrels]\n"
            "\"ManSelection\"=dword:00000001\n\"AutoSelect\"=dword:00000000\n"
            "\"SelX1\"=dword:00000000\n\"SelY1\"=dword:00000000\n"
            "\"SelX2\"=dword:00000000\n\"SelY2\"=dword:00000000\n"
            "\"Path\"=\"/opt/vistrel/bin/\"\n"
            "\"PDF\"=dword:00000001\n\"JPG\"=dword:00000000\n\"BMP\"=dword:00000000\n"
            "\"GIF\"=dword:00000000\n\"Automatically\"=dword:00000001\n"
            "\"Manually\"=dword:00000000\n\"Quality\"=dword:0000004b\n"
            "\"PDFPaperSize\"=dword:00000000\n\"DownloadTimeout\"=dword:00000000\n"
            "\"FixedElementsOnce\"=dword:00000001\n\"LazyContentFirst\"=dword:00000001\n"
            "\"PNG\"=dword:00000000\n\"CaptureWidth\"=dword:00000000\n");
  // Nothing is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(file_.parent_path()), fs::directory_iterator()),
            1);
}

TEST_F(SettingsStore, AStoredKeyIsReadIntoEveryControl) {
  // `FixedElementsOnce` is stored as 0 against its default of true, so the read is visible in the
  // comparison.
  WriteKey(AllSixteen() + "\"FixedElementsOnce\"=dword:00000000\n");
  TSettingsControls c;
  ASSERT_TRUE(LoadSettings(file_, c));
  TSettingsControls want = StoredSixteen();
  want.FixedElementsOnce = false;
  EXPECT_EQ(c, want);

  // And the same file comes back from what was read.
  const std::string original = ReadAll(file_);
  ASSERT_TRUE(SaveSettings(file_, c));
  // Only a prefix is compared because the save appends the values the file lacked; the sixteen
  // lines read are written back byte for byte.
  EXPECT_EQ(ReadAll(file_).substr(0, original.size()), original);
}

TEST_F(SettingsStore, GuardedValuesFallBackAndLoadingGoesOn) {
  // Without paper size and time-out (and without the later capture options).
  std::string values = AllSixteen();
  // Cutting at `PDFPaperSize` drops it, `DownloadTimeout` and everything after them.
  values = values.substr(0, values.find("\"PDFPaperSize\""));
  WriteKey(values);
  TSettingsControls c;
  // Non-default starting values, so that a fallback to 0, "0" and true can be told apart from a
  // value left untouched.
  c.cbSize = 3;
  c.SpinEdit5 = "12";
  c.LazyContentFirst = false;
  ASSERT_TRUE(LoadSettings(file_, c));
  EXPECT_TRUE(c.rbManually);
  EXPECT_EQ(c.tbQuality, 90);
  // A missing guarded value is replaced by its fallback rather than kept, unlike the failures in
  // the next test, which leave later controls untouched.
  EXPECT_EQ(c.cbSize, 0);
  EXPECT_EQ(c.SpinEdit5, "0");
  EXPECT_TRUE(c.LazyContentFirst);

  // Of the wrong type: the same fallbacks.
  WriteKey(values +
           "\"PDFPaperSize\"=\"A4\"\n\"DownloadTimeout\"=hex:01\n\"LazyContentFirst\"=\"no\"\n");
  // Reset because the first load already set it to 0.
  c.cbSize = 3;
  ASSERT_TRUE(LoadSettings(file_, c));
  EXPECT_EQ(c.cbSize, 0);
  EXPECT_EQ(c.SpinEdit5, "0");
  EXPECT_TRUE(c.LazyContentFirst);
}

// An unguarded value that is missing or of the wrong type throws and stops the reading, so
// controls read before it are set and those after it keep their old values.
TEST_F(SettingsStore, AnErrorEndsLoadingWithTheValuesBeforeItApplied) {
  struct Case {
    std::string from, to;  // replaces a line of the full key
    std::string message;
  };
  // The binary `Quality` case has four bytes like a dword, and it is still rejected: the stored
  // type decides, not the size.
  const Case cases[] = {
      {"\"Quality\"=dword:0000005a\n", "", "Failed to get data for 'Quality'"},
      {"\"Quality\"=dword:0000005a\n", "\"Quality\"=\"90\"\n", "Invalid data type for 'Quality'"},
      {"\"Quality\"=dword:0000005a\n", "\"Quality\"=hex:5a,00,00,00\n",
       "Invalid data type for 'Quality'"},
      {"\"Path\"=\"/srv/grabs/\"\n", "\"Path\"=dword:00000001\n", "Invalid data type for 'Path'"},
  };
  for (const auto& k : cases) {
    std::string values = AllSixteen();
    values.replace(values.find(k.from), k.from.size(), k.to);
    WriteKey(values);
    TSettingsControls c;
    c.cbSize = 3;
    c.SpinEdit5 = "12";
    EXPECT_EQ(ErrorOfLoad(c), k.message);
    // `rbAutoSelect` and `SpinEdit1` are read before both `Path` and `Quality`; `cbSize` and
    // `SpinEdit5` come after both.
    EXPECT_TRUE(c.rbAutoSelect) << k.message;  // read before the failing value
    EXPECT_EQ(c.SpinEdit1, "10") << k.message;
    EXPECT_EQ(c.cbSize, 3) << k.message;  // after it: untouched
    EXPECT_EQ(c.SpinEdit5, "12") << k.message;
    // `rbManually` comes after `Path` but before `Quality`, so it is checked only in the `Quality`
    // cases.
    if (k.message.find("Quality") != std::string::npos) {
      EXPECT_TRUE(c.rbManually);
    }
  }
}

TEST_F(SettingsStore, ControlRulesWhenReading) {
  auto replace = [](std::string s, const std::string& from, const std::string& to) {
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  const std::string all = AllSixteen();
  std::string pdfAndGif = replace(all, "\"PDF\"=dword:00000000", "\"PDF\"=dword:00000001");
  pdfAndGif = replace(pdfAndGif, "\"JPG\"=dword:00000001", "\"JPG\"=dword:00000000");
  // With both PDF and GIF stored as non-zero (7 counts as set), only the format read later stays
  // selected.
  pdfAndGif = replace(pdfAndGif, "\"GIF\"=dword:00000000", "\"GIF\"=dword:00000007");
  // All four formats at zero: the load selects none and does not fall back to a default format.
  const std::string noFormat = replace(all, "\"JPG\"=dword:00000001", "\"JPG\"=dword:00000000");
  // Each pair is a key's text and a check on the loaded controls. The clamping cases work out as
  // follows: paper size 7 becomes -1 while 4 is kept. Quality 1f4 (500) becomes 100, and 0 becomes
  // 1. Time-out 11170 (70000) becomes "65535", and fffffffb (-5) becomes "0". A missing `Path`
  // gives an empty path, and an escaped string loses its backslash escapes.
  const std::pair<std::string, std::function<void(const TSettingsControls&)>> cases[] = {
      {pdfAndGif,
       [](const auto& c) {
         EXPECT_TRUE(c.rbGIF);
         EXPECT_FALSE(c.rbPDF);
       }},
      {noFormat, [](const auto& c) { EXPECT_FALSE(c.rbPDF || c.rbJPG || c.rbBMP || c.rbGIF); }},
      // PNG is read after the others: stored as 1 beside JPG, it wins; as 0, JPG stands.
      {all + "\"PNG\"=dword:00000001\n",
       [](const auto& c) {
         EXPECT_TRUE(c.rbPNG);
         EXPECT_FALSE(c.rbJPG);
       }},
      {all + "\"PNG\"=dword:00000000\n",
       [](const auto& c) {
         EXPECT_FALSE(c.rbPNG);
         EXPECT_TRUE(c.rbJPG);
       }},
      {replace(all, "\"PDFPaperSize\"=dword:00000002", "\"PDFPaperSize\"=dword:00000007"),
       [](const auto& c) { EXPECT_EQ(c.cbSize, -1); }},
      {replace(all, "\"PDFPaperSize\"=dword:00000002", "\"PDFPaperSize\"=dword:00000004"),
       [](const auto& c) { EXPECT_EQ(c.cbSize, 4); }},
      {replace(all, "\"Quality\"=dword:0000005a", "\"Quality\"=dword:000001f4"),
       [](const auto& c) { EXPECT_EQ(c.tbQuality, 100); }},
      {replace(all, "\"Quality\"=dword:0000005a", "\"Quality\"=dword:00000000"),
       [](const auto& c) { EXPECT_EQ(c.tbQuality, 1); }},
      {replace(all, "\"DownloadTimeout\"=dword:0000001e", "\"DownloadTimeout\"=dword:00011170"),
       [](const auto& c) { EXPECT_EQ(c.SpinEdit5, "65535"); }},
      {replace(all, "\"DownloadTimeout\"=dword:0000001e", "\"DownloadTimeout\"=dword:fffffffb"),
       [](const auto& c) { EXPECT_EQ(c.SpinEdit5, "0"); }},
      {replace(all, "\"Path\"=\"/srv/grabs/\"\n", ""),
       [](const auto& c) { EXPECT_EQ(c.ePath, ""); }},
      // An expandable string is taken as written, not expanded.
      {replace(all, "\"Path\"=\"/srv/grabs/\"",
               "\"Path\"=hex(2):25,00,48,00,4f,00,4d,00,45,00,25,00,2f,00,\\\n  e9,00,00,00"),
       [](const auto& c) { EXPECT_EQ(c.ePath, "%HOME%/\xc3\xa9"); }},
      {replace(all, "\"Path\"=\"/srv/grabs/\"", "\"Path\"=\"C:\\\\Grabs\\\\ \\\"q\\\"\""),
       [](const auto& c) { EXPECT_EQ(c.ePath, "C:\\Grabs\\ \"q\""); }},
  };
  // A fresh controls object for each case; `SCOPED_TRACE` labels any failure with the case's
  // index.
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    WriteKey(cases[i].first);
    TSettingsControls c;
    ASSERT_TRUE(LoadSettings(file_, c));
    cases[i].second(c);
  }
}

// Texts that are not whole numbers ("abc", "1.5", "", overflowing) are written as 0. Spaces around
// a number are dropped, so " -12 " is written as fffffff4 (-12). A paper size of -1 is written as
// ffffffff.
TEST_F(SettingsStore, ControlRulesWhenWriting) {
  TSettingsControls c;
  c.SpinEdit1 = "abc";
  c.SpinEdit2 = " -12 ";
  c.SpinEdit3 = "99999999999";
  c.SpinEdit4 = "";
  c.SpinEdit5 = "1.5";
  c.cbSize = -1;
  // `rbPDF` starts true; clearing it leaves no format chosen, and the save writes that state as it
  // is.
  c.rbPDF = false;  // no format selected
  // A path with a line break must come back whole, so the save cannot write it as an ordinary
  // quoted line.
  c.ePath = "/tmp/two\nlines";
  ASSERT_TRUE(SaveSettings(file_, c));
  const std::string text = ReadAll(file_);
  for (const char* line :
       {"\"SelX1\"=dword:00000000\n", "\"SelY1\"=dword:fffffff4\n", "\"SelX2\"=dword:00000000\n",
        "\"SelY2\"=dword:00000000\n", "\"DownloadTimeout\"=dword:00000000\n",
        "\"PDFPaperSize\"=dword:ffffffff\n", "\"PDF\"=dword:00000000\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  TSettingsControls back;
  ASSERT_TRUE(LoadSettings(file_, back));
  EXPECT_EQ(back.ePath, c.ePath);
  // The spaces were dropped on writing, so the text read back is the bare number.
  EXPECT_EQ(back.SpinEdit2, "-12");
  EXPECT_EQ(back.cbSize, -1);
  EXPECT_FALSE(back.rbPDF || back.rbJPG || back.rbBMP || back.rbGIF);
}

// A line that cannot be parsed costs only its own value. The error starts with that value's
// failure, names the file, the line and the `.bak` copy, and the reading goes on. This differs
// from a missing value, which ends the reading.
TEST_F(SettingsStore, ADamagedLineCostsOnlyItsOwnValue) {
  const std::string other = "[HKEY_CURRENT_USER\\Software\\Other]\n";
  const struct {
    std::string from, to;  // replaces a part of the full key's text
    int line;
    std::string message;                           // the first line of the error starts so
    std::function<void(TSettingsControls&)> kept;  // what the damaged value leaves
  } cases[] = {
      {"\"SelX1\"=dword:0000000a", "\"SelX1\"=dword:zz", 6,
       "Failed to get data for 'SelX1': ", [](auto& w) { w.SpinEdit1 = "7"; }},
      {"\"Path\"=\"/srv/grabs/\"", "\"Path\"=\"/srv/grabs/", 10,
       "Failed to get data for 'Path': ", [](auto& w) { w.ePath = "/opt/vistrel/bin/"; }},
      {"\"PDF\"=dword:00000000", "\"PDF\"=hex(4):00,00", 11,
       "Failed to get data for 'PDF': ", [](auto&) {}},
      {"\"Quality\"=dword:0000005a", "\"Quality\"=dword:0000005a5a", 17,
       "Failed to get data for 'Quality': ", [](auto& w) { w.tbQuality = 75; }},
      // A value read under its own guard falls back as on any error there.
      {"\"PDFPaperSize\"=dword:00000002", "\"PDFPaperSize\"=dword:", 18,
       "Failed to get data for 'PDFPaperSize': ", [](auto& w) { w.cbSize = 0; }},
      // A line the program has no value for, in its own key and in another one.
      {"\"GIF\"=dword:00000000\n", "\"GIF\"=dword:00000000\nLater=dword:00000001\n", 15,
       "The settings file ", [](auto&) {}},
      {"\"DownloadTimeout\"=dword:0000001e\n",
       "\"DownloadTimeout\"=dword:0000001e\n" + other + "\"Blob\"=hex:00,0g,\\\n  01\n", 21,
       "The settings file ", [](auto&) {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.message);
    std::string values = AllSixteen();
    values.replace(values.find(k.from), k.from.size(), k.to);
    WriteKey(values);
    const std::string original = ReadAll(file_);
    TSettingsControls c;
    // Starting values differ from the stored ones, so each `kept` function shows what the damaged
    // value left in place.
    c.SpinEdit1 = "7";
    c.ePath = "/opt/vistrel/bin/";
    c.cbSize = 3;
    const std::string error = ErrorOfLoad(c);
    // `rfind` from position 0 tests whether the error starts with the expected text.
    EXPECT_EQ(error.rfind(k.message, 0), 0u) << error;
    EXPECT_NE(error.find("\"" + file_.string() + "\" is not valid at line " +
                         std::to_string(k.line) + ":"),
              std::string::npos)
        << error;
    EXPECT_NE(error.find(file_.string() + ".bak"), std::string::npos) << error;
    // Every other value was read, the ones after the damaged line too.
    TSettingsControls want = StoredSixteen();
    k.kept(want);
    EXPECT_EQ(c, want);
    // The load reports the damage but leaves the file as it was.
    EXPECT_EQ(ReadAll(file_), original) << "loading must not touch the file";

    // The close writes what was read, and the file as it was is kept beside it.
    ASSERT_TRUE(SaveSettings(file_, c));
    // The save moved the damaged file's text to `.bak` and wrote a complete file.
    EXPECT_EQ(ReadAll(file_.string() + ".bak"), original);
    TSettingsControls back;
    EXPECT_EQ(ErrorOfLoad(back), "");
    EXPECT_EQ(back, want);
    // Removed so the next case starts without a copy in place.
    fs::remove(file_.string() + ".bak");
  }
}

// When the file could not be read whole, a save must first keep a copy; if the copy's name is
// taken, here by a folder, the save throws and the old file stays.
TEST_F(SettingsStore, AFileNotReadWholeIsNotReplacedWhenNoCopyOfItCanBeKept) {
  const std::string texts[] = {
      "REGEDIT5\n",
      "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Orv\\Vistrels]\n"
      "\"SelX1\"=dword:zz\n"};
  for (const std::string& text : texts) {
    WriteFile(text);
    // The copy's name is taken by a folder.
    fs::create_directories(file_.string() + ".bak");
    TSettingsControls c;
    std::string error;
    try {
      SaveSettings(file_, c);
    } catch (const ERegistryException& e) {
      error = e.what();
    }
    EXPECT_EQ(error.rfind("Cannot keep a copy of the settings file \"" + file_.string() + "\"", 0),
              0u)
        << error;
    EXPECT_EQ(ReadAll(file_), text);
    fs::remove_all(file_.string() + ".bak");
  }
}

// Two damaged lines are reported as the first plus a count of the rest. The missing `Quality` adds
// a last line to the error and ends the reading there.
TEST_F(SettingsStore, MoreDamageIsCountedAndAValueMissingAfterItStillEndsTheReading) {
  std::string values = AllSixteen();
  // 22 is the length of the text being replaced, quotes included.
  values.replace(values.find("\"SelX1\"=dword:0000000a"), 22, "\"SelX1\"=dword:zz");
  values.replace(values.find("\"SelY1\"=dword:00000014"), 22, "\"SelY1\"=dword:");
  // 25 is the length of the whole `Quality` line with its line end.
  values.erase(values.find("\"Quality\"=dword:0000005a\n"), 25);
  WriteKey(values);
  TSettingsControls c;
  c.cbSize = 3;
  const std::string error = ErrorOfLoad(c);
  EXPECT_EQ(error.substr(0, error.find('\n')),
            "Failed to get data for 'SelX1': the settings file \"" + file_.string() +
                "\" is not valid at line 6: a dword needs 1 to 8 hex digits (and 1 more line not "
                "valid)");
  EXPECT_EQ(error.substr(error.rfind('\n') + 1), "Failed to get data for 'Quality'");
  // `rbManually` is read before `Quality`, and `cbSize` after it.
  EXPECT_TRUE(c.rbManually);  // read before the missing value
  EXPECT_EQ(c.cbSize, 3);     // after it: untouched
}

TEST_F(SettingsStore, ALongValueGoesOnOverSeveralLinesAndComesBack) {
  std::string path = "%HOME%/";
  // Eight repetitions make the path long enough that its hex form has to wrap across lines.
  for (int i = 0; i < 8; ++i) path += "Grabs of the week \xc3\xa9t\xc3\xa9/";
  std::string blob;
  // 100 bytes with varied values; `i * 7` above 127 wraps when cast to `char`.
  for (int i = 0; i < 100; ++i) blob.push_back(static_cast<char>(i * 7));
  const struct {
    const char* name;
    uint32_t type;
    std::string data;
  } cases[] = {
      {"Path", REG_EXPAND_SZ, path},
      {"Blob", REG_BINARY, blob},
      {"Note", REG_SZ, "a line\n" + path},  // a line break: written as hex(1)
  };
  {
    TRegistry registry(file_);
    // `true` creates the key when it is absent; `false` only opens an existing one, as the
    // typed-store test shows.
    ASSERT_TRUE(registry.OpenKey(kSettingsKey, true));
    registry.WriteExpandString("Path", path);
    registry.WriteString("Note", cases[2].data);
    // An ordinary value after `Note`, so the reader has to find where the wrapped hex lines end.
    registry.WriteInteger("After", 5);
    registry.CloseKey();
  }
  {
    // The store has no typed write for bytes: they go in through the file's own form.
    TRegistryFile document = TRegistryFile::Parse(ReadAll(file_), file_.string());
    document.FindKey("HKEY_CURRENT_USER\\Software\\Orv\\Vistrels")->Set("Blob", REG_BINARY, blob);
    WriteFile(document.Format());
  }
  const std::string text = ReadAll(file_);
  for (const auto& k : cases) {
    const size_t start = text.find(std::string("\"") + k.name + "\"=hex");
    ASSERT_NE(start, std::string::npos) << k.name;
    // Each hex value runs until the next line that starts a quoted name, or to the end of the text
    // for the last value.
    const size_t end = std::min(text.find("\n\"", start), text.size());
    // At least two line breaks means the value spans three or more lines.
    EXPECT_GE(std::count(text.begin() + start, text.begin() + end, '\n'), 2) << k.name;
  }

  TRegistry registry(file_);
  ASSERT_TRUE(registry.OpenKey(kSettingsKey, false));
  // No defects means the wrapped lines parsed cleanly.
  EXPECT_TRUE(registry.Defects().empty());
  for (const auto& k : cases) EXPECT_EQ(registry.GetDataType(k.name), k.type) << k.name;
  EXPECT_EQ(registry.ReadString("Path"), path);
  EXPECT_EQ(registry.ReadString("Note"), cases[2].data);
  EXPECT_EQ(registry.ReadInteger("After"), 5);
  registry.CloseKey();
  TRegistryFile document = TRegistryFile::Parse(text, file_.string());
  EXPECT_EQ(document.FindKey("HKEY_CURRENT_USER\\Software\\Orv\\Vistrels")->Find("Blob")->Data,
            blob);
  // Formatting the parsed document gives back the same text.
  EXPECT_EQ(document.Format(), text);
}

// PNG is saved as the only format, with the four others written as 0, and the reload equals what
// was saved.
TEST_F(SettingsStore, ThePngChoiceIsKept) {
  TSettingsControls c;
  c.rbPDF = false;
  c.rbPNG = true;
  ASSERT_TRUE(SaveSettings(file_, c));
  const std::string text = ReadAll(file_);
  EXPECT_NE(text.find("\"PNG\"=dword:00000001\n"), std::string::npos);
  for (const char* format : {"PDF", "JPG", "BMP", "GIF"})
    EXPECT_NE(text.find("\"" + std::string(format) + "\"=dword:00000000\n"), std::string::npos);
  TSettingsControls back;
  ASSERT_TRUE(LoadSettings(file_, back));
  EXPECT_EQ(back, c);
}

TEST_F(SettingsStore, TheCaptureWidthIsKeptAndAFileWithoutItOrWithAWrongOneMeansTheBrowsers) {
  // Both widths are saved and read back unchanged.
  for (int width : {1280, 1600}) {
    TSettingsControls c;
    c.CaptureWidth = width;
    ASSERT_TRUE(SaveSettings(file_, c));
    TSettingsControls back;
    ASSERT_TRUE(LoadSettings(file_, back));
    EXPECT_EQ(back.CaptureWidth, width);
  }
  const std::pair<std::string, int> stored[] = {
      {"", 0},  // a file of an older version
      {"\"CaptureWidth\"=dword:00000400\n", 1024},
      {"\"CaptureWidth\"=dword:00000010\n", 0},  // 16 pixels: no page is laid out so
      {"\"CaptureWidth\"=\"wide\"\n", 0},
  };
  for (const auto& [line, width] : stored) {
    WriteKey(AllSixteen() + line);
    TSettingsControls c;
    // The preset 1920 shows that a missing, rejected or string width is replaced by 0 rather than
    // kept, and no error is raised.
    c.CaptureWidth = 1920;
    EXPECT_EQ(ErrorOfLoad(c), "") << line;
    EXPECT_EQ(c.CaptureWidth, width) << line;
  }
}

// Text is taken only when it is a whole 32-bit number with at most one sign. Anything else,
// including overflow, spaces or trailing letters, gives the second argument.
TEST(SpinText, WholeNumbersOrTheLowerLimit) {
  EXPECT_EQ(SpinTextValue("42", 0), 42);
  EXPECT_EQ(SpinTextValue("+7", 0), 7);
  EXPECT_EQ(SpinTextValue("-2147483648", 0), -2147483648);
  EXPECT_EQ(SpinTextValue("2147483648", 5), 5);
  EXPECT_EQ(SpinTextValue("4x", 5), 5);
  EXPECT_EQ(SpinTextValue("+-4", 5), 5);
  EXPECT_EQ(SpinTextValue(" ", 5), 5);
}

// A file with CRLF line ends, a comment, another key, a default value `@` and binary data. Its
// settings key holds only an unknown value, so the load fails at the first value read.
TEST_F(SettingsStore, OtherKeysAndValuesOfTheFileSurviveASave) {
  WriteFile(
      "Windows Registry Editor Version 5.00\r\n\r\n; kept by hand\r\n"
      "[HKEY_CURRENT_USER\\Software\\Other]\r\n@=\"default\"\r\n\"Blob\"=hex:00,ff\r\n\r\n"
      "[HKEY_CURRENT_USER\\Software\\Orv\\Vistrels]\r\n\"Later\"=dword:00000005\r\n");
  TSettingsControls c;
  EXPECT_EQ(ErrorOfLoad(c), "Failed to get data for 'ManSelection'");
  ASSERT_TRUE(SaveSettings(file_, c));
  const std::string text = ReadAll(file_);
  EXPECT_EQ(text.find("[HKEY_CURRENT_USER\\Software\\Other]\n@=\"default\"\n\"Blob\"=hex:00,ff\n"),
            std::string("Windows Registry Editor Version 5.00\n\n").size());
  // The unknown `Later` value stays in place, and the settings values are written after it.
  EXPECT_NE(text.find("\"Later\"=dword:00000005\n\"ManSelection\"=dword:00000001\n"),
            std::string::npos);
}

// Each kind of malformed text, from a wrong header to a bad escape or an unclosed key line, yields
// an error naming the file and the first bad line. The load leaves the file as it is, and the next
// save writes the controls and keeps the old text as `.bak`.
TEST_F(SettingsStore, AFileNotInTheFormatNamesFileAndLineAndIsReplacedOnlyAtTheNextSave) {
  const std::string header =
      "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Orv\\Vistrels]\n";
  const std::pair<std::string, int> cases[] = {
      {"", 1},
      {"REGEDIT5\n", 1},
      {"\xff\xfeW\0i\0", 1},
      {header + "\"Quality\"=dword:0000004b\n\"Path\"=\"open\n", 5},
      {header + "\"Quality\"=dword:1234567890\n", 4},
      {header + "\"Quality\"=dword:00x0\n", 4},
      {header + "\"Quality\"=0000004b\n", 4},
      {header + "Quality=dword:0000004b\n", 4},
      {header + "\"Blob\"=hex:0,1\n", 4},
      {header + "\"Blob\"=hex:00,01,\n", 4},
      {header + "\"Blob\"=hex:00,\\\n", 4},
      {header + "\"Path\"=hex(2):41,00,00\n", 4},
      {header + "\"Path\"=\"a\\b\"\n", 4},
      {header + "\"Path\"=\"caf\xe9\"\n", 4},
      {header + "[HKEY_CURRENT_USER\\Software\n", 4},
      {"Windows Registry Editor Version 5.00\n\"Quality\"=dword:0000004b\n", 2},
  };
  for (const auto& [text, line] : cases) {
    WriteFile(text);
    TSettingsControls c;
    const std::string error = ErrorOfLoad(c);
    EXPECT_NE(error.find(file_.string()), std::string::npos) << error;
    EXPECT_NE(error.find("line " + std::to_string(line) + ":"), std::string::npos) << error;
    EXPECT_EQ(ReadAll(file_), text) << "loading must not touch the file";
    // The next close saves the user's values; what was there is kept for the user.
    c.tbQuality = 33;
    ASSERT_TRUE(SaveSettings(file_, c));
    TSettingsControls back;
    ASSERT_TRUE(LoadSettings(file_, back)) << error;
    EXPECT_EQ(back.tbQuality, 33);
    EXPECT_EQ(ReadAll(file_.string() + ".bak"), text);
  }
}

// The older REGEDIT4 header is read. Key and value names match without regard to case, spaces may
// surround `=`, a dword may have fewer than eight digits, and the older `hex(2)` form has one byte
// per character, as the read of `/tmp` shows.
TEST_F(SettingsStore, OlderExportsAndHandEditsAreRead) {
  WriteFile(
      "REGEDIT4\n\n[hkey_current_user\\software\\orv\\vistrels]\n\"quality\" = dword:5a\n"
      "\"Path\"=hex(2):2f,74,6d,70,00\n");
  TRegistry registry(file_);
  ASSERT_TRUE(registry.OpenKey(kSettingsKey, false));
  EXPECT_EQ(registry.ReadInteger("Quality"), 90);
  EXPECT_EQ(registry.ReadString("PATH"), "/tmp");
  EXPECT_EQ(registry.GetDataType("Path"), REG_EXPAND_SZ);
  // A missing value reads as an empty string here, while `ReadInteger` on a missing value throws.
  EXPECT_EQ(registry.ReadString("Missing"), "");
  EXPECT_FALSE(registry.ValueExists("Missing"));
}

TEST_F(SettingsStore, WhereTheKeyCannotBeMadeNothingIsSaved) {
  // The folder the file belongs in is a file.
  std::ofstream(dir_ / "Orv") << "x";
  TSettingsControls c;
  EXPECT_FALSE(SaveSettings(file_, c));
  EXPECT_FALSE(fs::exists(file_));
}

// Lowering the file-size limit makes the new file's write fail partway, and the old file must stay
// whole with no leftover file beside it.
TEST_F(SettingsStore, AFailedWriteLeavesTheOldFileWhole) {
  TSettingsControls c;
  ASSERT_TRUE(SaveSettings(file_, c));
  const std::string good = ReadAll(file_);

  // Files may not grow past 64 bytes: the new file cannot be written in full (as on a full
  // disk), whoever runs the test.
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  // The default action for `SIGXFSZ` ends the process; ignoring it makes the oversized write fail
  // with `EFBIG` instead.
  sigaction(SIGXFSZ, &ignore, &old);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  // Only the soft limit is lowered, so it can be raised back to the saved value.
  small.rlim_cur = 64;
  setrlimit(RLIMIT_FSIZE, &small);
  c.tbQuality = 10;
  std::string error;
  try {
    SaveSettings(file_, c);
  } catch (const ERegistryException& e) {
    error = e.what();
  }
  // Limits and the handler are restored before the checks, so later writes, including the test
  // framework's own, are not cut short.
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &old, nullptr);

  EXPECT_NE(error.find(file_.string()), std::string::npos) << error;
  // The error carries the system's text for `EFBIG`.
  EXPECT_NE(error.find("File too large"), std::string::npos) << error;
  EXPECT_EQ(ReadAll(file_), good);
  EXPECT_EQ(std::distance(fs::directory_iterator(file_.parent_path()), fs::directory_iterator()),
            1);
}

// The settings file is written the way every file is: a file kept private stays private, and a
// link in place of the file (or of the copy kept of an unreadable one) is replaced, never
// written through.
TEST_F(SettingsStore, ASaveKeepsTheFilesPermissionsAndNeverWritesThroughALink) {
  TSettingsControls c;
  ASSERT_TRUE(SaveSettings(file_, c));
  // Permissions set by hand must survive the next save.
  ASSERT_EQ(::chmod(file_.c_str(), 0600), 0);
  c.tbQuality = 20;
  ASSERT_TRUE(SaveSettings(file_, c));
  EXPECT_EQ(fs::status(file_).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  const fs::path pointed = dir_ / "elsewhere.reg", copyPointed = dir_ / "elsewhere.bak";
  std::ofstream(pointed) << "not the settings";
  std::ofstream(copyPointed) << "not the settings either";
  fs::remove(file_);
  // Both the settings file and its copy's name are turned into links to files outside the `Orv`
  // folder.
  fs::create_symlink(pointed, file_);
  fs::create_symlink(copyPointed, file_.string() + ".bak");
  // Through the link the file reads as not in the format: the next save keeps a copy of it.
  EXPECT_NE(ErrorOfLoad(c), "");
  c.tbQuality = 40;
  ASSERT_TRUE(SaveSettings(file_, c));
  // The linked-to files are unchanged; the save replaced both links with regular files.
  EXPECT_EQ(ReadAll(pointed), "not the settings");
  EXPECT_EQ(ReadAll(copyPointed), "not the settings either");
  EXPECT_FALSE(fs::is_symlink(file_));
  EXPECT_FALSE(fs::is_symlink(file_.string() + ".bak"));
  // The copy holds the text that was read through the link.
  EXPECT_EQ(ReadAll(file_.string() + ".bak"), "not the settings");
  TSettingsControls back;
  ASSERT_TRUE(LoadSettings(file_, back));
  EXPECT_EQ(back.tbQuality, 40);
  // Two entries, the settings file and its copy, because the linked-to files sit in the parent
  // folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(file_.parent_path()), fs::directory_iterator()),
            2);
}

TEST_F(SettingsStore, TypedReadsAndWritesOfTheStore) {
  TRegistry registry(file_);
  // Any typed write throws while no key is open.
  EXPECT_THROW(registry.WriteInteger("X", 1), ERegistryException);  // no key open
  // The file does not exist yet, so opening without create fails.
  EXPECT_FALSE(registry.OpenKey(kSettingsKey, false));
  ASSERT_TRUE(registry.OpenKey(kSettingsKey, true));
  registry.WriteInteger("N", -1);
  registry.WriteString("S", "a\"b\\c");
  registry.WriteExpandString("E", "%USERPROFILE%\\\xe2\x82\xac");
  registry.CloseKey();
  // -1 is written as ffffffff, quotes and backslashes are escaped in a quoted string, and the
  // expandable string goes out in `hex(2)` form.
  EXPECT_NE(
      ReadAll(file_).find("\"N\"=dword:ffffffff\n\"S\"=\"a\\\"b\\\\c\"\n\"E\"=hex(2):25,00,55,00"),
      std::string::npos);
  ASSERT_TRUE(registry.OpenKey(kSettingsKey, false));
  EXPECT_EQ(registry.ReadInteger("N"), -1);
  EXPECT_EQ(registry.ReadString("S"), "a\"b\\c");
  EXPECT_EQ(registry.ReadString("E"), "%USERPROFILE%\\\xe2\x82\xac");
  try {
    registry.ReadInteger("S");
    ADD_FAILURE();
  } catch (const ERegistryException& e) {
    // A value of another type gives this message, and a missing one gives "Failed to get data".
    EXPECT_STREQ(e.what(), "Invalid data type for 'S'");
  }
  try {
    registry.ReadInteger("Nope");
    ADD_FAILURE();
  } catch (const ERegistryException& e) {
    EXPECT_STREQ(e.what(), "Failed to get data for 'Nope'");
  }
}

TEST(SettingsPath, FollowsTheUsersConfigFolder) {
  const char* savedConfig = getenv("XDG_CONFIG_HOME");
  // The text is copied because the pointer `getenv` returns may not stay valid after `setenv`.
  const std::string keep = savedConfig ? savedConfig : "";
  setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
  // An absolute config folder is used as given, with `Orv/Vistrels.reg` below it.
  EXPECT_EQ(SettingsFilePath(), "/tmp/cfg/Orv/Vistrels.reg");
  setenv("XDG_CONFIG_HOME", "relative", 1);
  const fs::path fallback = SettingsFilePath();
  unsetenv("XDG_CONFIG_HOME");
  // A relative config folder is ignored, giving the same path as when the variable is unset, a
  // `.config` folder two levels above the file.
  EXPECT_EQ(SettingsFilePath(), fallback);
  EXPECT_EQ(fallback.parent_path().parent_path().filename(), ".config");
  // Restores the variable only if it was set before; otherwise it stays unset.
  if (savedConfig) setenv("XDG_CONFIG_HOME", keep.c_str(), 1);
}

}  // namespace
