// Saving the capture: one file per save in JPEG, BMP or GIF, or one page per save into the
// PDF document that Create new PDF opens and Close PDF writes out.

#include "app/unit1.h"
#include "viewer/imageboxproc.h"
#include "workflow/filenames.h"
#include "workflow/savecapture.h"

namespace {

constexpr const char* kClosePdfQuestion =
    "Do you really want to close the PDF file? \r\n"
    "You will not be able to add more pages to this file,\r\n"
    "but you can still create a new one.";

// Readers refuse a document without pages, so none is written; the user hears why no file came
// of it.
void LogNoPages(TForm1& form) {
  form.Log("PDF file " + form.FPdfFileName + " has no pages, so it was not written");
}

}  // namespace

void TForm1::XPBitBtn1Click() {
  // The capture owns the preview until it is done; cropping or writing it halfway would save
  // an empty or half-painted image.
  if (capturing_) {
    Dialogs().ShowMessage(kApplicationTitle,
                          "A page is being captured. Save it when the capture has finished.");
    return;
  }
  const TOutputFormat format = SelectedFormat();
  // Refused before the crop, so the capture is still whole when a document has been opened.
  if (format == TOutputFormat::ofPdf && !FPdfOpen) {
    Dialogs().ShowMessage(kApplicationTitle,
                          "No PDF file is open. Click \"Create new PDF\" first, then save the "
                          "page into it.");
    return;
  }
  if (format == TOutputFormat::ofNone) {
    Dialogs().ShowMessage(kApplicationTitle,
                          "No file format is selected on the Configuration page; nothing was "
                          "saved.");
    return;
  }
  // From the crop to the write the preview is this save's; a page completing meanwhile (the
  // file dialog runs the main loop) is captured afterwards.
  struct TSaving {
    TForm1& form;
    explicit TSaving(TForm1& f) : form(f) { form.saving_ = true; }
    ~TSaving() {
      form.saving_ = false;
      form.RunWantedCapture();
    }
  } saving{*this};
  ImageBox1->ImageProc()->CropToSelection();
  TImageBoxIO& io = *ImageBox1->ImageIO();
  const int quality = static_cast<int>(tbQuality.get_value());

  if (format == TOutputFormat::ofPdf) {
    TImBitmap* image = io.Bitmap();
    const TPdfPageSize size =
        PdfPageSize(SelectedPaperSize(), image ? image->Width() : 0, image ? image->Height() : 0);
    AddCapturePage(io, quality, size);
    XPBitBtn1.set_sensitive(false);
    // During a batch the button is "Stop!", which stays within reach.
    if (!batchRunning_) XPBitBtn6.set_sensitive(false);
    Log("Page " + WebBrowser1.LocationName() + " has been added to PDF file");
    return;
  }
  std::string name;
  if (rbAutomatically.get_active()) {
    ePath.set_text(FolderWithSeparator(ePath.get_text()));
    name = FreeFileName(
        AutomaticImageName(ePath.get_text(), TimeStampNow(), WebBrowser1.LocationName(), format));
  } else {
    OpenDialog1.Filter = FormatFilter(format);
    OpenDialog1.DefaultExt = FormatExtension(format);
    OpenDialog1.InitialDir = ePath.get_text();
    name = Dialogs().ChooseFile(OpenDialog1);
  }
  if (name.empty()) return;
  SaveCapture(io, format, name, quality);
  Log("File " + name + " saved...");
}

void TForm1::XPBitBtn2Click() {
  // One document at a time: a second one would close the first behind the user's back.
  if (FPdfOpen) return;
  std::string name;
  if (rbAutomatically.get_active()) {
    ePath.set_text(FolderWithSeparator(ePath.get_text()));
    name = FreeFileName(AutomaticPdfName(ePath.get_text(), TimeStampNow()));
  } else {
    OpenDialog1.Filter = FormatFilter(TOutputFormat::ofPdf);
    OpenDialog1.DefaultExt = "PDF";
    OpenDialog1.InitialDir = ePath.get_text();
    name = Dialogs().ChooseFile(OpenDialog1);
  }
  if (name.empty()) return;
  CreatePdf(*ImageBox1->ImageIO(), name);
  FPdfFileName = name;
  Log("PDF file " + name + " has been created and is open");
  FPdfOpen = true;
  XPBitBtn1.set_sensitive(true);
  XPBitBtn6.set_sensitive(true);
  XPBitBtn2.set_sensitive(false);
  XPBitBtn3.set_sensitive(true);
}

bool TForm1::WriteOpenPdf(bool logSaved) {
  std::string name = FPdfFileName;
  for (;;) {
    std::string problem;
    try {
      const bool written = WritePdfOrKeep(*ImageBox1->ImageIO(), name);
      FPdfOpen = false;
      const bool elsewhere = name != FPdfFileName;
      FPdfFileName = name;
      if (written && logSaved)
        Log(elsewhere ? "PDF file has been saved as " + name : "PDF file has been saved");
      else if (!written)
        LogNoPages(*this);
      return true;
    } catch (const std::exception& e) {
      problem = e.what();
    }
    // Nothing of the document is left to save (it could not even be kept): the error box says
    // what happened.
    if (!ImageBox1->ImageIO()->PdfDocumentOpen()) {
      FPdfOpen = false;
      throw std::runtime_error(problem);
    }
    Log(problem);
    const int pages = ImageBox1->ImageIO()->PdfPageCount();
    if (!Dialogs().Confirm(problem + "\r\nThe " + std::to_string(pages) +
                           (pages == 1 ? " page is" : " pages are") +
                           " still kept. Do you want to save the PDF file somewhere else?"))
      break;
    OpenDialog1.Filter = FormatFilter(TOutputFormat::ofPdf);
    OpenDialog1.DefaultExt = "PDF";
    OpenDialog1.InitialDir = ePath.get_text();
    const std::string other = Dialogs().ChooseFile(OpenDialog1);
    if (other.empty()) break;
    name = other;
  }
  Log("The PDF file was not written; it stays open with its pages until it is saved.");
  return false;
}

void TForm1::XPBitBtn3Click() {
  if (!Dialogs().Confirm(kClosePdfQuestion)) return;
  // However the write ends, the buttons say whether a document is still open.
  struct TButtons {
    TForm1& form;
    ~TButtons() {
      if (!form.FPdfOpen) form.XPBitBtn1.set_sensitive(false);
      form.XPBitBtn2.set_sensitive(!form.FPdfOpen);
      form.XPBitBtn3.set_sensitive(form.FPdfOpen);
      form.XPBitBtn6.set_sensitive(form.FPdfOpen || form.batchRunning_);
    }
  } buttons{*this};
  WriteOpenPdf();
}

bool TForm1::XPPageControl1Changing() {
  if (!FPdfOpen) return true;
  if (!Dialogs().Confirm(
          "PDF file is open. Do you want to close the file in order to go to properties?"))
    return false;
  return WriteOpenPdf(false);
}

void TForm1::Button5Click() {
  const std::string folder = Dialogs().ChooseFolder(BrowseForFolder1Title);
  if (!folder.empty()) ePath.set_text(folder);
}
