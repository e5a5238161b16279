/*
 * Builds a PDF document in memory and writes it out in one pass. The constructor registers the
 * catalog and a shared resources dictionary. Each AddPdfImagePage encodes one image as JPEG, LZW,
 * run-length or raw samples, then registers an image XObject, a content stream that draws it
 * fitted to the page, and a page dictionary. WritePdfDocument runs once, after every page has been
 * added. It builds the Pages root and the information dictionary, then writes the header, the
 * objects and the trailer. Each object is registered before RefTo reads its number.
 */
#include "imageio/pdf/pdfdocument.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <ostream>
#include <string>

#include "imageio/pdf/pdflzw.h"

namespace {

// PdfCompression values that the page writer distinguishes. Value 0, and values 1 to 3 on colour
// pages, store raw samples.
constexpr uint8_t kCompressionRunLength = 1;
constexpr uint8_t kCompressionFaxGroup3 = 2;
constexpr uint8_t kCompressionFaxGroup4 = 3;
constexpr uint8_t kCompressionJpeg = 4;
constexpr uint8_t kCompressionLzw = 5;

TImPDFNameObject* Name(const char* name) { return new TImPDFNameObject(name); }
TImPDFNumericObject* Number(double value) { return new TImPDFNumericObject(value); }
// An indirect reference with generation 0, built from the object's ObjectNumber at the moment of
// the call.
TImPDFRefObject* RefTo(const TImPDFObject& object) {
  return new TImPDFRefObject(object.ObjectNumber(), 0);
}

// One row as the page image stores it: red, green, blue per pixel for colour pages (the
// buffer holds blue, green, red), the packed bits unchanged for black-and-white ones, whose
// bit 1 = white matches the reader's DeviceGray.
void PageRowSamples(TImBitmap& image, int y, bool blackWhite, std::vector<uint8_t>& row) {
  const uint8_t* src = image.RowData(y);
  // For black-and-white rows the caller sizes row to (width + 7) / 8 bytes, so a 10-pixel row
  // copies 2 bytes.
  if (blackWhite) {
    std::memcpy(row.data(), src, row.size());
    return;
  }
  uint8_t* out = row.data();
  const int width = image.Width();
  for (int x = 0; x < width; ++x, src += 3, out += 3) {
    out[0] = src[2];
    out[1] = src[1];
    out[2] = src[0];
  }
}

// Produces fourteen digits, year through second in local time, which WritePdfDocument places after
// "D:" as the creation date.
std::string LocalTimeStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &local);
  return text;
}

}  // namespace

// --- TImMemoryOutBuf

TImMemoryOutBuf::int_type TImMemoryOutBuf::overflow(int_type ch) {
  // The buffer has no put area, so every single byte arrives here; eof itself is never stored.
  if (!traits_type::eq_int_type(ch, traits_type::eof())) {
    bytes_.push_back(static_cast<uint8_t>(traits_type::to_char_type(ch)));
  }
  return traits_type::not_eof(ch);
}

std::streamsize TImMemoryOutBuf::xsputn(const char* data, std::streamsize count) {
  // The whole range is appended and reported as taken, so a stream over this buffer never sees a
  // short write.
  bytes_.insert(bytes_.end(), data, data + count);
  return count;
}

TImMemoryOutBuf::pos_type TImMemoryOutBuf::seekoff(off_type off, std::ios_base::seekdir dir,
                                                   std::ios_base::openmode) {
  // Only the position query (tellp) is supported; it is all the encoders ask for.
  if (off != 0 || dir != std::ios_base::cur) return pos_type(off_type(-1));
  // The position is the number of bytes held: after 100 bytes, tellp gives 100.
  return pos_type(static_cast<off_type>(bytes_.size()));
}

// --- PdfDocument

PdfDocument::PdfDocument() {
  Catalog = std::make_unique<TImPDFDictionaryObject>();
  Catalog->Add("Type", Name("Catalog"));
  RegisterObject(Objects, Catalog.get());

  Resources = std::make_unique<TImPDFDictionaryObject>();
  Resources->SetShared(true);
  auto* procSet = new TImPDFArrayObject;
  procSet->Add(Name("PDF"));
  procSet->Add(Name("ImageB"));
  Resources->Add("ProcSet", procSet);
  // The XObject dictionary starts empty; AddPdfImagePage later finds it by name and adds one entry
  // per image.
  Resources->Add("XObject", new TImPDFDictionaryObject);
  RegisterObject(Objects, Resources.get());
}

