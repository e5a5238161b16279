#include "workflow/listfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/temp_folder.h"
#include "common/without_override.h"

namespace {

using Lines = std::vector<std::string>;

struct ListCase {
  const char* name;
  std::string text;
  Lines lines;
};

class ListRules : public ::testing::TestWithParam<ListCase> {};

TEST_P(ListRules, SplitsAsTheBatchReadsIt) {
  EXPECT_EQ(ParseAddressList(GetParam().text), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ListRules,
    ::testing::Values(ListCase{"FinalLineFeed", "a\nb\n", {"a", "b"}},
                      ListCase{"NoFinalLineBreak", "a\nb", {"a", "b"}},
                      ListCase{"CrLf", "a\r\nb\r\n", {"a", "b"}},
                      ListCase{"EmptyLineBetween", "a\n\nb\n", {"a", "", "b"}},
                      ListCase{"EmptyFile", "", {""}}, ListCase{"OnlyALineFeed", "\n", {""}},
                      ListCase{"TwoFinalLineFeeds", "a\n\n", {"a", ""}},
                      ListCase{"LoneCrDropped", "ab\rc\nd\r", {"abc", "d"}},
                      ListCase{"CrBeforeCrLf", "a\r\r\nb", {"a", "b"}},
                      ListCase{"CtrlZEndsTheFile", "a\nb\x1a\nc\n", {"a", "b"}},
                      ListCase{"CtrlZAfterLastLineBreak",
                               "a\n\x1a"
                               "b\n",
                               {"a"}},
                      ListCase{"CtrlZFirst",
                               "\x1a"
                               "a\n",
                               {""}},
                      ListCase{"NoTrimming", "  http://x/ \t\n\tb", {"  http://x/ \t", "\tb"}},
                      ListCase{"BytesKept",
                               std::string("caf\xe9\n\0x\n", 8),
                               {"caf\xe9", std::string("\0x", 2)}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ListFile, LineOfAnyLength) {
  const std::string longLine(1 << 20, 'x');
  const Lines lines = ParseAddressList("a\n" + longLine + "\r\nb");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], longLine);
}

class ListFileOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = vistrel_test::MakeTempFolder("vistrel_list_");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(ListFileOnDisk, ReadsTheFileAsWritten) {
  const auto file = dir_ / "list.txt";
  std::ofstream(file, std::ios::binary) << "http://127.0.0.1/a\r\n\r\nhttp://127.0.0.1/b";
  EXPECT_EQ(ReadAddressList(file), (Lines{"http://127.0.0.1/a", "", "http://127.0.0.1/b"}));
  std::ofstream(file, std::ios::binary | std::ios::trunc);
  EXPECT_EQ(ReadAddressList(file), Lines{""});
}

TEST_F(ListFileOnDisk, UnreadableFileNamesItselfAndTheReason) {
  struct Case {
    std::filesystem::path file;
    const char* reason;
  };
  const auto locked = dir_ / "locked.txt";
  std::ofstream(locked) << "a\n";
  ::chmod(locked.c_str(), 0);
  const std::vector<Case> cases = {{dir_ / "missing.txt", "No such file or directory"},
                                   {dir_, "Is a directory"},
                                   {locked, "Permission denied"}};
  for (const auto& c : cases) {
    // Also as root, who reads any file whatever its mode.
    const std::string what = vistrel_test::WithoutPermissionOverride([&]() -> std::string {
      try {
        ReadAddressList(c.file);
        return "was read";
      } catch (const EListFileError& e) {
        return e.what();
      }
    });
    EXPECT_NE(what.find(c.file.string()), std::string::npos) << what;
    EXPECT_NE(what.find(c.reason), std::string::npos) << what;
  }
}

TEST(ListFile, AddressesBecomeUtf8WithoutLoss) {
  EXPECT_EQ(AddressToUtf8("http://h/caf\xc3\xa9"), "http://h/caf\xc3\xa9");
  EXPECT_EQ(AddressToUtf8("http://h/caf\xe9"), "http://h/caf\xc3\xa9");
  EXPECT_EQ(AddressToUtf8("\xc3"), "\xc3\x83");
  EXPECT_EQ(AddressToUtf8(""), "");
}

}  // namespace
