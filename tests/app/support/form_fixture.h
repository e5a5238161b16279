// The real main window on a real page, answered by scripted dialogs. Header only: the app
// folder's display-free programs are built without the toolkit.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/pages.h"
#include "app/scripted_dialogs.h"
#include "app/unit1.h"
#include "capture/support/webkit_test_support.h"
#include "common/main_loop.h"
#include "common/temp_folder.h"

namespace apptest {

using vistrel_test::FixtureUrl;

// What a command prints on its standard output; "FAILED" when it exits with an error.
inline std::string RunTool(const std::string& command) {
  std::string out;
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return "FAILED";
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  if (pclose(pipe) != 0) return "FAILED";
  return out;
}

// An image as an independent decoder gives it (a binary PPM with 8-bit samples).
struct TDecoded {
  int Width = 0, Height = 0;
  std::string Pixels;  // red, green, blue per pixel, rows top to bottom
  // Red, green and blue of the pixel at (x, y).
  std::array<int, 3> At(int x, int y) const {
    const size_t i = (static_cast<size_t>(y) * Width + x) * 3;
    return {static_cast<unsigned char>(Pixels[i]), static_cast<unsigned char>(Pixels[i + 1]),
            static_cast<unsigned char>(Pixels[i + 2])};
  }
};

// Runs `decoder` (a command that prints a PPM, given the quoted file name) on `file`.
inline TDecoded Decode(const std::string& decoder, const std::string& file) {
  const std::string ppm = RunTool(decoder + " '" + file + "'");
  std::istringstream in(ppm);
  std::string magic;
  int maxValue = 0;
  TDecoded image;
  in >> magic >> image.Width >> image.Height >> maxValue;
  if (magic != "P6" || maxValue != 255) return {};
  in.get();
  image.Pixels = ppm.substr(static_cast<size_t>(in.tellg()));
  if (image.Pixels.size() != static_cast<size_t>(image.Width) * image.Height * 3) return {};
  return image;
}

// The page count pdfinfo reads from a PDF file; -1 when it cannot read it.
inline int PdfPages(const std::string& file) {
  std::istringstream info(RunTool("pdfinfo '" + file + "'"));
  for (std::string line; std::getline(info, line);)
    if (line.rfind("Pages:", 0) == 0) return std::atoi(line.c_str() + 6);
  return -1;
}

// The coordinate page's colour at (x, y) as red, green, blue.
inline std::array<int, 3> CoordRgb(int x, int y) {
  const TPaletteEntry c = vistrel_test::CoordColor(x, y);
  return {c.Red, c.Green, c.Blue};
}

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
    // Whatever the window keeps between runs goes to a folder of the test's own.
    config_ = std::make_unique<TTempFolder>();
    setenv("XDG_CONFIG_HOME", config_->Path().c_str(), 1);
  }
  static void TearDownTestSuite() { config_.reset(); }

  // Opens the window on `address` ("about:blank" for none).
  void Open(const std::string& address) {
    dialogs = std::make_shared<TScriptedDialogs>();
    form = std::make_unique<TForm1>(dialogs, address);
    form->present();
  }

  void TearDown() override {
    if (form) {
      if (form->gobj() != nullptr) form->destroy();
      form.reset();
    }
    Pump(20);
    // Each test starts from the first run.
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(config_->Path()) / "Orv", ec);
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

  // Every line of the log.
  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    std::istringstream in(form->LogText());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  bool Logged(const std::string& line) const {
    const auto lines = LogLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  std::shared_ptr<TScriptedDialogs> dialogs;
  std::unique_ptr<TForm1> form;
  static inline std::unique_ptr<TTempFolder> config_;
};

}  // namespace apptest
