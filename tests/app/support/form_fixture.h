// The real main window on a real page, answered by scripted dialogs. Header only: the app
// folder's display-free programs are built without the toolkit.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/pages.h"
#include "app/scripted_dialogs.h"
#include "app/unit1.h"
#include "capture/support/webkit_test_support.h"
#include "common/main_loop.h"
#include "common/temp_folder.h"

namespace apptest {

using vistrel_test::FixtureUrl;

class TTempFolder {
 public:
  TTempFolder() { path_ = vistrel_test::MakeTempFolder("vistrel-app-"); }
  ~TTempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string Path() const { return path_.string(); }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path_))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::filesystem::path path_;
};

class TMainWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    vistrel_test::InitToolkit();
    SetPagesFolder(VISTREL_APP_PAGES);
  }

  // Opens the window on `address` ("about:blank" for none).
  void Open(const std::string& address) {
    dialogs = std::make_shared<TScriptedDialogs>();
    form = std::make_unique<TForm1>(dialogs, address);
    form->present();
  }

  void TearDown() override {
    if (form) {
      form->destroy();
      form.reset();
    }
    Pump(20);
  }

  // Waits until `count` captures have finished.
  bool WaitCaptures(int count, int timeoutMs = 60000) {
    return PumpUntil([&] { return form->CaptureCount() >= count && !form->Capturing(); },
                     timeoutMs);
  }

  // Navigates as the user does and waits for the page's capture.
  bool LoadAndCapture(const std::string& address) {
    const int before = form->CaptureCount();
    form->Edit1.set_text(address);
    form->Button1Click();
    return WaitCaptures(before + 1);
  }

  // Clicks a button the way the toolkit delivers a click, so an exception goes to the
  // application's error handler.
  static void Click(Gtk::Button& button) { g_signal_emit_by_name(button.gobj(), "clicked"); }

  TImBitmap& Preview() { return *form->ImageBox1->ImBitmap(); }

  std::shared_ptr<TScriptedDialogs> dialogs;
  std::unique_ptr<TForm1> form;
};

}  // namespace apptest
