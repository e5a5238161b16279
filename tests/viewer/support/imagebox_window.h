// A preview widget alone in a real, undecorated 300 x 200 window; header-only because the
// display-free viewer tests share this folder and build without the toolkit.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>
#include <gtkmm/window.h>

#include <memory>

#include "common/main_loop.h"
#include "support/viewer_support.h"
#include "viewer/gtk/imagebox.h"

class TImageBoxWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static const bool ready = [] {
      // Without a session bus, as every test runs, both programs start the toolkit without
      // accessibility; so does this one. Left on, the toolkit's search for the bus leaves work
      // behind that the leak checker's tracer trips over as the process ends.
      g_setenv("GTK_A11Y", "none", TRUE);
      gtk_init();
      Gtk::init_gtkmm_internals();
      return true;
    }();
    (void)ready;
  }

  void SetUp() override {
    window_ = std::make_unique<Gtk::Window>();
    window_->set_decorated(false);
    window_->set_default_size(300, 200);
    box_ = Gtk::make_managed<TImageBox>();
    window_->set_child(*box_);
    window_->present();
    ASSERT_TRUE(PumpUntil([&] { return box_->get_width() == 300 && box_->get_height() == 200; }));
  }

  void TearDown() override {
    window_->destroy();
    window_.reset();
    Pump(20);
  }

  // Shows a pattern image the way the main window does after a capture.
  void ShowPattern(int width, int height) {
    TPlatformBitmap bitmap(width, height, TPlatformPixelFormat::pf24bit);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const TImRGB c = PatternAt(x, y);
        bitmap.SetPixelColor(x, y, TPaletteEntry{c.r, c.g, c.b});
      }
    box_->ClearImage();
    box_->Assign(&bitmap);
  }

  std::unique_ptr<Gtk::Window> window_;
  TImageBox* box_ = nullptr;
};
