// The configuration page between runs with the real window: the settings file in a config
// folder of the test's own, read when the window is made and written when it closes.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/form_fixture.h"
#include "workflow/regstore.h"

namespace {

using namespace apptest;
namespace fs = std::filesystem;

const char* const kHeader =
    "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Orv\\Vistrels]\n";

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The names of the values in the file, in file order.
std::vector<std::string> ValueNames(const std::string& text) {
  std::vector<std::string> names;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.size() > 1 && line[0] == '"') names.push_back(line.substr(1, line.find('"', 1) - 1));
  return names;
}

class TSettings : public TMainWindowTest {
 protected:
  static fs::path File() { return SettingsFilePath(); }

  static void WriteFile(const std::string& text) {
    fs::create_directories(File().parent_path());
    std::ofstream(File(), std::ios::binary) << text;
  }

  static std::string AllValues() {
    return "\"ManSelection\"=dword:00000000\n\"AutoSelect\"=dword:00000000\n"
           "\"SelX1\"=dword:0000000a\n\"SelY1\"=dword:00000014\n"
           "\"SelX2\"=dword:0000006d\n\"SelY2\"=dword:ffffffff\n"
           "\"Path\"=\"/srv/grabs/\"\n"
           "\"PDF\"=dword:00000001\n\"JPG\"=dword:00000000\n\"BMP\"=dword:00000000\n"
           "\"GIF\"=dword:00000001\n\"Automatically\"=dword:00000000\n"
           "\"Manually\"=dword:00000001\n\"Quality\"=dword:000001f4\n"
           "\"PDFPaperSize\"=dword:00000007\n\"DownloadTimeout\"=dword:0000001e\n"
           "\"FixedElementsOnce\"=dword:00000000\n";
  }

  // Quits as the user does, answering the question with `yes`; true when the window closed.
  bool Quit(bool yes) {
    dialogs->ConfirmAnswers.push_back(yes);
    Click(form->Button2);
    Pump(20);
    return form->gobj() == nullptr || !form->get_visible();
  }

  // Whether the first navigation (the info page) was asked for.
  bool InfoPageOpened() {
    return form->WebBrowser1.LocationURL() == InfoPageAddress() ||
           form->Edit1.get_text().raw() == InfoPageAddress();
  }

  void OpenWithoutAddress() {
    Open("");
    ASSERT_TRUE(PumpUntil([&] { return form->get_mapped(); }));
  }
};

TEST_F(TSettings, FirstRunKeepsTheStartStateOpensTheInfoPageAndWritesEveryValueAtClose) {
  ASSERT_FALSE(fs::exists(File()));
  OpenWithoutAddress();
  EXPECT_TRUE(dialogs->Of("error").empty());
  // The output folder is the user's, not the program's (see the test below).
  std::error_code ec;
  EXPECT_NE(form->ePath.get_text().raw(),
            fs::read_symlink("/proc/self/exe", ec).parent_path().string() + "/");
  EXPECT_TRUE(fs::is_directory(form->ePath.get_text().raw()));
  EXPECT_TRUE(form->rbPDF.get_active());
  EXPECT_EQ(form->tbQuality.get_value(), 75);
  ASSERT_TRUE(WaitCaptures(1));
  EXPECT_EQ(form->WebBrowser1.LocationURL(), InfoPageAddress());

  // Nothing is written before the close, and only after Yes.
  EXPECT_FALSE(Quit(false));
  EXPECT_FALSE(fs::exists(File()));
  ASSERT_TRUE(Quit(true));
  EXPECT_EQ(ValueNames(ReadAll(File())), (std::vector<std::string>{"ManSelection",
                                                                   "AutoSelect",
                                                                   "SelX1",
                                                                   "SelY1",
                                                                   "SelX2",
                                                                   "SelY2",
                                                                   "Path",
                                                                   "PDF",
                                                                   "JPG",
                                                                   "BMP",
                                                                   "GIF",
                                                                   "Automatically",
                                                                   "Manually",
                                                                   "Quality",
                                                                   "PDFPaperSize",
                                                                   "DownloadTimeout",
                                                                   "FixedElementsOnce",
                                                                   "LazyContentFirst",
                                                                   "PNG",
                                                                   "CaptureWidth"}));
  EXPECT_NE(ReadAll(File()).find("\"Path\"=\"" + form->ePath.get_text().raw() + "\"\n"),
            std::string::npos);
}

