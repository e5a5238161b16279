// Saving from the real main window: automatic and chosen names, each image format read back by
// an independent decoder, the PDF document from creation to a file qpdf and pdfinfo accept,
// and failures that must never be logged as success.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "common/file_size_limit.h"
#include "support/form_fixture.h"
#include "workflow/savecapture.h"

namespace {

using namespace apptest;
namespace fs = std::filesystem;

using TSaveFlow = TMainWindowTest;

// A 640 x 480 coordinate page titled "Example: Domain a/b|c?d", larger than the browser area
// of the window at its default size.
const char* kTitledPage = "coords.html?w=640&h=480&title=Example%3A%20Domain%20a%2Fb%7Cc%3Fd";

std::string ReadAll(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(TSaveFlow, EachImageFormatIsSavedUnderItsAutomaticName) {
  TTempFolder folder;
  Open(FixtureUrl(kTitledPage));
  ASSERT_TRUE(WaitCaptures(1));
  form->ePath.set_text(folder.Path());
  struct TCase {
    Gtk::CheckButton* button;
    const char* extension;
    const char* decoder;
    bool exact;
  } cases[] = {{&form->rbJPG, "jpg", "djpeg -pnm", false},
               {&form->rbBMP, "bmp", "bmptopnm", true},
               {&form->rbGIF, "gif", "giftopnm", false},
               {&form->rbPNG, "png", "pngtopnm", true}};
  for (const TCase& c : cases) {
    c.button->set_active(true);
    form->XPPageControl1.set_current_page(1);
    form->XPPageControl1.set_current_page(0);
    ASSERT_TRUE(form->XPBitBtn1.get_sensitive()) << c.extension;
    Click(form->XPBitBtn1);
    // The folder box got its separator, and the name its time stamp and cleaned title.
    EXPECT_EQ(form->ePath.get_text().raw(), folder.Path() + "/");
    std::string name;
    for (const std::string& n : folder.Names())
      if (n.size() > 3 && n.substr(n.size() - 3) == c.extension) name = n;
    ASSERT_TRUE(std::regex_match(
        name, std::regex(std::string("VST_\\d\\d-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d_Example_ "
                                     "Domain a_b_c_d\\.") +
                         c.extension)))
        << name;
    const std::string path = folder.Path() + "/" + name;
    EXPECT_TRUE(Logged("File " + path + " saved...")) << form->LogText();
    const TDecoded image = Decode(c.decoder, path);
    ASSERT_EQ(image.Width, 640) << name;
    ASSERT_EQ(image.Height, 480) << name;
    if (c.exact) {
      for (auto [x, y] : {std::pair{0, 0}, {639, 0}, {0, 479}, {639, 479}, {361, 297}})
        EXPECT_EQ(image.At(x, y), CoordRgb(x, y)) << name << " " << x << "," << y;
    }
    // The same capture can be saved again.
    EXPECT_TRUE(form->XPBitBtn1.get_sensitive());
  }
  EXPECT_EQ(folder.Names().size(), 4u);
  EXPECT_TRUE(dialogs->Asked.empty());
}

TEST_F(TSaveFlow, ChosenNamesComeFromTheFileDialogAndErrorsReachTheErrorBox) {
  TTempFolder folder;
  Open(FixtureUrl("coords.html?w=600&h=500"));
  ASSERT_TRUE(WaitCaptures(1));
  form->ePath.set_text(folder.Path());
  form->rbManually.set_active(true);
  form->rbJPG.set_active(true);
  // Cancelled, a chosen name, then a name in a folder that does not exist.
  dialogs->FileAnswers = {"", folder.Path() + "/chosen.jpg", folder.Path() + "/missing/x.jpg"};
  Click(form->XPBitBtn1);
  EXPECT_TRUE(folder.Names().empty());
  EXPECT_EQ(form->LogText(), "");
  Click(form->XPBitBtn1);
  EXPECT_EQ(Decode("djpeg -pnm", folder.Path() + "/chosen.jpg").Width, 600);
  EXPECT_TRUE(Logged("File " + folder.Path() + "/chosen.jpg saved..."));
  Click(form->XPBitBtn1);

  const auto files = dialogs->Of("file");
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].File.Title, "Please select a filename...");
  EXPECT_EQ(files[0].File.Filter, "Jpeg files (*.jpg)|*.jpg");
  EXPECT_EQ(files[0].File.DefaultExt, "jpg");
  EXPECT_EQ(files[0].File.InitialDir, folder.Path());
  EXPECT_FALSE(files[0].File.FileMustExist);
  // The error travelled through the application's handler, and no success was logged.
  ASSERT_EQ(dialogs->Of("error").size(), 1u);
  EXPECT_EQ(dialogs->Of("error")[0].Title, "Vistrel KESTORA");
  EXPECT_EQ(dialogs->Of("error")[0].Text,
            "Cannot create file " + folder.Path() + "/missing/x.jpg: No such file or directory");
  EXPECT_EQ(LogLines().size(), 1u);
  EXPECT_TRUE(form->get_visible());

