// The real dialogs: each waits for its answer (the caller gets it only once the box or chooser
// has been answered) and shows what the window asked for. The answers are given the way a user
// gives them, by a response of the dialog on screen.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <functional>

#include "app/gtk_dialogs.h"
#include "capture/support/webkit_test_support.h"
#include "common/main_loop.h"
#include "support/form_fixture.h"

namespace {

// Answers the next dialog that appears: `answer` gets it once it is shown.
void AnswerNextDialog(std::function<void(Gtk::Dialog&)> answer) {
  auto pending = std::make_shared<std::function<void(Gtk::Dialog&)>>(std::move(answer));
  Glib::signal_timeout().connect(
      [pending] {
        for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
          auto* dialog = dynamic_cast<Gtk::Dialog*>(window);
          if (dialog == nullptr || !dialog->get_visible()) continue;
          (*pending)(*dialog);
          return false;
        }
        return true;
      },
      10);
}

// The text a message box shows.
std::string MessageText(Gtk::Dialog& dialog) {
  auto* box = dynamic_cast<Gtk::MessageDialog*>(&dialog);
  return box ? std::string(box->property_text().get_value()) : "";
}

class TGtkDialogsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The chooser records the files it chose among the recently used ones; the record goes to
    // a folder of the test's own, set before the toolkit first looks it up.
    home_ = std::make_unique<apptest::TTempFolder>();
    setenv("XDG_DATA_HOME", home_->Path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", home_->Path().c_str(), 1);
    vistrel_test::InitToolkit();
  }
  static void TearDownTestSuite() { home_.reset(); }
  TGtkDialogs dialogs;
  static inline std::unique_ptr<apptest::TTempFolder> home_;
};

TEST_F(TGtkDialogsTest, BoxesWaitForTheirAnswerAndShowTitleAndText) {
  std::string title, text;
  AnswerNextDialog([&](Gtk::Dialog& d) {
    title = d.get_title();
    text = MessageText(d);
    d.response(Gtk::ResponseType::OK);
  });
  dialogs.ShowError("Vistrel KESTORA", "Cannot create file /x/y.jpg");
  EXPECT_EQ(title, "Vistrel KESTORA");
  EXPECT_EQ(text, "Cannot create file /x/y.jpg");

  for (auto [response, expected] : {std::pair{Gtk::ResponseType::YES, true},
                                    {Gtk::ResponseType::NO, false},
                                    {Gtk::ResponseType::DELETE_EVENT, false}}) {
    AnswerNextDialog([&, r = response](Gtk::Dialog& d) {
      title = d.get_title();
      d.response(r);
    });
    EXPECT_EQ(dialogs.Confirm("Do you really want to exit ?"), expected);
    EXPECT_EQ(title, "Confirm");
  }
}

TEST_F(TGtkDialogsTest, FileChooserStartsInTheFolderWithTheFilterAndAddsTheExtension) {
  apptest::TTempFolder folder;
  TFileDialogOptions options;
  options.Title = "Please select a filename...";
  options.Filter = "PDF files (*.pdf)|*.PDF";
  options.DefaultExt = "PDF";
  options.InitialDir = folder.Path();

  std::string title, filterName;
  AnswerNextDialog([&](Gtk::Dialog& d) {
    auto& chooser = dynamic_cast<Gtk::FileChooserDialog&>(d);
    title = chooser.get_title();
    if (auto filter = chooser.get_filter()) filterName = filter->get_name();
    // A name typed without its extension, then the Save button. The chooser checks the name
    // before it answers, so the button is pressed as a user presses it.
    chooser.set_current_name("captures");
    Glib::signal_idle().connect_once([&chooser] {
      g_signal_emit_by_name(
          gtk_dialog_get_widget_for_response(GTK_DIALOG(chooser.gobj()), GTK_RESPONSE_ACCEPT),
          "clicked");
    });
  });
  // The name lands in the folder the chooser started in, with the default extension.
  EXPECT_EQ(dialogs.ChooseFile(options), folder.Path() + "/captures.PDF");
  EXPECT_EQ(title, "Please select a filename...");
  EXPECT_EQ(filterName, "PDF files (*.pdf)");

  AnswerNextDialog([](Gtk::Dialog& d) { d.response(Gtk::ResponseType::CANCEL); });
  EXPECT_EQ(dialogs.ChooseFile(options), "");
}

}  // namespace
