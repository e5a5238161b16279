#pragma once

// The multi-page document: one image per page, kept in memory until it is written out in one
// pass. Its entry points (CreatePdfDocument, AddPdfImagePage, WritePdfDocument) are declared
// with the other writers in imwriters.h.

#include <cstdint>
#include <memory>
#include <streambuf>
#include <vector>

#include "imageio/imwriters.h"
#include "imageio/pdf/pdfobjects.h"

class PdfDocument {
 public:
  PdfDocument();
  ~PdfDocument();
  PdfDocument(const PdfDocument&) = delete;
  PdfDocument& operator=(const PdfDocument&) = delete;

  // Every registered object in object-number order (owned by the lists below).
  TImPDFObjectList Objects;
  std::vector<std::unique_ptr<TImPDFDictionaryObject>> Pages;
  std::vector<std::unique_ptr<TImPDFStreamObject>> Images;
  std::vector<std::unique_ptr<TImPDFStreamObject>> Contents;
  // Shared by every page and referenced only by number, so no container frees it.
  std::unique_ptr<TImPDFDictionaryObject> Resources;
  std::unique_ptr<TImPDFDictionaryObject> Catalog;
};

struct TPdfFit {
  int32_t Width;
  int32_t Height;
};

// The drawn size of a W x H image scaled to fit a PW x PH page with its aspect ratio kept.
TPdfFit FitToPage(int32_t width, int32_t height, int32_t pageWidth, int32_t pageHeight);

// An output stream buffer that appends to a byte vector, for encoders that write to a stream
// when the bytes are wanted in memory.
class TImMemoryOutBuf : public std::streambuf {
 public:
  std::vector<uint8_t>& Bytes() { return bytes_; }

 protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* data, std::streamsize count) override;
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override;

 private:
  std::vector<uint8_t> bytes_;
};
