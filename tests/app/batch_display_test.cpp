// Grabbing a list of pages into a PDF file with the real window and engine, pages served by a
// local server. Every document is written out and checked with qpdf.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "support/form_fixture.h"
#include "support/page_server.h"

namespace {

using namespace apptest;

// Runs a command and gives its standard output; `status` gets its exit status.
std::string Run(const std::string& command, int& status) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    status = -1;
    return out;
  }
  char buffer[512];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  status = pclose(pipe);
  return out;
}

// The page count of a PDF file that qpdf finds sound; -1 when it does not.
int CheckedPageCount(const std::string& file) {
  int status = 0;
  const std::string check = Run("qpdf --check '" + file + "' 2>&1", status);
  if (status != 0) {
    ADD_FAILURE() << "qpdf --check " << file << ":\n" << check;
    return -1;
  }
  const std::string pages = Run("qpdf --show-npages '" + file + "'", status);
  return status == 0 ? std::stoi(pages) : -1;
}

class TBatch : public TMainWindowTest {
 protected:
  void SetUp() override {
    Open("about:blank");
    ASSERT_TRUE(PumpUntil([&] { return form->get_mapped(); }));
    // The window's first page has loaded before a batch starts, as it has by the time a person
    // can press the button: the engine may otherwise still be starting the first page's
    // process and let the batch's first address go.
    ASSERT_TRUE(PumpUntil([&] {
      try {
        JSCValue* value = form->WebBrowser1.Evaluate(
            "document.readyState === 'complete' && location.href === 'about:blank'",
            "reading the first page's state");
        const bool loaded = jsc_value_to_boolean(value);
        g_object_unref(value);
        return loaded;
      } catch (const EBrowserError&) {
        return false;
      }
    }));
    form->ePath.set_text(output.Path() + "/");
  }

  void TearDown() override {
    // What the batch logged is what tells a failure apart.
    if (HasFailure() && form)
      std::fprintf(stderr, "The window's log:\n%s", form->LogText().c_str());
    TMainWindowTest::TearDown();
  }

  std::string WriteList(const std::string& text) {
    const std::string file = lists.Path() + "/list.txt";
    std::ofstream(file, std::ios::binary) << text;
    return file;
  }

  // Starts the batch the way a click does and returns when it has ended.
  void RunBatch(const std::string& listFile) {
    dialogs->FileAnswers.push_back(listFile);
    Click(form->XPBitBtn6);
  }

  // Does `action` once, from the main loop, as soon as `when` holds during the batch.
  void WhenDuringBatch(std::function<bool()> when, std::function<void()> action) {
    Glib::signal_timeout().connect(
        [when, action] {
          if (!when()) return true;
          action();
          return false;
        },
        5);
  }

  // The engine shows the start of a page that has not finished: the loading line is a link.
  bool ShowsUnfinishedPage() {
    return form->Label5.get_visible() && form->Label5.get_text().raw().rfind("More data", 0) == 0;
  }

  // Closes the open document and gives its file.
  std::string ClosePdf() {
    const std::string name = form->FPdfFileName;
    dialogs->ConfirmAnswers.push_back(true);
    form->XPBitBtn3Click();
    EXPECT_FALSE(form->FPdfOpen);
    return name;
  }

  std::vector<std::string> PdfFiles() const {
    std::vector<std::string> names;
    for (const std::string& n : output.Names())
      if (n.size() > 4 && n.substr(n.size() - 4) == ".pdf")
        names.push_back(output.Path() + "/" + n);
    return names;
  }

  bool LogHas(const std::string& text) const {
    return form->LogText().find(text) != std::string::npos;
  }

  void ExpectIdleButton() {
    EXPECT_EQ(form->XPBitBtn6.get_label(), "Grab from list");
    EXPECT_EQ(form->XPBitBtn6Action, &TForm1::XPBitBtn6Click);
    EXPECT_FALSE(form->Label18.get_visible());
    EXPECT_FALSE(form->BatchRunning());
  }

  TPageServer server;
  TTempFolder output;
  TTempFolder lists;
};