PdfDocument::~PdfDocument() = default;

void TPdfDocumentFree::operator()(PdfDocument* document) const { delete document; }

TPdfDocumentPtr CreatePdfDocument() { return TPdfDocumentPtr(new PdfDocument); }

int PdfDocumentPageCount(const PdfDocument* document) {
  return document == nullptr ? 0 : static_cast<int>(document->Pages.size());
}

// Scales by the smaller of the two ratios so the whole image fits while keeping its aspect ratio.
TPdfFit FitToPage(int32_t width, int32_t height, int32_t pageWidth, int32_t pageHeight) {
  const double sx = static_cast<double>(pageWidth) / width;
  const double sy = static_cast<double>(pageHeight) / height;
  const double s = std::min(sx, sy);
  // The products are formed with a 64-bit significand: 8000 * (842 / 8000.0) must stay just
  // below 842 and truncate to 841, as the documents written so far have it.
  auto scaled = [s](int32_t v) {
    const auto drawn = static_cast<int32_t>(std::trunc(static_cast<long double>(v) * s));
    // A drawn size never becomes 0. For example, a 10000 by 1 image on a 595-wide page gets s =
    // 0.0595, and its height of 0.0595 is drawn as 1.
    return drawn == 0 ? 1 : drawn;
  };
  return TPdfFit{scaled(width), scaled(height)};
}

void AddPdfImagePage(PdfDocument& document, TImBitmap& image, TIOParamsVals& params,
                     ProgressContext& progress) {
  const bool blackWhite = image.PixelFormat() == imBW1;
  // These fields are written before the empty check, so they are updated even for a page that is
  // refused.
  params.BitsPerChannel = blackWhite ? 1 : 8;
  params.ChannelsPerPixel = blackWhite ? 1 : 3;
  const int width = image.Width();
  const int height = image.Height();
  // A page with nothing to show (no size, or a size without a pixel format) cannot be fitted; it is
  // refused and the document stays as it was.
  if (image.IsEmpty()) {
    progress.Abort();
    return;
  }

  auto imageObject = std::make_unique<TImPDFStreamObject>();
  TImPDFDictionaryObject* imageDict = imageObject->Dictionary();
  bool colourSamples = !blackWhite;
  const size_t rowBytes =
      blackWhite ? (static_cast<size_t>(width) + 7) / 8 : static_cast<size_t>(width) * 3;
  std::vector<uint8_t> row(rowBytes);

  if (params.PdfCompression == kCompressionJpeg) {
    TImMemoryOutBuf encoded;
    std::ostream out(&encoded);
    // WriteJpegStream encodes a 24-bit copy of any other format, so JPEG data is always
    // three-channel colour. That is why colourSamples is set to true for this branch.
    WriteJpegStream(out, image, params, progress);
    // A cut-off JPEG would spoil the whole document; the page is left out instead.
    if (progress.Aborted()) return;
    imageObject->SetData(std::move(encoded.Bytes()));
    imageDict->Add("Filter", Name("DCTDecode"));
    colourSamples = true;
  } else if (params.PdfCompression == kCompressionLzw) {
    // Rows are fed to the encoder one at a time. Finish must come before Output for the last codes
    // to be included.
    TPdfLzwEncoder encoder;
    for (int y = 0; y < height; ++y) {
      PageRowSamples(image, y, blackWhite, row);
      encoder.Encode(row.data(), row.size());
    }
    encoder.Finish();
    imageObject->SetData(std::move(encoder.Output()));
    imageDict->Add("Filter", Name("LZWDecode"));
  } else {
    std::vector<uint8_t> samples;
    // Every row is gathered first because run-length coding works over the whole sample buffer.
    samples.reserve(rowBytes * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
      PageRowSamples(image, y, blackWhite, row);
      samples.insert(samples.end(), row.begin(), row.end());
    }
    const uint8_t c = params.PdfCompression;
    if (blackWhite &&
        (c == kCompressionRunLength || c == kCompressionFaxGroup3 || c == kCompressionFaxGroup4)) {
      // Fax coding is not offered; run-length serves those pages and the block says so.
      params.PdfCompression = kCompressionRunLength;
      imageObject->SetData(PdfRunLengthEncode(samples));
      imageDict->Add("Filter", Name("RunLengthDecode"));
    } else {
      imageObject->SetData(std::move(samples));
    }
  }
  imageDict->Add("ColorSpace", Name(colourSamples ? "DeviceRGB" : "DeviceGray"));
  imageDict->Add("BitsPerComponent", Number(colourSamples ? 8 : 1));
  // Type and Subtype are placed at the front of the dictionary, ahead of Filter and ColorSpace,
  // which were added earlier.
  imageDict->Insert(0, "Type", Name("XObject"));
  imageDict->Insert(1, "Subtype", Name("Image"));
  imageDict->Add("Width", Number(width));
  imageDict->Add("Height", Number(height));

  RegisterObject(document.Objects, imageObject.get());
  document.Images.push_back(std::move(imageObject));
  const TImPDFStreamObject& registeredImage = *document.Images.back();
  // Images are numbered from 1, so the first page draws /lm1 and the second /lm2.
  const std::string n = std::to_string(document.Images.size());

  const TPdfFit fit = FitToPage(width, height, params.PdfPageWidth, params.PdfPageHeight);
  // The matrix stretches the unit image to the fitted size. The y offset puts the image against
  // the top edge, because PDF places its origin at the bottom left. For example, a fit of 595 by
  // 421 on an 842-high page gives "595 0 0 421 0 421 cm".
  const std::string content =
      "q\n" + std::to_string(fit.Width) + " 0 0 " + std::to_string(fit.Height) + " 0 " +
      std::to_string(params.PdfPageHeight - fit.Height) + " cm\n/lm" + n + " Do\nQ";
  auto contentObject = std::make_unique<TImPDFStreamObject>(
      reinterpret_cast<const uint8_t*>(content.data()), static_cast<int32_t>(content.size()));
  RegisterObject(document.Objects, contentObject.get());
  document.Contents.push_back(std::move(contentObject));

  auto* xObjects = static_cast<TImPDFDictionaryObject*>(
      document.Resources->Item(document.Resources->IndexOf("XObject")));
  xObjects->Add("lm" + n, RefTo(registeredImage));

  auto page = std::make_unique<TImPDFDictionaryObject>();
  page->Add("Type", Name("Page"));
  page->Add("Resources", RefTo(*document.Resources));
  auto* mediaBox = new TImPDFArrayObject;
  // The MediaBox takes the page size in params at the time of this call, so pages added with
  // different settings differ in size.
  for (const int32_t v : {0, 0, params.PdfPageWidth, params.PdfPageHeight}) {
    mediaBox->Add(Number(v));
  }
  page->Add("MediaBox", mediaBox);
  page->Add("Contents", RefTo(*document.Contents.back()));
  RegisterObject(document.Objects, page.get());
  document.Pages.push_back(std::move(page));
}