  // Browse: cancelled changes nothing, a chosen folder becomes the output folder.
  dialogs->FolderAnswers = {"", folder.Path() + "/picked"};
  Click(form->Button5);
  EXPECT_EQ(form->ePath.get_text().raw(), folder.Path());
  Click(form->Button5);
  EXPECT_EQ(form->ePath.get_text().raw(), folder.Path() + "/picked");
  EXPECT_EQ(dialogs->Of("folder").at(0).Title, "Select the folder for Vistrels");

  // A PDF document by a chosen name; the dialog asks with the document's filter.
  form->rbPDF.set_active(true);
  dialogs->FileAnswers = {folder.Path() + "/doc.PDF"};
  Click(form->XPBitBtn2);
  EXPECT_EQ(dialogs->Of("file").back().File.Filter, "PDF files (*.pdf)|*.PDF");
  EXPECT_EQ(dialogs->Of("file").back().File.DefaultExt, "PDF");
  EXPECT_TRUE(form->FPdfOpen);
  EXPECT_TRUE(Logged("PDF file " + folder.Path() + "/doc.PDF has been created and is open"));
}

TEST_F(TSaveFlow, PdfDocumentCollectsPagesUntilClosed) {
  TTempFolder folder;
  Open(FixtureUrl(kTitledPage));
  ASSERT_TRUE(WaitCaptures(1));
  form->ePath.set_text(folder.Path());
  // PDF format without a document: refused, and the capture is not cropped.
  form->ImageBox1->SelectRect(0, 0, 50, 50, imsmReplace);
  form->XPBitBtn1Click();
  ASSERT_EQ(dialogs->Of("message").size(), 1u);
  EXPECT_NE(dialogs->Of("message")[0].Text.find("No PDF file is open"), std::string::npos);
  EXPECT_EQ(Preview().Width(), 640);
  form->ImageBox1->ClearSelection();

  Click(form->XPBitBtn2);
  const std::string pdf = form->FPdfFileName;
  const std::string name = fs::path(pdf).filename();
  EXPECT_EQ(fs::path(pdf).parent_path(), folder.Path());
  EXPECT_TRUE(
      std::regex_match(name, std::regex("VST_\\d\\d-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d\\.pdf")))
      << name;
  EXPECT_TRUE(Logged("PDF file " + pdf + " has been created and is open"));
  // Nothing is written before the close; nothing stands in the folder meanwhile.
  EXPECT_TRUE(folder.Names().empty());
  EXPECT_TRUE(form->FPdfOpen);
  EXPECT_TRUE(form->XPBitBtn1.get_sensitive());
  EXPECT_FALSE(form->XPBitBtn2.get_sensitive());
  EXPECT_TRUE(form->XPBitBtn3.get_sensitive());
  EXPECT_TRUE(form->XPBitBtn6.get_sensitive());

  Click(form->XPBitBtn1);
  EXPECT_TRUE(Logged("Page Example: Domain a/b|c?d has been added to PDF file"));
  EXPECT_FALSE(form->XPBitBtn1.get_sensitive());
  EXPECT_FALSE(form->XPBitBtn6.get_sensitive());

  // A second page of another size, on A6 paper.
  ASSERT_TRUE(LoadAndCapture(FixtureUrl("coords.html?w=500&h=900")));
  EXPECT_TRUE(form->XPBitBtn1.get_sensitive());
  form->cbSize.set_selected(4);
  Click(form->XPBitBtn1);
  EXPECT_TRUE(Logged("Page Coordinates has been added to PDF file"));

  // No keeps the document open; Yes writes it out.
  dialogs->ConfirmAnswers = {false, true};
  Click(form->XPBitBtn3);
  EXPECT_TRUE(form->FPdfOpen);
  EXPECT_TRUE(folder.Names().empty());
  Click(form->XPBitBtn3);
  ASSERT_EQ(dialogs->Of("confirm").size(), 2u);
  EXPECT_EQ(dialogs->Of("confirm")[0].Title, "Confirm");
  EXPECT_EQ(dialogs->Of("confirm")[0].Text,
            "Do you really want to close the PDF file? \r\n"
            "You will not be able to add more pages to this file,\r\n"
            "but you can still create a new one.");
  EXPECT_FALSE(form->FPdfOpen);
  EXPECT_TRUE(Logged("PDF file has been saved"));
  EXPECT_FALSE(form->XPBitBtn1.get_sensitive());
  EXPECT_TRUE(form->XPBitBtn2.get_sensitive());
  EXPECT_FALSE(form->XPBitBtn3.get_sensitive());
  EXPECT_FALSE(form->XPBitBtn6.get_sensitive());
  EXPECT_EQ(folder.Names(), std::vector<std::string>{name});

  EXPECT_NE(RunTool("qpdf --check '" + pdf + "'"), "FAILED");
  const std::string info = RunTool("pdfinfo -f 1 -l 2 '" + pdf + "'");
  EXPECT_EQ(PdfPages(pdf), 2);
  EXPECT_TRUE(std::regex_search(info, std::regex("Page +1 size: +640 x 480 pts"))) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex("Page +2 size: +297 x 421 pts"))) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex("Creator: +Vistrels KESTORA\n"))) << info;
  // The first page's pixels, rendered back by an independent reader.
  const TDecoded page = Decode("pdftoppm -r 72 -f 1 -l 1", pdf);
  ASSERT_EQ(page.Width, 640);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(page.At(360, 220)[c], CoordRgb(360, 220)[c], 12);
}