// Until the user picks a folder, captures go to the user's pictures folder, else the home
// folder: never the program's own folder, where an installed program may not write.
TEST_F(TSettings, TheFirstRunsOutputFolderIsThePicturesFolderElseHome) {
  TTempFolder pictures;
  const fs::path userDirs = fs::path(config_->Path()) / "user-dirs.dirs";
  const std::string home = g_get_home_dir();
  const std::string homeFolder = home + (home.ends_with("/") ? "" : "/");
  // An empty configured folder: none is configured.
  const std::pair<std::string, std::string> cases[] = {
      {pictures.Path(), pictures.Path() + "/"},
      {"/nonexistent-vistrel-pictures", homeFolder},
      {"", homeFolder}};
  for (const auto& [configured, expected] : cases) {
    SCOPED_TRACE(configured);
    if (!configured.empty())
      std::ofstream(userDirs) << "XDG_PICTURES_DIR=\"" << configured << "\"\n";
    else
      fs::remove(userDirs);
    g_reload_user_special_dirs_cache();
    OpenWithoutAddress();
    EXPECT_EQ(form->ePath.get_text().raw(), expected);
    form->destroy();
    form.reset();
  }
  fs::remove(userDirs);
  g_reload_user_special_dirs_cache();
}

TEST_F(TSettings, StoredValuesReachTheControlsAndComeBackAtClose) {
  WriteFile(kHeader + AllValues());
  OpenWithoutAddress();
  EXPECT_TRUE(dialogs->Of("error").empty());
  EXPECT_TRUE(InfoPageOpened());
  // A group stored with no 1 has nothing selected; with two, the one read last wins.
  EXPECT_FALSE(form->rbManSelection.get_active() || form->rbAutoSelect.get_active());
  EXPECT_TRUE(form->rbGIF.get_active());
  EXPECT_FALSE(form->rbPDF.get_active() || form->rbJPG.get_active() || form->rbBMP.get_active());
  EXPECT_TRUE(form->rbManually.get_active());
  EXPECT_FALSE(form->rbAutomatically.get_active());
  EXPECT_EQ(form->SpinEdit1.get_value_as_int(), 10);
  EXPECT_EQ(form->SpinEdit4.get_value_as_int(), -1);
  EXPECT_EQ(form->ePath.get_text().raw(), "/srv/grabs/");
  EXPECT_EQ(form->tbQuality.get_value(), 100);  // 500 kept within the track bar
  EXPECT_EQ(form->SelectedPaperSize(), -1);     // 7 selects no entry
  EXPECT_EQ(form->SpinEdit5.get_value_as_int(), 30);
  EXPECT_FALSE(form->cbFixedOnce.get_active());
  EXPECT_TRUE(form->cbLazyContent.get_active());  // not in the file: its default

  ASSERT_TRUE(Quit(true));
  const std::string text = ReadAll(File());
  for (const char* line :
       {"\"ManSelection\"=dword:00000000\n", "\"AutoSelect\"=dword:00000000\n",
        "\"PDF\"=dword:00000000\n", "\"GIF\"=dword:00000001\n", "\"Quality\"=dword:00000064\n",
        "\"SelY2\"=dword:ffffffff\n", "\"PDFPaperSize\"=dword:ffffffff\n",
        "\"DownloadTimeout\"=dword:0000001e\n", "\"FixedElementsOnce\"=dword:00000000\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
}

TEST_F(TSettings, AnErrorWhileLoadingIsShownKeepsWhatWasReadAndOpensNoPage) {
  std::string withoutQuality = AllValues();
  withoutQuality.erase(withoutQuality.find("\"Quality\""),
                       std::string("\"Quality\"=dword:000001f4\n").size());
  const struct {
    std::string file;
    std::string message;  // a part of the error
    bool readBefore;      // the values before the failing one reached the controls
  } cases[] = {
      {kHeader + withoutQuality, "Failed to get data for 'Quality'", true},
      {kHeader + std::string("\"Quality\"=dword:0x4b\n"), "is not valid at line 4:", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    WriteFile(c.file);
    OpenWithoutAddress();
    ASSERT_EQ(dialogs->Of("error").size(), 1u);
    const std::string error = dialogs->Of("error")[0].Text;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_EQ(dialogs->Of("error")[0].Title, kApplicationTitle);
    EXPECT_EQ(form->rbManually.get_active(), c.readBefore);
    EXPECT_EQ(form->SpinEdit1.get_value_as_int(), c.readBefore ? 10 : 0);
    // After the error nothing more was read.
    EXPECT_EQ(form->SelectedPaperSize(), 0);
    EXPECT_EQ(form->SpinEdit5.get_value_as_int(), 0);
    EXPECT_FALSE(InfoPageOpened());
    EXPECT_EQ(form->WebBrowser1.LocationURL(), "");
    EXPECT_EQ(ReadAll(File()), c.file) << "loading must not touch the file";
    // The box names the file and says what became of the values.
    EXPECT_NE(error.find(File().string()), std::string::npos) << error;
    EXPECT_NE(error.find("\nThe values that could be read are kept; the others have their "
                         "defaults."),
              std::string::npos)
        << error;
    // Nothing is loaded: "Grab now!" says so in the user's words.
    Click(form->Button3);
    ASSERT_EQ(dialogs->Of("error").size(), 2u);
    EXPECT_EQ(dialogs->Of("error")[1].Text, "No page is loaded yet.");
    dialogs->Asked.pop_back();
    // Home is the info page all the same.
    Click(form->ToolButton5);
    EXPECT_TRUE(WaitCaptures(1, 10000));
    EXPECT_EQ(form->WebBrowser1.LocationURL(), InfoPageAddress());

    // The close writes every value from the controls.
    ASSERT_TRUE(Quit(true));
    EXPECT_EQ(ValueNames(ReadAll(File())).size(), 20u);
    EXPECT_NE(ReadAll(File()).find("\"Quality\"=dword:0000004b\n"), std::string::npos);
    if (!c.readBefore) {
      EXPECT_EQ(ReadAll(File().string() + ".bak"), c.file);
    }
    form->destroy();
    form.reset();
    fs::remove_all(File().parent_path());
  }
}

TEST_F(TSettings, ADamagedValueIsShownAndEveryOtherValueIsKeptThroughTheNextClose) {
  std::string values = AllValues();
  values.replace(values.find("\"SelX1\"=dword:0000000a"), 22, "\"SelX1\"=dword:zz");
  const std::string file = kHeader + values;
  WriteFile(file);
  OpenWithoutAddress();
  ASSERT_EQ(dialogs->Of("error").size(), 1u);
  const std::string error = dialogs->Of("error")[0].Text;
  EXPECT_EQ(error.rfind("Failed to get data for 'SelX1': ", 0), 0u) << error;
  EXPECT_NE(error.find("is not valid at line 6:"), std::string::npos) << error;
  EXPECT_FALSE(InfoPageOpened());
  // The damaged value keeps the control's own; the others, after it too, are the file's.
  EXPECT_EQ(form->SpinEdit1.get_value_as_int(), 0);
  EXPECT_EQ(form->SpinEdit2.get_value_as_int(), 20);
  EXPECT_EQ(form->ePath.get_text().raw(), "/srv/grabs/");
  EXPECT_TRUE(form->rbGIF.get_active());
  EXPECT_TRUE(form->rbManually.get_active());
  EXPECT_EQ(form->tbQuality.get_value(), 100);
  EXPECT_EQ(form->SelectedPaperSize(), -1);
  EXPECT_EQ(form->SpinEdit5.get_value_as_int(), 30);
  EXPECT_FALSE(form->cbFixedOnce.get_active());

  ASSERT_TRUE(Quit(true));
  const std::string text = ReadAll(File());
  for (const char* line :
       {"\"SelX1\"=dword:00000000\n", "\"SelY1\"=dword:00000014\n", "\"Path\"=\"/srv/grabs/\"\n",
        "\"GIF\"=dword:00000001\n", "\"Manually\"=dword:00000001\n", "\"Quality\"=dword:00000064\n",
        "\"PDFPaperSize\"=dword:ffffffff\n", "\"DownloadTimeout\"=dword:0000001e\n",
        "\"FixedElementsOnce\"=dword:00000000\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  // What the file held is kept beside it.
  EXPECT_EQ(ReadAll(File().string() + ".bak"), file);
}

TEST_F(TSettings, ThePngFormatIsStillSelectedAfterARestart) {
  OpenWithoutAddress();
  form->rbPNG.set_active(true);
  ASSERT_TRUE(Quit(true));
  form.reset();
  OpenWithoutAddress();
  EXPECT_TRUE(dialogs->Of("error").empty());
  EXPECT_TRUE(form->rbPNG.get_active());
  EXPECT_EQ(form->SelectedFormat(), TOutputFormat::ofPng);
}

TEST_F(TSettings, ASettingsFileThatCannotBeWrittenKeepsTheWindowOpen) {
  // A folder where the file belongs: it can be neither read nor replaced.
  fs::create_directories(File());
  OpenWithoutAddress();
  ASSERT_EQ(dialogs->Of("error").size(), 1u);
  EXPECT_FALSE(Quit(true));
  ASSERT_EQ(dialogs->Of("error").size(), 2u);
  const std::string error = dialogs->Of("error")[1].Text;
  EXPECT_NE(error.find(File().string()), std::string::npos) << error;
  EXPECT_TRUE(fs::is_directory(File()));
  // A further quit asks again.
  EXPECT_FALSE(Quit(true));
  EXPECT_EQ(dialogs->Of("confirm").size(), 2u);
}

}  // namespace
