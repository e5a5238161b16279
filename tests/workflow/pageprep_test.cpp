/*
 * Tests the parsers behind page preparation. ParseHttpHeader splits a Name: value line,
 * ParseCookies reads a cookies.txt export into TCookie values, and ReadScriptFile and
 * ReadCookiesFile read files. Each refuses bad input with an EPreparationError whose text the
 * tests search.
 */
#include "workflow/pageprep.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/temp_folder.h"

namespace {

// Returns the error text, or an empty string when parse throws nothing, so an expected message is
// then not found and the check fails; other exception types pass through.
std::string PreparationError(const std::function<void()>& parse) {
  try {
    parse();
  } catch (const EPreparationError& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(PagePreparation, HeadersAreNameColonValue) {
  // Whitespace around the value is removed, the trailing space here included.
  EXPECT_EQ(ParseHttpHeader("X-Test: one two "), (THttpHeader{"X-Test", "one two"}));
  EXPECT_EQ(ParseHttpHeader("Accept-Language:de"), (THttpHeader{"Accept-Language", "de"}));
  EXPECT_EQ(ParseHttpHeader("X-Empty:"), (THttpHeader{"X-Empty", ""}));
  // The value keeps its colons: only the first one ends the name.
  EXPECT_EQ(ParseHttpHeader("Referer: http://a/b"), (THttpHeader{"Referer", "http://a/b"}));
  // A missing name, a space in the name and a CR LF in the value are each refused, so one value
  // can never carry a second header line.
  const struct {
    std::string text, message;
  } bad[] = {
      {"X-Test", "with a name before the colon"},
      {": value", "with a name before the colon"},
      {"X Test: v", "not \"X Test\""},
      {"X-Test: a\r\nInjected: b", "holds a line break"},
  };
  for (const auto& c : bad) {
    const std::string message = PreparationError([&] { ParseHttpHeader(c.text); });
    EXPECT_NE(message.find(c.message), std::string::npos) << c.text << " -> " << message;
  }
}

TEST(PagePreparation, CookiesTxtAsBrowsersExportIt) {
  const std::string text =
      "\xEF\xBB\xBF# Netscape HTTP Cookie File\r\n"
      "\n"
      ".example.com\tTRUE\t/\tFALSE\t0\tsession\tabc\r\n"
      "host.test\tFALSE\t/app\tTRUE\t2000000000\tid\tx=y;z\n"
      "#HttpOnly_.host.test\tFALSE\t/\tFALSE\t0\ttoken\tsecret\n"
      "sub.test\tTRUE\t\tFALSE\t0\tempty\n";
  // The byte-order mark, the comment line and the blank line give no cookie, and LF and CR LF
  // endings read alike; the fourth column sets the first flag, and the #HttpOnly_ prefix sets the
  // second and is stripped from the domain.
  const std::vector<TCookie> cookies = ParseCookies(text, "c.txt");
  ASSERT_EQ(cookies.size(), 4u);
  EXPECT_EQ(cookies[0], (TCookie{".example.com", "/", "session", "abc", false, false, 0}));
  EXPECT_EQ(cookies[1], (TCookie{"host.test", "/app", "id", "x=y;z", true, false, 2000000000}));
  // The subdomain column decides, not the dot the domain was written with.
  EXPECT_EQ(cookies[2], (TCookie{"host.test", "/", "token", "secret", false, true, 0}));
  // An empty path becomes /, and a line of only six columns reads as an empty value.
  EXPECT_EQ(cookies[3], (TCookie{".sub.test", "/", "empty", "", false, false, 0}));

  // Each message names the first bad line: an unknown boolean, a non-numeric expiry, an empty name
  // or spaces instead of tabs.
  const struct {
    std::string text, message;
  } bad[] = {
      {"a\tTRUE\t/\tFALSE\t0\tn\tv\nnot a cookie\n", "line 2 is not domain"},
      {"a\tYES\t/\tFALSE\t0\tn\tv\n", "line 1"},
      {"a\tTRUE\t/\tFALSE\tsoon\tn\tv\n", "line 1"},
      {"a\tTRUE\t/\tFALSE\t0\t\tv\n", "line 1"},
      {"a TRUE / FALSE 0 n v\n", "line 1"},
  };
  for (const auto& c : bad) {
    const std::string message = PreparationError([&] { ParseCookies(c.text, "c.txt"); });
    EXPECT_NE(message.find("the cookies file c.txt is no cookies.txt file: " + c.message),
              std::string::npos)
        << message;
  }
}

TEST(PagePreparation, FilesThatCannotServe) {
  const std::filesystem::path folder = vistrel_test::MakeTempFolder("vistrel-pageprep-");
  { std::ofstream(folder / "blank.js") << " \n\t\n"; }
  { std::ofstream(folder / "ok.js") << "document.title = 'x';"; }
  EXPECT_EQ(ReadScriptFile(folder / "ok.js"), "document.title = 'x';");
  // A script of whitespace only counts as empty, and /dev/zero, which never ends, is refused at 16
  // MiB instead of being read on.
  const struct {
    std::function<void()> read;
    std::string message;
  } cases[] = {
      {[&] { ReadScriptFile(folder / "none.js"); }, "cannot read the script file"},
      {[&] { ReadScriptFile(folder / "blank.js"); }, "is empty"},
      {[&] { ReadScriptFile(folder); }, "is a folder"},
      {[&] { ReadCookiesFile(folder / "none.txt"); }, "cannot read the cookies file"},
      {[&] { ReadCookiesFile("/dev/zero"); }, "larger than 16 MiB"},
  };
  for (const auto& c : cases) {
    const std::string message = PreparationError(c.read);
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
  std::filesystem::remove_all(folder);
}