// A disk that cannot take the document at "Close PDF" costs no page: the user is told and
// offered another place, the pages stay until the user chooses or declines, and a quit
// with the document still unwritten asks before it loses them.
TEST_F(TSaveFlow, AFullDiskAtClosePdfOffersAnotherPlaceAndKeepsThePages) {
  TTempFolder folder, elsewhere;
  Open(FixtureUrl("coords.html?w=500&h=900"));
  ASSERT_TRUE(WaitCaptures(1));
  form->ePath.set_text(folder.Path());
  Click(form->XPBitBtn2);
  const std::string pdf = form->FPdfFileName;
  for (int i = 0; i < 2; ++i) {
    Click(form->XPBitBtn1);
    ASSERT_TRUE(LoadAndCapture(FixtureUrl("coords.html?w=500&h=" + std::to_string(901 + i))));
  }
  const std::string other = elsewhere.Path() + "/kept.pdf";
  {
    TFileSizeLimit full(2000);
    ASSERT_TRUE(full.Ok());
    // Close PDF: yes; save elsewhere: yes, with the disk still full; again: no.
    dialogs->ConfirmAnswers = {true, true, false};
    dialogs->FileAnswers = {other};
    Click(form->XPBitBtn3);
    const auto asked = dialogs->Of("confirm");
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[1].Text, "PDF file " + pdf +
                                 " could not be written completely (is the disk full?); nothing "
                                 "was saved.\r\nThe 2 pages are still kept. Do you want to save "
                                 "the PDF file somewhere else?");
    ASSERT_EQ(dialogs->Of("file").size(), 1u);
    EXPECT_EQ(dialogs->Of("file")[0].File.Filter, FormatFilter(TOutputFormat::ofPdf));
    EXPECT_TRUE(dialogs->Of("error").empty());
    // Still open, its pages kept, its buttons as for an open document.
    EXPECT_TRUE(form->FPdfOpen);
    EXPECT_EQ(form->ImageBox1->ImageIO()->PdfPageCount(), 2);
    EXPECT_TRUE(form->XPBitBtn3.get_sensitive());
    EXPECT_FALSE(form->XPBitBtn2.get_sensitive());
    EXPECT_TRUE(folder.Names().empty());
    EXPECT_TRUE(elsewhere.Names().empty());
  }
  // With room again, Close PDF writes every page under the document's own name.
  dialogs->ConfirmAnswers = {true};
  dialogs->FileAnswers.clear();
  Click(form->XPBitBtn3);
  EXPECT_FALSE(form->FPdfOpen);
  EXPECT_EQ(PdfPages(pdf), 2);

  // A quit whose document cannot be written, and whose user declines another place, asks
  // before the pages are lost; No keeps the window and the document.
  Click(form->XPBitBtn2);
  const std::string second = form->FPdfFileName;
  Click(form->XPBitBtn1);
  {
    TFileSizeLimit full(1000);
    // Quit: yes; another place: no; quit without the document: no.
    dialogs->ConfirmAnswers = {true, false, false};
    form->close();
    Pump(50);
    EXPECT_TRUE(form->get_visible());
    EXPECT_TRUE(form->FPdfOpen);
    EXPECT_EQ(dialogs->Of("confirm").back().Text,
              "Quit without saving the PDF file? Its 1 page is then lost.");
  }
  // With room again, it is written.
  dialogs->ConfirmAnswers = {true};
  Click(form->XPBitBtn3);
  EXPECT_EQ(PdfPages(second), 1);
}

