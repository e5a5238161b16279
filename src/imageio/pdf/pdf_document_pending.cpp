// Stand-in until the PDF writer is written; delete this file in the commit that adds it.
#include "imageio/imwriters.h"

void TPdfDocumentFree::operator()(PdfDocument*) const {}

TPdfDocumentPtr CreatePdfDocument() { throw EImError("The PDF writer is not available"); }

void AddPdfImagePage(PdfDocument&, TImBitmap&, TIOParamsVals&, ProgressContext&) {
  throw EImError("The PDF writer is not available");
}

void WritePdfDocument(PdfDocument*, std::ostream&, TIOParamsVals&) {
  throw EImError("The PDF writer is not available");
}
