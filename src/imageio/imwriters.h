#pragma once

#include <memory>
#include <ostream>

#include "image/imbitmap.h"
#include "imageio/ioparams.h"

// The entry points through which TImageBoxIO runs the writers. Each writer folder defines its
// own functions here; a folder whose writer is not written yet holds a *_pending.cpp that
// throws EImError("... writer is not available"). Whoever writes the real writer deletes that
// file in the same commit (a duplicate definition is a link error, never a silent fallback).
//
// Every writer: writes from the stream's current position; reads and may write `params`;
// reports through `progress` and sets progress.Abort() on a short write (use WriteChecked) or
// an empty image; leaves the stream at the end of what it wrote. Exceptions propagate; the
// component closes the file and gives its finish notification around them.

// bmp/ : every depth, header kind and run-length mode.
void WriteBmpStream(std::ostream& stream, TImBitmap& image, TIOParamsVals& params,
                    ProgressContext& progress);

// jpeg/ : called by SaveJpegFile on a new file (image is imRGB24 or imBW1), and usable by the
// PDF writer on a memory stream.
void WriteJpegStream(std::ostream& stream, TImBitmap& image, TIOParamsVals& params,
                     ProgressContext& progress);

// gif/ : called by SaveGifFile on a new, empty file.
void WriteGifStream(std::ostream& stream, TImBitmap& image, TIOParamsVals& params,
                    ProgressContext& progress);

// png/ : called by SavePngFile on a new file. imRGB24, imPal8, imGray8 and imBW1 are written as
// they are (truecolour, palette, grey, 1-bit grey); other formats through an imRGB24 copy.
void WritePngStream(std::ostream& stream, TImBitmap& image, TIOParamsVals& params,
                    ProgressContext& progress);

// pdf/ : the document lives in memory between OpenPdfDocument and ClosePdfDocument.
class PdfDocument;
struct TPdfDocumentFree {
  void operator()(PdfDocument* document) const;
};
using TPdfDocumentPtr = std::unique_ptr<PdfDocument, TPdfDocumentFree>;
// Called by OpenPdfDocument once it knows the file can be made.
TPdfDocumentPtr CreatePdfDocument();
// Called by AddPdfPage (image is imRGB24 or imBW1); reads the page size, PdfCompression and
// the JPEG fields now.
void AddPdfImagePage(PdfDocument& document, TImBitmap& image, TIOParamsVals& params,
                     ProgressContext& progress);
// Pages added so far; 0 when document is null.
int PdfDocumentPageCount(const PdfDocument* document);
// Called by ClosePdfDocument on the new file that is to replace the name; reads the document
// information fields now. Does nothing when document is null.
void WritePdfDocument(PdfDocument* document, std::ostream& stream, TIOParamsVals& params);
