#include "workflow/savecapture.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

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

std::vector<TPdfSlice> PdfPageSlices(int sizeIndex, int width, int height) {
  if (width <= 0 || height <= 0) return {};
  const TPdfPageSize paper = PdfPageSize(sizeIndex, width, height);
  const bool ownSize = paper.Width == width && paper.Height == height;
  // Rows of the capture one page holds at the capture's full width.
  int64_t perPage = 0;
  if (ownSize) {
    if (width <= kPdfMaxPageUnits && height <= kPdfMaxPageUnits) return {{0, height, paper}};
    perPage = width <= kPdfMaxPageUnits ? kPdfMaxPageUnits : width;
  } else {
    perPage = static_cast<int64_t>(paper.Height) * width / paper.Width;
    if (perPage < 1) perPage = 1;
    if (height <= perPage) return {{0, height, paper}};
  }
  const int64_t count = (height + perPage - 1) / perPage;
  std::vector<TPdfSlice> slices;
  slices.reserve(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    TPdfSlice slice;
    if (ownSize) {
      // Slices of equal height (the first ones a row taller), so that no page is a sliver.
      const auto top = [&](int64_t k) {
        return static_cast<int>((height * k + count - 1) / count);
      };
      slice.Top = top(i);
      slice.Rows = top(i + 1) - slice.Top;
      // Wider than the limit: the page is the limit wide and the slice scaled down to it.
      const double scale = width <= kPdfMaxPageUnits ? 1.0 : double(kPdfMaxPageUnits) / width;
      slice.Page = {std::min(width, kPdfMaxPageUnits),
                    std::max(1, static_cast<int>(std::ceil(slice.Rows * scale)))};
    } else {
      slice.Top = static_cast<int>(perPage * i);
      slice.Rows = static_cast<int>(std::min<int64_t>(perPage, height - slice.Top));
      slice.Page = paper;
    }
    slices.push_back(slice);
  }
  return slices;
}

void AddCapturePages(TImageBoxIO& io, int quality, int sizeIndex) {
  RequireImage(io);
  TImBitmap& image = *io.Bitmap();
  const std::vector<TPdfSlice> slices = PdfPageSlices(sizeIndex, image.Width(), image.Height());
  if (slices.size() == 1) {
    AddCapturePage(io, quality, slices[0].Page);
    return;
  }
  // The capture moves aside (no copy) and each slice in turn becomes the component's image;
  // only one slice is held besides the capture.
  TImBitmap whole;
  whole.SetLocation(image.Location());
  if (!whole.ExchangeWith(image)) throw ESaveError("The page could not be added to the PDF file.");
  struct TGiveBack {
    TImBitmap& whole;
    TImBitmap& image;
    ~TGiveBack() { image.ExchangeWith(whole); }
  } giveBack{whole, image};
  for (const TPdfSlice& slice : slices) {
    image.AllocateBuffer(whole.Width(), slice.Rows, whole.PixelFormat());
    whole.CopyRectInto(&image, 0, slice.Top, 0, 0, whole.Width(), slice.Rows);
    AddCapturePage(io, quality, slice.Page);
  }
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

bool WritePdfOrKeep(TImageBoxIO& io, const std::string& fileName) {
  if (!io.PdfDocumentOpen()) return false;
  const bool hasPages = io.PdfPageCount() > 0;
  io.WritePdfDocumentAs(fileName);
  if (io.Aborting())
    throw ESaveError("PDF file " + fileName +
                     " could not be written completely (is the disk full?); nothing was saved.");
  return hasPages;
}

void DropPdf(TImageBoxIO& io) { io.DropPdfDocument(); }