// A chosen name that holds a file, or a link to one: Create new PDF leaves it as it is, and
// Close PDF puts the document in its place. A link is replaced, never written through.
TEST_F(TSaveFlow, ANameTakenByAFileOrALinkKeepsItsBytesUntilCloseAndALinkIsNeverFollowed) {
  TTempFolder folder;
  Open(FixtureUrl("coords.html?w=300&h=200"));
  ASSERT_TRUE(WaitCaptures(1));
  form->ePath.set_text(folder.Path());
  form->rbManually.set_active(true);
  const std::string pointed = folder.Path() + "/pointed.txt";
  { std::ofstream(pointed) << "not yours"; }
  struct TCase {
    const char* name;
    const char* make;  // "file" or "link"
  } cases[] = {{"earlier.pdf", "file"}, {"link.pdf", "link"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pdf = folder.Path() + "/" + c.name;
    if (std::string(c.make) == "file")
      std::ofstream(pdf) << "an earlier document";
    else
      fs::create_symlink(pointed, pdf);
    const std::string before = ReadAll(pdf);
    dialogs->FileAnswers = {pdf};
    Click(form->XPBitBtn2);
    ASSERT_TRUE(form->FPdfOpen);
    EXPECT_EQ(ReadAll(pdf), before);
    Click(form->XPBitBtn1);
    EXPECT_EQ(ReadAll(pdf), before);
    dialogs->ConfirmAnswers = {true};
    Click(form->XPBitBtn3);
    EXPECT_TRUE(Logged("PDF file has been saved")) << form->LogText();
    EXPECT_FALSE(fs::is_symlink(pdf));
    EXPECT_EQ(PdfPages(pdf), 1);
    EXPECT_EQ(ReadAll(pointed), "not yours");
  }
  EXPECT_TRUE(dialogs->Of("error").empty());
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"earlier.pdf", "link.pdf", "pointed.txt"}));
}

// A document closed without a page is not written: readers refuse one, so no file that
// pdfinfo turns away is left, an earlier file of the name keeps its bytes, and the log says
// why there is no file. The same for the close when leaving the browser page.
TEST_F(TSaveFlow, APdfClosedWithoutPagesWritesNothingAndSaysSo) {
  TTempFolder folder;
  Open(FixtureUrl("coords.html?w=200&h=100"));
  ASSERT_TRUE(WaitCaptures(1));
  form->ePath.set_text(folder.Path());
  const std::string earlier = folder.Path() + "/earlier.pdf";
  { std::ofstream(earlier) << "an earlier document"; }
  struct TCase {
    const char* name;
    bool chosen;            // the name comes from the file dialog
    bool byLeavingThePage;  // closed by leaving the browser page
  } cases[] = {{"automatic name", false, false},
               {"earlier file", true, false},
               {"leaving the page", false, true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    form->rbManually.set_active(c.chosen);
    form->rbAutomatically.set_active(!c.chosen);
    dialogs->FileAnswers = {earlier};
    Click(form->XPBitBtn2);
    ASSERT_TRUE(form->FPdfOpen);
    const std::string pdf = form->FPdfFileName;
    dialogs->ConfirmAnswers = {true};
    if (c.byLeavingThePage) {
      form->XPPageControl1.set_current_page(1);
      ASSERT_EQ(form->XPPageControl1.get_current_page(), 1);
      form->XPPageControl1.set_current_page(0);
    } else {
      Click(form->XPBitBtn3);
    }
    EXPECT_FALSE(form->FPdfOpen);
    EXPECT_TRUE(Logged("PDF file " + pdf + " has no pages, so it was not written"))
        << form->LogText();
    EXPECT_FALSE(Logged("PDF file has been saved"));
    if (c.chosen)
      EXPECT_EQ(ReadAll(pdf), "an earlier document");
    else
      EXPECT_FALSE(fs::exists(pdf)) << RunTool("pdfinfo '" + pdf + "'");
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"earlier.pdf"});
    EXPECT_TRUE(form->XPBitBtn2.get_sensitive());
  }
  EXPECT_TRUE(dialogs->Of("error").empty());
}

