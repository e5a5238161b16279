/*
 * Tests how address lists are read. ParseAddressList splits text into lines by the rules a batch
 * reader keeps, and refuses text that cannot be a list with an EListFileError that names the line.
 * ReadAddressList does the same for a file and puts the file's path into any error. A TListBounds
 * value sets the longest line, the most lines and the most bytes, and the defaults apply where
 * none is passed. AddressToUtf8 turns one read line into UTF-8.
 */
#include "workflow/listfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/temp_folder.h"
#include "common/without_override.h"

namespace {

using Lines = std::vector<std::string>;

// One text and the exact lines it must split into; name becomes the test's suffix, so it must be a
// valid identifier.
struct ListCase {
  const char* name;
  std::string text;
  Lines lines;
};

class ListRules : public ::testing::TestWithParam<ListCase> {};

TEST_P(ListRules, SplitsAsTheBatchReadsIt) {
  EXPECT_EQ(ParseAddressList(GetParam().text), GetParam().lines);
}

// A line feed ends a line, and a final one opens no new line: a followed by two line feeds gives a
// and one empty line, yet empty text still gives one empty line. A carriage return is dropped
// wherever it stands, so ab, CR, c reads as abc. Ctrl-Z ends the text even mid-line or as its
// first byte, and spaces, tabs and high bytes are kept.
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
                      ListCase{"BytesKept", "caf\xe9\n\x7f\x01x\n", {"caf\xe9", "\x7f\x01x"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A file that is no list (a device, a disk image) is refused at the line that shows it, with a
// message of one short line, instead of using up the memory or cutting an address at a NUL.
struct RefusedCase {
  const char* name;
  std::string text;
  // Empty braces in a case give the defaults, which the messages show as 2 MiB a line and
  // 1,000,000 lines.
  TListBounds bounds;
  std::string says;
};

class RefusedLists : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedLists, NameTheLineAndQuoteOnlyItsStart) {
  const RefusedCase& c = GetParam();
  try {
    const Lines lines = ParseAddressList(c.text, c.bounds);
    ADD_FAILURE() << "read as " << lines.size() << " lines";
  } catch (const EListFileError& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find(c.says), std::string::npos) << what;
    // The message stays under 200 characters and holds no byte below 0x20, so neither a huge line
    // nor its control bytes or NUL can reach it.
    EXPECT_LT(what.size(), 200u) << what;
    EXPECT_TRUE(std::none_of(what.begin(), what.end(), [](char ch) {
      return static_cast<unsigned char>(ch) < 0x20;
    })) << what;
  }
}

// Eight bytes a line, three lines and 40 bytes in all, so each bound is reached with a few bytes.
const TListBounds kSmall{/*LineBytes=*/8, /*Lines=*/3, /*TotalBytes=*/40};
// 2 << 20 is 2,097,152 bytes, which the messages call 2 MiB.
const size_t kLongestAddress = size_t{2} << 20;

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedLists,
    ::testing::Values(
        RefusedCase{"NulCutsNoAddress",
                    std::string("http://a/\nhttp://b/\0evil\n", 25),
                    {},
                    "line 2 holds a NUL byte, which no address can hold (it starts \"http://b/\")"},
        RefusedCase{"NulFirst", std::string(4096, '\0'), {}, "line 1 holds a NUL byte"},
        RefusedCase{"LineBeyondTheLongestAddress",
                    "a\n" + std::string(kLongestAddress + 1, 'x'),
                    {},
                    "line 2 is longer than 2 MiB"},
        RefusedCase{"LongLineQuotedShort", "a\n\n" + std::string(1000, '\x01'), kSmall,
                    "line 3 is longer than 8 bytes, the longest address a browser takes (it "
                    "starts \"????????\")"},
        RefusedCase{"LongLineCutInItsQuote", std::string(100, 'y') + "\n", TListBounds{64, 3, 400},
                    "(it starts \"" + std::string(60, 'y') + "...\")"},
        RefusedCase{"MoreLinesThanAListHas",
                    std::string(1'000'001, '\n'),
                    {},
                    "line 1000001 is beyond the 1000000 lines a list may have"},
        RefusedCase{"OneLineTooManyWithoutFinalBreak", "a\nb\nc\nd", kSmall,
                    "line 4 is beyond the 3 lines"},
        RefusedCase{"MoreBytesThanAListHas", "\n\n" + std::string(50, 'z'), TListBounds{100, 3, 40},
                    "line 3 goes beyond the 40 bytes a list may have"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each bound is inclusive: a line of exactly 2,097,152 bytes before CR LF passes, so the CR is not
// counted, and 1,000,000 line feeds make exactly 1,000,000 lines.
TEST(ListFile, TheBoundsThemselvesAreAccepted) {
  const std::string longest(kLongestAddress, 'x');
  const Lines lines = ParseAddressList("a\n" + longest + "\r\nb");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], longest);
  EXPECT_EQ(ParseAddressList(std::string(1'000'000, '\n')).size(), 1'000'000u);
  // Carriage returns and what follows a Ctrl-Z count for nothing.
  EXPECT_EQ(ParseAddressList("12345678\r\n\r12345678\nc\x1a" + std::string(100, '\0'), kSmall),
            (Lines{"12345678", "12345678", "c"}));
}

// Gives each test its own temporary folder; SetUp stops the test if none could be made, and
// TearDown removes it with all it holds.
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
  // The temporary stream is flushed and closed at the end of this statement, before the read;
  // binary mode keeps CR LF as written.
  std::ofstream(file, std::ios::binary) << "http://127.0.0.1/a\r\n\r\nhttp://127.0.0.1/b";
  EXPECT_EQ(ReadAddressList(file), (Lines{"http://127.0.0.1/a", "", "http://127.0.0.1/b"}));
  std::ofstream(file, std::ios::binary | std::ios::trunc);
  EXPECT_EQ(ReadAddressList(file), Lines{""});
}

