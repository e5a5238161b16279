#include "workflow/filenames.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "common/temp_folder.h"
#include "platform/safefile.h"

namespace {

TEST(AutomaticNames, TimeStampIsTwoDigitFieldsWithLiteralSeparators) {
  std::tm t{};
  t.tm_year = 2005 - 1900;
  t.tm_mon = 10;
  t.tm_mday = 23;
  t.tm_hour = 14;
  t.tm_min = 3;
  t.tm_sec = 59;
  EXPECT_EQ(TimeStamp(t), "05-11-23_14-03-59");
  t.tm_year = 2000 - 1900;
  t.tm_mon = 0;
  t.tm_mday = 1;
  t.tm_hour = 0;
  t.tm_min = 0;
  t.tm_sec = 0;
  EXPECT_EQ(TimeStamp(t), "00-01-01_00-00-00");
  EXPECT_EQ(TimeStampNow().size(), 17u);
}

TEST(AutomaticNames, PagePartReplacesElevenCharactersAndWhatLatin1CannotHold) {
  struct TCase {
    const char* title;
    const char* part;
  } cases[] = {
      {"Example: Domain", "Example_ Domain"},
      {"a/b|c?d", "a_b_c_d"},
      {"\"*+,/:<>?\\|", "___________"},
      {"v1.2 - notes. final", "v1.2 - notes. final"},
      {"", ""},
      // Latin-1 letters stay (in UTF-8 on disk); beyond Latin-1 each character is one "_".
      {"Caf\xC3\xA9 \xC3\xBF", "Caf\xC3\xA9 \xC3\xBF"},
      {"\xE6\x97\xA5\xE6\x9C\xAC x", "__ x"},
      {"\xF0\x9F\x98\x80!", "_!"},
      // Bytes that are not UTF-8 at all, and a cut-off sequence at the end.
      {"a\xFF"
       "b\xC3",
       "a_b_"},
      {"\xC0\xAF", "__"},  // an overlong "/" must not come back as a separator
      {"..", ".."},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanPagePart(c.title), c.part) << c.title;
}

TEST(AutomaticNames, FolderGetsOneSeparatorAndEmptyFolderNone) {
  EXPECT_EQ(FolderWithSeparator("/home/u/Grabs"), "/home/u/Grabs/");
  EXPECT_EQ(FolderWithSeparator("/home/u/Grabs/"), "/home/u/Grabs/");
  EXPECT_EQ(FolderWithSeparator(""), "");
}

TEST(AutomaticNames, ImageAndPdfNames) {
  EXPECT_EQ(
      AutomaticImageName("/g/", "05-11-23_14-03-59", "Example: Domain", TOutputFormat::ofJpeg),
      "/g/VST_05-11-23_14-03-59_Example_ Domain.jpg");
  EXPECT_EQ(AutomaticImageName("", "05-11-23_14-03-59", "t", TOutputFormat::ofBmp),
            "VST_05-11-23_14-03-59_t.bmp");
  EXPECT_EQ(AutomaticImageName("", "05-11-23_14-03-59", "", TOutputFormat::ofGif),
            "VST_05-11-23_14-03-59_.gif");
  EXPECT_EQ(AutomaticPdfName("/g/", "05-11-23_14-03-59"), "/g/VST_05-11-23_14-03-59.pdf");
}

TEST(AutomaticNames, LongTitleIsCutAtACharacterSoTheNameFitsOneFolderEntry) {
  std::string title;
  for (int i = 0; i < 300; ++i) title += "\xC3\xA9";  // two bytes each
  const std::string name =
      AutomaticImageName("/g/", "05-11-23_14-03-59", title, TOutputFormat::ofJpeg);
  const std::string entry = name.substr(3);
  EXPECT_LE(entry.size(), 255u);
  EXPECT_GE(entry.size(), 254u);
  EXPECT_EQ(entry.substr(entry.size() - 4), ".jpg");
  // The cut never splits a character: the byte before ".jpg" ends a two-byte sequence.
  const std::string part = entry.substr(22, entry.size() - 22 - 4);
  EXPECT_EQ(part.size() % 2, 0u);
  EXPECT_EQ(CleanPagePart(part), part);
}

// The command line keeps a title's letters in any script; only what a file system or common
// tools cannot take becomes "_".
TEST(CommandLineNames, PagePartKeepsLettersAndReplacesOnlyWhatNamesCannotTake) {
  struct TCase {
    const char* title;
    const char* part;
  } cases[] = {
      {"Gr\xC3\xBC\xC3\x9F"
       "e \xE2\x80\x93 Stra\xC3\x9F"
       "e \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
       "Gr\xC3\xBC\xC3\x9F"
       "e \xE2\x80\x93 Stra\xC3\x9F"
       "e \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
      {"\xF0\x9F\x98\x80 v1.2 + notes, final", "\xF0\x9F\x98\x80 v1.2 + notes, final"},
      {"a/b\\c", "a_b_c"},
      {"\"*:<>?|", "_______"},
      {"tab\there\nnew\x7F", "tab_here_new_"},
      {"C1 \xC2\x85 line \xE2\x80\xA8 end", "C1 _ line _ end"},
      // A right-to-left override would show "gpj.exe" as "exe.jpg".
      {"\xE2\x80\xAEgpj.exe", "_gpj.exe"},
      {"a\xFF"
       "b\xC3",
       "a_b_"},
      {"\xC0\xAF", "__"},  // an overlong "/" must not come back as a separator
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(UnicodePagePart(c.title), c.part) << c.title;
  EXPECT_EQ(
      AutomaticUnicodeName("/g/", "05-11-23_14-03-59", "Example: Domain", TOutputFormat::ofPng),
      "/g/VST_05-11-23_14-03-59_Example_ Domain.png");
}

// Every name and the hidden name its save is written under fit one folder entry, whatever the
// title's length and script and however many saves of it came before in the same second.
TEST(CommandLineNames, LongTitlesFitTheFolderEntryWithTheirCounterAndTheirTemporary) {
  const std::string folder = vistrel_test::MakeTempFolder("vistrel_names_");
  ASSERT_FALSE(folder.empty());
  for (const std::string& unit : {std::string("x"), std::string("\xC3\xA9"),
                                  std::string("\xE6\x97\xA5"), std::string("\xF0\x9F\x98\x80")}) {
    std::string title;
    while (title.size() < 400) title += unit;
    const std::string name =
        AutomaticUnicodeName(folder + "/", "05-11-23_14-03-59", title, TOutputFormat::ofPng);
    for (int i = 0; i < 12; ++i) {
      std::string claimed = name;
      ASSERT_EQ(ClaimFreeFileName(claimed), 0) << unit << " " << i;
      const std::string entry = claimed.substr(folder.size() + 1);
      EXPECT_LE(entry.size(), 255u);
      EXPECT_GE(entry.size(), 252u);
      EXPECT_EQ(UnicodePagePart(entry), entry) << "a character was cut in two";
      TFileReplacement file(claimed);
      ASSERT_TRUE(file.Ok()) << file.Reason();
      EXPECT_TRUE(file.Write("page", 4));
      EXPECT_TRUE(file.Commit()) << file.Reason();
    }
  }
  std::error_code ec;
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    EXPECT_EQ(std::filesystem::file_size(e.path()), 4u) << e.path();
    ++files;
  }
  EXPECT_EQ(files, 48u);
  std::filesystem::remove_all(folder, ec);
}

// Two programs saving into one folder at once never take the same name: finding a free name
// and making the file under it are one step.
TEST(CommandLineNames, ClaimsAtTheSameMomentNeverShareAName) {
  const std::string folder = vistrel_test::MakeTempFolder("vistrel_claims_");
  ASSERT_FALSE(folder.empty());
  const std::string name = folder + "/VST_05-11-23_14-03-59_Same.png";
  constexpr int kThreads = 6, kEach = 30;
  std::vector<std::vector<std::string>> taken(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        std::string claimed = name;
        if (ClaimFreeFileName(claimed) == 0) taken[t].push_back(claimed);
      }
    });
  for (auto& thread : threads) thread.join();
  std::set<std::string> all;
  for (const auto& names : taken) all.insert(names.begin(), names.end());
  EXPECT_EQ(all.size(), size_t{kThreads * kEach});
  EXPECT_TRUE(all.count(name));
  EXPECT_TRUE(all.count(folder + "/VST_05-11-23_14-03-59_Same_180.png"));

  // Giving a name up removes the empty file of the claim, never a file with a page in it.
  std::string first = name, second = name;
  ReleaseClaimedFileName(name);
  EXPECT_FALSE(std::filesystem::exists(name));
  ASSERT_EQ(ClaimFreeFileName(first), 0);
  EXPECT_EQ(first, name);
  std::ofstream(second) << "a page";
  ReleaseClaimedFileName(second);
  EXPECT_TRUE(std::filesystem::exists(second));
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

// The window's counter also leaves a name at the limit within it.
TEST(AutomaticNames, ACounterNeverPushesANamePastOneFolderEntry) {
  const std::string stem(251, 'a');
  EXPECT_EQ(NumberedFileName("/g/" + stem + ".png", 2), "/g/" + stem.substr(0, 249) + "_2.png");
  EXPECT_EQ(NumberedFileName("/g.d/name", 3), "/g.d/name_3");
  EXPECT_EQ(NumberedFileName("x.tar.png", 12), "x.tar_12.png");
}

}  // namespace
