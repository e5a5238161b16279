#include "workflow/savecapture.h"

#include "workflow/formatlimits.h"

namespace {

void RequireImage(TImageBoxIO& io) {
  TImBitmap* image = io.Bitmap();
  if (image == nullptr || image->IsEmpty() || image->Width() <= 0 || image->Height() <= 0)
    throw ESaveError("There is no capture to save.");
}

}  // namespace

TPdfPageSize PdfPageSize(int sizeIndex, int captureWidth, int captureHeight) {
  switch (sizeIndex) {
    case 1:
      return {842, 1190};
    case 2:
      return {595, 842};
    case 3:
      return {421, 595};
    case 4:
      return {297, 421};
    default:
      return {captureWidth, captureHeight};
  }
}

void SaveCapture(TImageBoxIO& io, TOutputFormat format, const std::string& fileName, int quality) {
  if (format == TOutputFormat::ofNone || format == TOutputFormat::ofPdf)
    throw ESaveError("No single-file format is selected; nothing was saved.");
  RequireImage(io);
  const std::string tooLarge =
      FormatLimitProblem(format, io.Bitmap()->Width(), io.Bitmap()->Height());
  if (!tooLarge.empty()) throw ESaveError(tooLarge + " Nothing was saved as " + fileName + ".");
  TIOParamsVals& params = io.Params();
  // The component writes beside the target and replaces it only with a complete file, so a
  // failure here leaves whatever was there before.
  switch (format) {
    case TOutputFormat::ofJpeg:
      params.JpegQuality = quality;
      io.SaveJpegFile(fileName);
      break;
    case TOutputFormat::ofBmp:
      io.SaveBmpFile(fileName);
      break;
    case TOutputFormat::ofGif:
      params.GifInterlaced = false;
      io.SaveGifFile(fileName);
      break;
    case TOutputFormat::ofPng:
      io.SavePngFile(fileName);
      break;
    default:
      break;
  }
  if (io.Aborting())
    throw ESaveError("File " + fileName +
                     " could not be written completely (is the disk full?); nothing was saved.");
}

void CreatePdf(TImageBoxIO& io, const std::string& fileName) {
  io.OpenPdfDocument(fileName);
  TIOParamsVals& params = io.Params();
  params.PdfTitle = "Vistrels";
  params.PdfAuthor = "Orv";
  params.PdfCreator = "Vistrels KESTORA";
  params.PdfProducer = "Vistrels KESTORA";
}

void AddCapturePage(TImageBoxIO& io, int quality, TPdfPageSize size) {
  if (!io.PdfDocumentOpen())
    throw ESaveError("No PDF file is open. Create a new PDF file first, then save the page.");
  RequireImage(io);
  TIOParamsVals& params = io.Params();
  params.JpegQuality = quality;
  // Page images are JPEG; a page beyond what JPEG can hold is stored with lossless LZW
  // instead of being refused, so PDF stays the format that takes any capture.
  TImBitmap& image = *io.Bitmap();
  const bool jpegFits = image.Width() <= kJpegMaxSide && image.Height() <= kJpegMaxSide;
  params.PdfCompression = jpegFits ? 4 : 5;
  params.PdfPageHeight = size.Height;
  params.PdfPageWidth = size.Width;
  io.SetAborting(false);
  io.AddPdfPage();
  if (io.Aborting()) throw ESaveError("The page could not be added to the PDF file.");
}

bool ClosePdf(TImageBoxIO& io, const std::string& fileName) {
  if (!io.PdfDocumentOpen()) return false;
  const bool hasPages = io.PdfPageCount() > 0;
  io.SetAborting(false);
  io.ClosePdfDocument();
  if (io.Aborting())
    throw ESaveError("PDF file " + fileName +
                     " could not be written completely (is the disk full?); nothing was saved.");
  return hasPages;
}

void DropPdf(TImageBoxIO& io) { io.DropPdfDocument(); }