void WritePdfDocument(PdfDocument* document, std::ostream& stream, TIOParamsVals& params) {
  if (document == nullptr) return;
  // The Pages root is built only here, so Kids, Count and each page's Parent reflect every page
  // added before the write.
  auto root = std::make_unique<TImPDFDictionaryObject>();
  RegisterObject(document->Objects, root.get());
  root->Add("Type", Name("Pages"));
  auto* kids = new TImPDFArrayObject;
  for (const auto& page : document->Pages) {
    kids->Add(RefTo(*page));
    page->Add("Parent", RefTo(*root));
  }
  root->Add("Kids", kids);
  root->Add("Count", Number(static_cast<double>(document->Pages.size())));
  document->Catalog->Add("Pages", RefTo(*root));

  auto info = std::make_unique<TImPDFDictionaryObject>();
  const std::pair<const char*, const std::string*> fields[] = {
      {"Title", &params.PdfTitle},     {"Author", &params.PdfAuthor},
      {"Subject", &params.PdfSubject}, {"Keywords", &params.PdfKeywords},
      {"Creator", &params.PdfCreator}, {"Producer", &params.PdfProducer},
  };
  for (const auto& [key, value] : fields) {
    // Empty fields are left out of the information dictionary entirely.
    if (!value->empty()) info->Add(key, new TImPDFStringObject(*value));
  }
  // A creation date is always written, even when every other field is empty.
  info->Add("CreationDate", new TImPDFStringObject("D:" + LocalTimeStamp()));
  RegisterObject(document->Objects, info.get());

  // The header, then the registered objects, then the trailer, which points at the information
  // dictionary built above.
  WritePdfHeader(stream);
  WritePdfObjects(stream, document->Objects);
  WritePdfTrailer(stream, document->Objects, info.get());

  // The document is spent now; the two objects made here must not outlive their listing.
  document->Objects.resize(document->Objects.size() - 2);
}