TEST_F(TBatch, EachLineBecomesAPageWhateverItsLineBreak) {
  const struct {
    const char* name;
    const char* between;
    const char* after;
  } cases[] = {{"final line feed", "\n", "\n"},
               {"no final line break", "\n", ""},
               {"carriage return and line feed", "\r\n", "\r\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t asked = server.Paths().size();
    RunBatch(WriteList(server.Url("a") + c.between + server.Url("b") + c.after));
    ExpectIdleButton();
    EXPECT_TRUE(dialogs->Of("error").empty());
    ASSERT_TRUE(form->FPdfOpen) << form->LogText();
    const std::vector<std::string> paths = server.Paths();
    EXPECT_EQ(std::vector<std::string>(paths.begin() + static_cast<long>(asked), paths.end()),
              (std::vector<std::string>{"/a", "/b"}));
    EXPECT_EQ(CheckedPageCount(ClosePdf()), 2) << form->LogText();
  }
  // Go and Save were pressed for each line, and the log says what the batch did.
  EXPECT_TRUE(LogHas("Grabbing webpage from list : " + server.Url("b") + "\n"));
  EXPECT_TRUE(LogHas("Page b has been added to PDF file"));
  EXPECT_TRUE(
      LogHas("Batch finished: 2 pages added to the PDF file, 0 pages captured after a "
             "time-out, 0 addresses failed."));
  EXPECT_EQ(dialogs->Of("file")[0].Title, "Select the ASCII list");
  EXPECT_EQ(dialogs->Of("file")[0].File.Filter, "All files|*.*");
}

TEST_F(TBatch, AnOpenDocumentTakesThePagesAndStaysOpen) {
  form->XPBitBtn2Click();
  ASSERT_TRUE(form->FPdfOpen);
  const std::string name = form->FPdfFileName;
  RunBatch(WriteList(server.Url("a")));
  EXPECT_EQ(form->FPdfFileName, name);
  EXPECT_TRUE(form->FPdfOpen);
  EXPECT_TRUE(LogHas("\"Close PDF\" writes it"));
  EXPECT_EQ(CheckedPageCount(ClosePdf()), 1);
  EXPECT_EQ(PdfFiles().size(), 1u);
}

TEST_F(TBatch, EmptyLinesAndAddressesThatFailAreListedAndTheRestIsGrabbed) {
  const std::string unreachable =
      "http://127.0.0.1:" + std::to_string(vistrel_test::TLocalServer::ClosedPort()) + "/gone";
  RunBatch(WriteList(server.Url("a") + "\n\n" + unreachable + "\njavascript:alert(1)\n" +
                     "about:blank\n" + server.Url("b") + "\n"));
  ExpectIdleButton();
  EXPECT_TRUE(dialogs->Of("error").empty()) << dialogs->Of("error")[0].Text;
  // The unreachable address gives the page that says why; the others give none.
  EXPECT_EQ(CheckedPageCount(ClosePdf()), 3);
  EXPECT_TRUE(
      LogHas("Batch finished: 3 pages added to the PDF file, 0 pages captured after a "
             "time-out, 4 addresses failed."));
  EXPECT_TRUE(LogHas("  Failed: (empty line): Cannot open an empty address.\n"));
  EXPECT_TRUE(LogHas("  Failed: " + unreachable + ": ")) << form->LogText();
  EXPECT_TRUE(LogHas("(its page in the PDF file says so)"));
  EXPECT_TRUE(LogHas("  Failed: javascript:alert(1): Cannot open the address"));
  EXPECT_TRUE(LogHas("  Failed: about:blank: the page gave nothing to capture"));
}

// An error page from the server is no page of the address: the summary lists it with its
// status, as the log of each line says, and the document gets none of it. Whatever the last
// line did, the open document can take another list or be closed, and "Stop!" was within
// reach all along.
TEST_F(TBatch, AnHttpErrorIsListedAsFailedAndTheButtonsStayForTheOpenDocument) {
  bool stopOutOfReach = false;
  auto watch = form->XPBitBtn6.property_sensitive().signal_changed().connect([&] {
    if (form->BatchRunning() && !form->XPBitBtn6.get_sensitive()) stopOutOfReach = true;
  });
  RunBatch(WriteList(server.Url("a") + "\n" + server.Url("status/404/missing") + "\n" +
                     server.Url("status/500/broken") + "\n"));
  watch.disconnect();
  ExpectIdleButton();
  EXPECT_FALSE(stopOutOfReach);
  EXPECT_TRUE(dialogs->Of("error").empty());
  EXPECT_TRUE(
      LogHas("Batch finished: 1 page added to the PDF file, 0 pages captured after a "
             "time-out, 2 addresses failed."));
  EXPECT_TRUE(LogHas("  Failed: " + server.Url("status/404/missing") +
                     ": the server answered with HTTP status 404\n"));
  EXPECT_TRUE(LogHas("  Failed: " + server.Url("status/500/broken") +
                     ": the server answered with HTTP status 500\n"));
  EXPECT_FALSE(LogHas("Page missing has been added"));
  ASSERT_TRUE(form->FPdfOpen);
  EXPECT_TRUE(form->XPBitBtn6.get_sensitive());
  EXPECT_TRUE(form->XPBitBtn3.get_sensitive());
  EXPECT_FALSE(form->XPBitBtn2.get_sensitive());
  EXPECT_EQ(CheckedPageCount(ClosePdf()), 1);
}

TEST_F(TBatch, AnEmptyFileIsOnePassWithAnEmptyAddress) {
  RunBatch(WriteList(""));
  ExpectIdleButton();
  EXPECT_TRUE(LogHas("Grabbing webpage from list : \n"));
  EXPECT_TRUE(
      LogHas("Batch finished: 0 pages added to the PDF file, 0 pages captured after a "
             "time-out, 1 address failed."));
  // A document without pages is not written: readers refuse one.
  const std::string pdf = ClosePdf();
  EXPECT_TRUE(LogHas("PDF file " + pdf + " has no pages, so it was not written"));
  EXPECT_TRUE(PdfFiles().empty());
}

TEST_F(TBatch, AListThatCannotBeReadEndsTheBatchWithAnErrorAndNoDocument) {
  RunBatch(lists.Path() + "/missing.txt");
  ExpectIdleButton();
  ASSERT_EQ(dialogs->Of("error").size(), 1u);
  EXPECT_NE(dialogs->Of("error")[0].Text.find(lists.Path() + "/missing.txt"), std::string::npos);
  EXPECT_NE(dialogs->Of("error")[0].Text.find("No such file or directory"), std::string::npos);
  EXPECT_FALSE(form->FPdfOpen);
  EXPECT_TRUE(output.Names().empty());
}

// A file that is no list (a device, a line far longer than any address, a NUL byte): one short
// error naming the line, and the document open with its pages as it was.
TEST_F(TBatch, AFileThatIsNoListIsRefusedAndTheOpenDocumentKeepsItsPages) {
  RunBatch(WriteList(server.Url("a")));
  ASSERT_TRUE(form->FPdfOpen);
  const std::string huge = lists.Path() + "/huge.txt";
  std::ofstream(huge, std::ios::binary) << server.Url("b") << "\n" << std::string(20 << 20, 'h');
  const std::string nul = lists.Path() + "/nul.txt";
  std::ofstream(nul, std::ios::binary) << server.Url("b") << "\n" << server.Url("c") << '\0';
  const struct {
    std::string file;
    std::string says;
  } cases[] = {{"/dev/zero", "line 1 holds a NUL byte"},
               {huge, "line 2 is longer than 2 MiB"},
               {nul, "line 2 holds a NUL byte, which no address can hold (it starts \"" +
                         server.Url("c") + "\")"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const size_t errors = dialogs->Of("error").size();
    RunBatch(c.file);
    ExpectIdleButton();
    ASSERT_EQ(dialogs->Of("error").size(), errors + 1);
    const std::string text = dialogs->Of("error").back().Text;
    EXPECT_NE(text.find("\"" + c.file + "\" is no list of addresses: " + c.says), std::string::npos)
        << text.substr(0, 300);
    EXPECT_LT(text.size(), 400u);
    EXPECT_TRUE(form->FPdfOpen);
  }
  EXPECT_FALSE(server.Asked("b"));
  EXPECT_EQ(CheckedPageCount(ClosePdf()), 1);
}

TEST_F(TBatch, StopWhileAPageLoadsStillSavesThatPage) {
  // From the toolbar, which also stops the load, and from the batch button itself.
  for (const bool toolbar : {true, false}) {
    SCOPED_TRACE(toolbar ? "toolbar" : "Stop!");
    const std::string slow = toolbar ? "hang/first" : "hang/second";
    WhenDuringBatch([&] { return server.Asked(slow) && ShowsUnfinishedPage(); },
                    [&] {
                      if (toolbar) {
                        Click(form->ToolButton4);
                      } else {
                        EXPECT_EQ(form->XPBitBtn6.get_label(), "Stop!");
                        Click(form->XPBitBtn6);
                        server.Release();
                      }
                    });
    RunBatch(WriteList(server.Url(slow) + "\n" + server.Url("never") + "\n"));
    ExpectIdleButton();
    EXPECT_FALSE(server.Asked("never"));
    EXPECT_TRUE(LogHas("Batch stopped on request: 1 page added"));
    EXPECT_EQ(CheckedPageCount(ClosePdf()), 1);
  }
}

// Stopped before the address's page came: the view still shows the page before, which is not
// this address's page and goes into no PDF file.
TEST_F(TBatch, AStoppedLoadOfAListAddressFailsWithoutAPage) {
  ASSERT_TRUE(LoadAndCapture(server.Url("before")));
  WhenDuringBatch([&] { return server.Asked("late/list"); }, [&] { Click(form->ToolButton4); });
  RunBatch(WriteList(server.Url("late/list") + "\n" + server.Url("never") + "\n"));
  ExpectIdleButton();
  EXPECT_TRUE(dialogs->Of("error").empty());
  EXPECT_FALSE(server.Asked("never"));
  EXPECT_TRUE(
      LogHas("Batch stopped on request: 0 pages added to the PDF file, 0 pages captured "
             "after a time-out, 1 address failed."));
  EXPECT_TRUE(LogHas("  Failed: " + server.Url("late/list") + ": stopped before its page came\n"));
  EXPECT_FALSE(LogHas("has been added to PDF file"));
  const std::string pdf = ClosePdf();
  EXPECT_FALSE(std::filesystem::exists(pdf));  // a document without pages is not written
  EXPECT_TRUE(LogHas("PDF file " + pdf + " has no pages, so it was not written"));
}

// The page before is still loading (an image that never arrives) when the next address is
// asked for; the next page answers while the page left is captured once more on its cancelled
// load's completion, and that overtaken capture is dropped without a word of failure.
TEST_F(TBatch, ACaptureOvertakenByTheNextAddressIsDroppedQuietly) {
  form->SpinEdit5.set_value(1);
  // Tiles, so that the capture of the long page left lasts while the next page comes.
  form->cbFixedOnce.set_active(false);
  form->cbLazyContent.set_active(false);
  WhenDuringBatch([&] { return server.Asked("late/second") && form->Capturing(); },
                  [&] { server.Release(); });
  RunBatch(WriteList(server.Url("stall/first") + "\n" + server.Url("late/second") + "\n"));
  ExpectIdleButton();
  EXPECT_TRUE(dialogs->Of("error").empty());
  EXPECT_FALSE(LogHas("Could not capture")) << form->LogText();
  EXPECT_TRUE(
      LogHas("Batch finished: 2 pages added to the PDF file, 1 page captured after a "
             "time-out, 0 addresses failed."));
  EXPECT_EQ(CheckedPageCount(ClosePdf()), 2);
}

TEST_F(TBatch, APageThatNeverCompletesIsTakenByTheDownloadTimeout) {
  form->SpinEdit5.set_value(1);
  RunBatch(WriteList(server.Url("hang/slow") + "\n" + server.Url("b")));
  EXPECT_EQ(CheckedPageCount(ClosePdf()), 2);
  EXPECT_TRUE(
      LogHas("Batch finished: 2 pages added to the PDF file, 1 page captured after a "
             "time-out, 0 addresses failed."));
  EXPECT_TRUE(LogHas("  Captured after a time-out: " + server.Url("hang/slow") + "\n"));
}

TEST_F(TBatch, WithoutATimeoutThePageIsTakenAsItStandsAfterTheBatchsBound) {
  form->BatchCompletionBound = std::chrono::milliseconds(5000);
  RunBatch(WriteList(server.Url("hang/forever")));
  EXPECT_TRUE(LogHas("The page has not completed after 5 seconds: it is captured as it stands."));
  EXPECT_TRUE(LogHas("1 page captured after a time-out"));
  EXPECT_EQ(CheckedPageCount(ClosePdf()), 1);
}

TEST_F(TBatch, AnAddressWhoseLoadNeverBeginsIsTakenAfterTheBoundEvenWithATimeout) {
  // The same page with a fragment only scrolls: no load, so no download time-out either.
  form->SpinEdit5.set_value(30);
  form->BatchCompletionBound = std::chrono::milliseconds(5000);
  RunBatch(WriteList(server.Url("a") + "\n" + server.Url("a") + "#end\n"));
  EXPECT_TRUE(LogHas("The page has not completed after 5 seconds"));
  EXPECT_TRUE(LogHas("Batch finished: 2 pages added"));
  EXPECT_EQ(CheckedPageCount(ClosePdf()), 2);
}

TEST_F(TBatch, ADocumentClosedDuringTheBatchLosesNoPage) {
  // Leaving the browser page closes the document (answered Yes) while the second page loads.
  WhenDuringBatch([&] { return server.Asked("hang/b") && ShowsUnfinishedPage(); },
                  [&] {
                    dialogs->ConfirmAnswers.push_back(true);
                    form->XPPageControl1.set_current_page(1);
                    EXPECT_FALSE(form->FPdfOpen);
                    form->XPPageControl1.set_current_page(0);
                    server.Release();
                  });
  RunBatch(WriteList(server.Url("a") + "\n" + server.Url("hang/b") + "\n" + server.Url("c")));
  EXPECT_TRUE(dialogs->Of("error").empty());
  EXPECT_TRUE(LogHas("The PDF file was closed during the batch"));
  ClosePdf();
  const std::vector<std::string> files = PdfFiles();
  ASSERT_EQ(files.size(), 2u);
  int pages = 0;
  for (const std::string& f : files) pages += CheckedPageCount(f);
  EXPECT_EQ(pages, 3);
}

TEST_F(TBatch, OnlyIntoPdfAndACancelledDialogGrabsNothing) {
  form->rbJPG.set_active(true);
  Click(form->XPBitBtn6);
  ASSERT_EQ(dialogs->Of("message").size(), 1u);
  EXPECT_EQ(dialogs->Of("message")[0].Text, "You can grab webpages from a list only to PDF files!");
  EXPECT_TRUE(dialogs->Of("file").empty());
  EXPECT_EQ(form->XPBitBtn6.get_label(), "Grab from list (experimental)");

  // Cancelling the list: the button loses "(experimental)"; a stop asked for before is
  // forgotten.
  form->rbPDF.set_active(true);
  form->FStopRequested = true;
  Click(form->XPBitBtn6);
  ExpectIdleButton();
  EXPECT_FALSE(form->FStopRequested);
  EXPECT_FALSE(form->FPdfOpen);

  // Manual names: cancelling the new document's name cancels the batch.
  form->rbManually.set_active(true);
  dialogs->FileAnswers.push_back(WriteList(server.Url("a")));
  Click(form->XPBitBtn6);
  ExpectIdleButton();
  EXPECT_FALSE(server.Asked("a"));
  EXPECT_TRUE(LogHas("No PDF file was created, so the list was not grabbed."));
  EXPECT_TRUE(output.Names().empty());
}

}  // namespace