// Far more than any buffer of the reader: every address arrives whole, also those (and the CR
// LF pairs) that straddle the edges of what one read takes.
TEST_F(ListFileOnDisk, AListLargerThanAnyBufferIsReadToTheEnd) {
  Lines expected;
  std::string text;
  for (int i = 0; i < 40000; ++i) {
    // Lengths vary with i % 97 and every third address ends in CR LF, so line ends fall at many
    // different offsets.
    std::string address = "http://127.0.0.1/" + std::to_string(i) + "/" + std::string(i % 97, 'p');
    text += address + (i % 3 == 0 ? "\r\n" : "\n");
    expected.push_back(std::move(address));
  }
  ASSERT_GT(text.size(), size_t{2} << 20);
  const auto file = dir_ / "long.txt";
  std::ofstream(file, std::ios::binary) << text;
  EXPECT_EQ(ReadAddressList(file), expected);
}

// What the reader refuses in a file says which file.
TEST_F(ListFileOnDisk, AFileThatIsNoListIsRefusedAtOnce) {
  for (const std::filesystem::path& file : {std::filesystem::path("/dev/zero"), dir_ / "nul.txt"}) {
    if (file != "/dev/zero") std::ofstream(file, std::ios::binary) << std::string("a\nb\0c", 5);
    try {
      ReadAddressList(file);
      ADD_FAILURE() << file << " was read";
    } catch (const EListFileError& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find("\"" + file.string() + "\""), std::string::npos) << what;
      EXPECT_NE(what.find("holds a NUL byte"), std::string::npos) << what;
    }
  }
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

// Valid UTF-8 passes unchanged. A byte that is not part of a valid sequence becomes a two-byte
// sequence, so even a lone lead byte is kept rather than dropped.
TEST(ListFile, AddressesBecomeUtf8WithoutLoss) {
  EXPECT_EQ(AddressToUtf8("http://h/caf\xc3\xa9"), "http://h/caf\xc3\xa9");
  EXPECT_EQ(AddressToUtf8("http://h/caf\xe9"), "http://h/caf\xc3\xa9");
  EXPECT_EQ(AddressToUtf8("\xc3"), "\xc3\x83");
  EXPECT_EQ(AddressToUtf8(""), "");
}

}  // namespace
