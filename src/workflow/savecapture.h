#pragma once

// Writing a capture: the parameters each format needs, the write through the viewer's output
// component, and the check that the write really happened. The writers report a short write,
// a full disk or an empty image only through the component's Aborting flag; every function
// here reads it after each write and turns it into an error, so no caller can log success
// for a file that is not there.

#include <stdexcept>
#include <string>
#include <vector>

#include "imageio/imageboxio.h"
#include "workflow/outputformat.h"

// A save that did not produce a complete file or page. The message says which file and why,
// in words for the error box.
class ESaveError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// PDF page size in points.
struct TPdfPageSize {
  int Width = 0;
  int Height = 0;
};

// The entries of the paper size list, in index order.
inline constexpr const char* kPdfPaperSizes[] = {"Corresponding to capture size", "A3", "A4", "A5",
                                                 "A6"};

// The page size for a paper size list index: A3 842 x 1190, A4 595 x 842, A5 421 x 595,
// A6 297 x 421 (ISO sizes in points, rounded the way the other entries are); index 0, no
// entry (-1) or any other index: the capture's own size, one point per pixel.
TPdfPageSize PdfPageSize(int sizeIndex, int captureWidth, int captureHeight);

// Writes the component's image as one file in `format` (JPEG with `quality` 1..100, BMP, GIF
// not interlaced, PNG at the component's PngCompression). An image the format cannot hold
// (see FormatLimitProblem) raises ESaveError with that explanation before anything is written.
// The component replaces `fileName` only with a complete file, so a failed save never leaves a
// broken file where a good one was. Raises ESaveError when there is nothing to save, when the
// writer aborted (short write, full disk), for ofPdf (pages go through AddCapturePage) and
// ofNone; EImFileCreateError "Cannot create file <fileName>: <reason>" when the file cannot be
// created.
void SaveCapture(TImageBoxIO& io, TOutputFormat format, const std::string& fileName, int quality);

// Opens a PDF document for `fileName` and sets the document texts that are written when it is
// closed. The name is checked now (EImFileCreateError "Cannot create file <fileName>: <reason>"
// when no file can be made there), but nothing is written before ClosePdf: until then the name
// keeps whatever it held.
void CreatePdf(TImageBoxIO& io, const std::string& fileName);

// Adds the component's image as the next page: JPEG page image with `quality` (LZW for an
// image beyond JPEG's 65,500 rows or columns), page `size`.
// Raises ESaveError when no document is open, when there is nothing to add, or when the page
// could not be made.
void AddCapturePage(TImageBoxIO& io, int quality, TPdfPageSize size);

// The largest page side, in units, that PDF readers follow (a longer page is refused or cut).
inline constexpr int kPdfMaxPageUnits = 14400;

// One page of a capture split over several: rows [Top, Top + Rows) of the capture on a page
// of `Page` points.
struct TPdfSlice {
  int Top = 0;
  int Rows = 0;
  TPdfPageSize Page;
};

// How the command line lays a capture of width x height onto PDF pages of paper `sizeIndex`
// (as PdfPageSize). The capture's own size: one page, one point per pixel, unless a side
// passes kPdfMaxPageUnits; a longer capture is cut into slices of equal height that each fit
// (a capture wider than the limit is scaled down to it). A paper size: a capture no taller
// than the paper at the capture's full width is one page, fitted to it; a taller one is cut
// into slices as high as the paper at full width, the last one shorter, at the top of its page.
std::vector<TPdfSlice> PdfPageSlices(int sizeIndex, int width, int height);

// Adds the component's image as the pages PdfPageSlices gives, first to last. The image is
// left in the component as it was. Raises as AddCapturePage.
void AddCapturePages(TImageBoxIO& io, int quality, int sizeIndex);

// Writes out and closes the open document. Returns true when a file was written; false, having
// written nothing, when no document is open or the document has no pages (readers refuse a
// document of no pages, and the name keeps what it held). A document that could not be written
// completely raises ESaveError and leaves the name as it was.
bool ClosePdf(TImageBoxIO& io, const std::string& fileName);

// As ClosePdf, but a document that could not be written (ESaveError, EImFileCreateError) stays
// open with its pages, so that it can be written under another name, or dropped (DropPdf).
bool WritePdfOrKeep(TImageBoxIO& io, const std::string& fileName);

// Closes the open document without writing anything; the name keeps what it held.
void DropPdf(TImageBoxIO& io);
