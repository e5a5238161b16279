#include "workflow/filenames.h"

#include <gtest/gtest.h>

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

}  // namespace