TEST_F(TSaveFlow, LeavingTheBrowserPageAsksToCloseAnOpenPdf) {
  TTempFolder folder;
  Open(FixtureUrl("coords.html?w=200&h=100"));
  ASSERT_TRUE(WaitCaptures(1));
  form->ePath.set_text(folder.Path());
  Click(form->XPBitBtn2);
  Click(form->XPBitBtn1);
  const std::string pdf = form->FPdfFileName;

  dialogs->ConfirmAnswers = {false};
  form->XPPageControl1.set_current_page(1);
  EXPECT_EQ(form->XPPageControl1.get_current_page(), 0);
  EXPECT_TRUE(form->FPdfOpen);
  ASSERT_EQ(dialogs->Of("confirm").size(), 1u);
  EXPECT_EQ(dialogs->Of("confirm")[0].Text,
            "PDF file is open. Do you want to close the file in order to go to properties?");

  dialogs->ConfirmAnswers = {true};
  form->XPPageControl1.set_current_page(1);
  EXPECT_EQ(form->XPPageControl1.get_current_page(), 1);
  EXPECT_FALSE(form->FPdfOpen);
  EXPECT_EQ(PdfPages(pdf), 1);
  EXPECT_FALSE(Logged("PDF file has been saved"));
  // Leaving the configuration page asks nothing; the browser page applies the rule for the
  // format chosen there, captured or not.
  form->rbJPG.set_active(true);
  form->XPPageControl1.set_current_page(0);
  EXPECT_EQ(dialogs->Of("confirm").size(), 2u);
  EXPECT_TRUE(form->XPBitBtn1.get_sensitive());
  EXPECT_FALSE(form->XPBitBtn2.get_sensitive());
  EXPECT_FALSE(form->XPBitBtn3.get_sensitive());
}

TEST_F(TSaveFlow, AFullDiskIsAnErrorAndNeverLoggedAsSaved) {
  TTempFolder folder;
  Open(FixtureUrl("coords.html?w=600&h=500"));
  ASSERT_TRUE(WaitCaptures(1));
  form->ePath.set_text(folder.Path());
  form->rbManually.set_active(true);
  form->rbBMP.set_active(true);
  const std::string old = folder.Path() + "/old.bmp";
  { std::ofstream(old) << "a good old file"; }
  dialogs->FileAnswers = {old};
  {
    TFileSizeLimit limit(4096);
    ASSERT_TRUE(limit.Ok());
    Click(form->XPBitBtn1);
  }
  ASSERT_EQ(dialogs->Of("error").size(), 1u);
  EXPECT_NE(dialogs->Of("error")[0].Text.find("could not be written completely"), std::string::npos)
      << dialogs->Of("error")[0].Text;
  EXPECT_EQ(form->LogText(), "");
  EXPECT_EQ(ReadAll(old), "a good old file");
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"old.bmp"});

  // A document the disk cannot take is not logged as saved and leaves no file; the user is told
  // and, declining another place, keeps the document open with its page.
  form->rbAutomatically.set_active(true);
  form->rbPDF.set_active(true);
  form->XPPageControl1.set_current_page(1);
  form->XPPageControl1.set_current_page(0);
  Click(form->XPBitBtn2);
  Click(form->XPBitBtn1);
  dialogs->ConfirmAnswers = {true, false};
  {
    TFileSizeLimit limit(4096);
    ASSERT_TRUE(limit.Ok());
    Click(form->XPBitBtn3);
  }
  EXPECT_EQ(dialogs->Of("error").size(), 1u);
  EXPECT_NE(dialogs->Of("confirm").back().Text.find("could not be written completely"),
            std::string::npos);
  EXPECT_FALSE(Logged("PDF file has been saved"));
  EXPECT_TRUE(form->FPdfOpen);
  EXPECT_TRUE(form->XPBitBtn3.get_sensitive());
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"old.bmp"});
  DropPdf(*form->ImageBox1->ImageIO());
  form->FPdfOpen = false;
}

}  // namespace
