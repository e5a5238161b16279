/*
 * Tests the PDF writer at two levels: the free functions that fit, build and serialise a document,
 * and the TImageBoxIO component that drives them through OpenPdfDocument, one AddPdfPage per page,
 * then ClosePdfDocument, DropPdfDocument or its destructor. Each AddPdfPage compresses the
 * component's current bitmap with the parameters of that moment, while the info fields and the
 * file itself are touched only when the document ends. Expected output is checked in three ways:
 * byte for byte against Layout, through qpdf for structure and decoded streams, and by rendering
 * pages and sampling pixel colours.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "imageio/imageboxio.h"
#include "imageio/jpeg/jpegwriter.h"
#include "imageio/pdf/pdfdocument.h"
#include "imageio/pdf/pdflzw.h"
#include "support/jpeg_test_support.h"

namespace {

using jpegtest::Bytes;
using jpegtest::TRgb;

// The creation date is the only part of a document that changes from run to run.
std::string MaskDate(const std::string& pdf) {
  // Only fourteen digits followed directly by the closing parenthesis are masked, so a date
  // carrying a time-zone suffix would stay unmasked and the exact comparisons would fail.
  return std::regex_replace(pdf, std::regex(R"(\(D:\d{14}\))"), "(D:YYYYMMDDHHMMSS)");
}

// Header, objects, cross-reference table and trailer around the given object texts.
std::string Layout(const std::vector<std::string>& bodies) {
  // The header must match the writer's byte for byte, including its second comment line of high
  // bytes.
  std::string pdf = "%PDF-1.4\n%\xC8\xD2\xF0\xFE\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < bodies.size(); ++i) {
    // The offset is taken before the object text is appended, so each entry points at its "N 0
    // obj" line; object numbers start at 1 because entry 0 of the table is the free head.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  // The count is one more than the objects because of that free entry 0, written as "0000000000
  // 65535 f ".
  pdf += "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f \n";
  char entry[32];
  for (size_t offset : offsets) {
    // Every entry is exactly 20 bytes, e.g. offset 15 gives "0000000015 00000 n \n"; the 32-byte
    // buffer leaves room for the terminator.
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    pdf += entry;
  }
  // Object 1 is always taken as the catalog and the last object as the info dictionary; with four
  // bodies this gives /Size 5 and /Info 4 0 R, and startxref is the offset of the "xref" keyword.
  pdf += "trailer\n<< /Size " + std::to_string(bodies.size() + 1) + "\n/Root 1 0 R\n/Info " +
         std::to_string(bodies.size()) + " 0 R\n>>\nstartxref\n" + std::to_string(xref) +
         "\n%%EOF\n";
  return pdf;
}

// The params passed here are the ones whose title, producer and similar fields end up in the info
// dictionary.
std::string WriteToString(PdfDocument& document, TIOParamsVals& params) {
  std::ostringstream out;
  WritePdfDocument(&document, out, params);
  return out.str();
}

std::string TempPdf(const std::string& name) { return giftest::TempPath(name + ".pdf"); }

std::string FileText(const std::string& path) { return jpegtest::Text(giftest::ReadFile(path)); }

// Both a zero exit status and qpdf's no-errors sentence are required, so a check that warns but
// exits 0 still fails.
void ExpectValidPdf(const std::string& path) {
  std::string report;
  EXPECT_EQ(jpegtest::QpdfCheck(path, &report), 0) << report;
  EXPECT_NE(report.find("No syntax or stream encoding errors"), std::string::npos) << report;
}

// The scale is the smaller of pw/w and ph/h and the products are truncated: 1024x768 gives
// min(0.581, 1.096), so 768 * 0.581 = 446.25 becomes 446, and the image sits at 842 - 446 = 396.
TEST(PdfDocument, FitToPageKeepsTheAspectAndTruncates) {
  struct TCase {
    int w, h, pw, ph, sw, sh;
  };
  const TCase cases[] = {
      {1024, 768, 595, 842, 595, 446},   // lower-left at (0, 396)
      {1280, 8000, 595, 842, 134, 841},  // 8000 * s lies just below 842
      {100, 100, 595, 842, 595, 595},    // enlarged
      {595, 842, 595, 842, 595, 842},    // both quotients equal
      {1, 100000, 595, 842, 1, 842},     // a drawn width of 0 becomes 1
      {2, 1, 595, 842, 595, 297},
  };
  for (const TCase& c : cases) {
    // Truncation rather than rounding is why the 1280x8000 case loses a point: the floating
    // product falls just under 842.
    const TPdfFit fit = FitToPage(c.w, c.h, c.pw, c.ph);
    EXPECT_EQ(fit.Width, c.sw) << c.w << "x" << c.h;
    EXPECT_EQ(fit.Height, c.sh) << c.w << "x" << c.h;
  }
}

// Without pages the writer still emits catalog, resources, an empty pages node and the info
// dictionary, numbered 1 to 4, and qpdf must accept it.
TEST(PdfDocument, EmptyDocumentHasObjectsOneToFour) {
  TPdfDocumentPtr document = CreatePdfDocument();
  TIOParamsVals params;
  const std::string pdf = WriteToString(*document, params);
  EXPECT_EQ(MaskDate(pdf), Layout({
                               "<< /Type /Catalog\n/Pages 3 0 R\n>>",
                               "<< /ProcSet [/PDF /ImageB ]\n/XObject << >>\n>>",
                               "<< /Type /Pages\n/Kids []\n/Count 0\n>>",
                               "<< /CreationDate (D:YYYYMMDDHHMMSS)\n>>",
                           }));
  const std::string path = TempPdf("empty");
  giftest::WriteFile(path, Bytes(pdf));
  ExpectValidPdf(path);
}

// A 2x1 image on the 595x842 default page scales by 297.5, so it is drawn 595x297 with its
// lower-left corner at y = 842 - 297 = 545.
TEST(PdfDocument, OnePageWithRawSamplesIsByteExact) {
  TPdfDocumentPtr document = CreatePdfDocument();
  TImBitmap image;
  jpegtest::FillRgb(image, 2, 1, [](int x, int) {
    return x == 0 ? TRgb{0x11, 0x22, 0x33} : TRgb{0x44, 0x55, 0x66};
  });
  TIOParamsVals params;
  // Setting 0 stores the samples raw, so the image stream holds the six bytes in red, green, blue
  // order with no /Filter entry.
  params.PdfCompression = 0;
  bool aborting = false;
  ProgressContext progress;
  // The progress context only points at a local flag; the function reports refusal through it.
  progress.Aborting = &aborting;
  AddPdfImagePage(*document, image, params, progress);
  // The title and producer are set after the page was added, yet they appear, because they are
  // read only at write time; the parentheses come out escaped as \( and \).
  params.PdfTitle = "Page (1)";
  params.PdfProducer = "Vistrel";
  const std::string pdf = WriteToString(*document, params);
  // Objects come in a fixed order: catalog, resources, then image, content and page for each page,
  // then the pages node and the info dictionary last; the content stream length 32 is 2 + 21 + 8 +
  // 1 bytes of its four lines.
  EXPECT_EQ(
      MaskDate(pdf),
      Layout({
          "<< /Type /Catalog\n/Pages 6 0 R\n>>",
          "<< /ProcSet [/PDF /ImageB ]\n/XObject << /lm1 3 0 R\n>>\n>>",
          "<< /Type /XObject\n/Subtype /Image\n/Length 6\n/ColorSpace /DeviceRGB\n"
          "/BitsPerComponent 8\n/Width 2\n/Height 1\n>>\nstream\n\x11\x22\x33\x44\x55\x66\n"
          "endstream",
          "<< /Length 32\n>>\nstream\nq\n595 0 0 297 0 545 cm\n/lm1 Do\nQ\nendstream",
          "<< /Type /Page\n/Resources 2 0 R\n/MediaBox [0 0 595 842 ]\n/Contents 4 0 R\n"
          "/Parent 6 0 R\n>>",
          "<< /Type /Pages\n/Kids [5 0 R ]\n/Count 1\n>>",
          "<< /Title (Page \\(1\\))\n/Producer (Vistrel)\n/CreationDate (D:YYYYMMDDHHMMSS)\n>>",
      }));
  // AddPdfImagePage writes the layout of the stored samples back into the params.
  EXPECT_EQ(params.BitsPerChannel, 8);
  EXPECT_EQ(params.ChannelsPerPixel, 3);
  const std::string path = TempPdf("raw_page");
  giftest::WriteFile(path, Bytes(pdf));
  ExpectValidPdf(path);
}

// A solid image in the component's own buffer.
void SetSolid(TImageBoxIO& io, int w, int h, TRgb colour) {
  // AddPdfPage reads this same bitmap, so filling it is how each page's image is chosen.
  jpegtest::FillRgb(*io.Bitmap(), w, h, [=](int, int) { return colour; });
}

// Compression 4 stores each page as JPEG (/DCTDecode), hence the colour tolerance of 12 further
// down.
TEST(PdfDocument, PagesAreFittedToTheirOwnPageSizesAndRenderWhereExpected) {
  const std::string path = TempPdf("fit");
  const TRgb orange{255, 128, 0}, teal{0, 128, 128}, purple{128, 0, 128}, olive{128, 128, 0};
  {
    // An earlier file of the name keeps its bytes until the close replaces it whole.
    giftest::WriteFile(path, Bytes("an earlier document"));
    TImageBoxIO io;
    io.Params().PdfCompression = 4;
    io.OpenPdfDocument(path);
    EXPECT_EQ(FileText(path), "an earlier document");
    SetSolid(io, 1024, 768, orange);
    io.AddPdfPage();
    SetSolid(io, 1280, 8000, teal);
    io.AddPdfPage();
    SetSolid(io, 100, 100, purple);
    io.AddPdfPage();
    // The new page size applies from the fourth page on; the three earlier pages keep 595x842, as
    // both MediaBox entries show.
    io.Params().PdfPageWidth = 300;
    io.Params().PdfPageHeight = 200;
    SetSolid(io, 100, 100, olive);
    io.AddPdfPage();
    // The fields are read only at close.
    io.Params().PdfTitle = "Capture";
    io.Params().PdfAuthor = "Me";
    io.Params().PdfCreator = "Vistrel";
    EXPECT_EQ(FileText(path), "an earlier document") << "nothing is written before the close";
    io.ClosePdfDocument();
    EXPECT_FALSE(io.PdfDocumentOpen());
    io.ClosePdfDocument();  // a second close does nothing
  }
  ExpectValidPdf(path);
  const std::string text = FileText(path);
  EXPECT_NE(text.find("/MediaBox [0 0 595 842 ]"), std::string::npos);
  EXPECT_NE(text.find("/MediaBox [0 0 300 200 ]"), std::string::npos);
  EXPECT_NE(text.find("/Filter /DCTDecode"), std::string::npos);
  EXPECT_NE(text.find("<< /Title (Capture)\n/Author (Me)\n/Creator (Vistrel)\n/CreationDate (D:"),
            std::string::npos);
  // Subject and keywords were never set, and empty fields are left out of the info dictionary.
  EXPECT_EQ(text.find("/Subject"), std::string::npos);
  EXPECT_EQ(text.find("/Keywords"), std::string::npos);
  // Each page takes three objects starting at 3, so the page objects are 5, 8, 11 and 14.
  EXPECT_NE(text.find("/Kids [5 0 R 8 0 R 11 0 R 14 0 R ]\n/Count 4"), std::string::npos);
  // Four pages of three objects plus catalog, resources, pages node and info make 16 objects;
  // /Size counts entry 0 as well.
  EXPECT_NE(text.find("/Size 17"), std::string::npos);

  struct TPage {
    int contentObject;
    const char* content;
    TRgb colour;
    int pageW, pageH;
    std::pair<int, int> inside, outside;
  };
  // Sample points are in rendered coordinates with the origin at the top left, so an image placed
  // at the top of the page covers small y values: orange occupies rows 0 to 445, and (300, 600)
  // lies below it.
  const TPage pages[] = {
      {4, "q\n595 0 0 446 0 396 cm\n/lm1 Do\nQ", orange, 595, 842, {300, 200}, {300, 600}},
      {7, "q\n134 0 0 841 0 1 cm\n/lm2 Do\nQ", teal, 595, 842, {60, 420}, {300, 420}},
      {10, "q\n595 0 0 595 0 247 cm\n/lm3 Do\nQ", purple, 595, 842, {300, 300}, {300, 700}},
      {13, "q\n200 0 0 200 0 0 cm\n/lm4 Do\nQ", olive, 300, 200, {100, 100}, {250, 100}},
  };
  for (size_t i = 0; i < std::size(pages); ++i) {
    const TPage& p = pages[i];
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(jpegtest::Text(jpegtest::QpdfStreamData(path, p.contentObject)), p.content);
    const jpegtest::TRgbImage page = jpegtest::RenderPdfPage(path, static_cast<int>(i + 1));
    ASSERT_EQ(page.width, p.pageW);
    ASSERT_EQ(page.height, p.pageH);
    // Drawn areas allow for JPEG error, but points outside the image must be exact white because
    // nothing is painted there.
    EXPECT_TRUE(jpegtest::Near(jpegtest::At(page, p.inside.first, p.inside.second), p.colour, 12));
    EXPECT_TRUE(
        jpegtest::Near(jpegtest::At(page, p.outside.first, p.outside.second), {255, 255, 255}, 0));
  }
  std::string info;
  // pdfinfo serves as a second, independent reader of the page count and title.
  ASSERT_EQ(giftest::RunCommand("pdfinfo '" + path + "'", &info), 0);
  EXPECT_TRUE(std::regex_search(info, std::regex(R"(Pages:\s+4\n)"))) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex(R"(Title:\s+Capture\n)"))) << info;
}

// Compression 4 is left out because JPEG is lossy and would not decode to the exact samples.
TEST(PdfDocument, ImageCompressionsDecodeToTheSamples) {
  TImageBoxIO io;
  const int w = 23, h = 9;
  // The factors keep every channel below 256 (22 * 11 = 242, 8 * 29 = 232, 31 * 7 = 217), so the
  // expected bytes need no wrapping.
  jpegtest::FillRgb(*io.Bitmap(), w, h, [](int x, int y) {
    return TRgb{uint8_t(x * 11), uint8_t(y * 29), uint8_t((x ^ y) * 7)};
  });
  std::vector<uint8_t> rgb;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x)
      rgb.insert(rgb.end(), {uint8_t(x * 11), uint8_t(y * 29), uint8_t((x ^ y) * 7)});
  }
  const std::string path = TempPdf("compressions");
  io.OpenPdfDocument(path);
  const int compressions[] = {0, 1, 2, 3, 5};
  for (int c : compressions) {
    io.Params().PdfCompression = static_cast<uint8_t>(c);
    io.AddPdfPage();
  }
  io.ClosePdfDocument();
  ExpectValidPdf(path);
  for (size_t i = 0; i < std::size(compressions); ++i) {
    SCOPED_TRACE(compressions[i]);
    // With the catalog at 1 and resources at 2, the image of page n is always object 3n.
    const int imageObject = 3 * static_cast<int>(i + 1);
    EXPECT_EQ(jpegtest::QpdfStreamData(path, imageObject), rgb);
    std::string dict;
    giftest::RunCommand("qpdf --show-object=" + std::to_string(imageObject) + " '" + path + "'",
                        &dict);
    // Only the LZW setting may name /LZWDecode; the other settings are checked only for decoding
    // to the same bytes.
    EXPECT_EQ(dict.find("/LZWDecode") != std::string::npos, compressions[i] == 5) << dict;
    const jpegtest::TRgbImage page = jpegtest::RenderPdfPage(path, static_cast<int>(i + 1));
    ASSERT_GT(page.width, 0);
    // Pixel (0, 0) of the image is black; the page shows it in its top-left corner.
    EXPECT_TRUE(jpegtest::Near(jpegtest::At(page, 5, 5), {0, 0, 0}, 8));
  }
}

// 400x300 RGB gives 360000 bytes, enough to run through every code width and several table resets.
TEST(PdfDocument, LzwOfALargeImageSurvivesEveryCodeWidthAndTableReset) {
  TImageBoxIO io;
  const int w = 400, h = 300;
  uint32_t seed = 99;
  std::vector<uint8_t> rgb;
  jpegtest::FillRgb(*io.Bitmap(), w, h, [&](int x, int y) {
    // The generator state advances on every callback, so the expected bytes are read back from the
    // bitmap below rather than regenerated, which makes the fill order irrelevant.
    seed = seed * 1664525u + 1013904223u;
    // Smooth areas (long matches) mixed with noise (a table that fills quickly).
    const bool noisy = ((x / 50) + (y / 40)) % 2 == 0;
    return noisy ? TRgb{uint8_t(seed >> 24), uint8_t(seed >> 16), uint8_t(seed >> 8)}
                 : TRgb{uint8_t(x), uint8_t(y), 7};
  });
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = io.Bitmap()->RowData(y);
    // The bitmap row holds red at offset 2 and blue at 0, so the bytes are swapped into the red,
    // green, blue order of the stream.
    for (int x = 0; x < w; ++x) rgb.insert(rgb.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
  }
  const std::string path = TempPdf("lzw_large");
  io.OpenPdfDocument(path);
  io.Params().PdfCompression = 5;
  io.AddPdfPage();
  io.ClosePdfDocument();
  ExpectValidPdf(path);
  EXPECT_EQ(jpegtest::QpdfStreamData(path, 3), rgb);
}

TEST(PdfDocument, LzwAndRunLengthGoldenBytes) {
  TPdfLzwEncoder empty;
  empty.Finish();
  // Clear (256) and end (257), nine bits each, most significant bit first.
  EXPECT_EQ(empty.Output(), (std::vector<uint8_t>{0x80, 0x40, 0x40}));
  TPdfLzwEncoder one;
  const uint8_t a = 'A';
  // 'A' is 65, so the codes are 100000000 001000001 100000001, packed high bit first into 0x80
  // 0x10 0x60 0x20 with five padding zeros.
  one.Encode(&a, 1);
  one.Finish();
  EXPECT_EQ(one.Output(), (std::vector<uint8_t>{0x80, 0x10, 0x60, 0x20}));

  // Three 1s become length byte 257 - 3 = 254 and the value; the literals 2 and 3 take length byte
  // 1 (count minus one); 128 ends the data.
  EXPECT_EQ(PdfRunLengthEncode({1, 1, 1, 2, 3}), (std::vector<uint8_t>{254, 1, 1, 2, 3, 128}));
  // Empty input gives only the end-of-data byte.
  EXPECT_EQ(PdfRunLengthEncode({}), (std::vector<uint8_t>{128}));
  std::vector<uint8_t> long_run(130, 9);
  // A run longer than 128 is split: 128 nines give 257 - 128 = 129, the remaining two give 255.
  EXPECT_EQ(PdfRunLengthEncode(long_run), (std::vector<uint8_t>{129, 9, 255, 9, 128}));
}

TEST(PdfDocument, BlackAndWhitePagesKeepOneBitSamples) {
  TImageBoxIO io;
  const int w = 21, h = 6;
  // The rendering checks below show that pixels for which this returns false come out black: (0,
  // 0) gives false, and every x above 15 gives true.
  jpegtest::FillBw(*io.Bitmap(), w, h, [](int x, int y) { return (x + y) % 3 != 0 || x > 15; });
  std::vector<uint8_t> packed;
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = io.Bitmap()->RowData(y);
    // 21 one-bit pixels fit in 3 bytes, so only those bytes of each row are copied and any row
    // padding is ignored.
    packed.insert(packed.end(), row, row + 3);
  }
  struct TCase {
    int compression;
    int written;
    const char* filter;
  };
  // For one-bit pages, settings 1 to 3 are written back as 1 and stored run-length encoded, while
  // 0 and 5 stay as they are.
  const TCase cases[] = {
      {0, 0, nullptr},
      {1, 1, "/RunLengthDecode"},
      {2, 1, "/RunLengthDecode"},
      {3, 1, "/RunLengthDecode"},
      {5, 5, "/LZWDecode"},
  };
  const std::string path = TempPdf("bw");
  io.OpenPdfDocument(path);
  for (const TCase& c : cases) {
    io.Params().PdfCompression = static_cast<uint8_t>(c.compression);
    io.AddPdfPage();
    EXPECT_EQ(io.Params().PdfCompression, c.written);
    EXPECT_EQ(io.Params().BitsPerChannel, 1);
    EXPECT_EQ(io.Params().ChannelsPerPixel, 1);
  }
  io.Params().PdfCompression = 4;
  // The JPEG page becomes RGB in the PDF, yet the component's bitmap stays one bit per pixel.
  io.AddPdfPage();
  EXPECT_EQ(io.Bitmap()->PixelFormat(), imBW1);
  io.ClosePdfDocument();
  ExpectValidPdf(path);
  // The loop runs one past the cases to include that sixth, JPEG page.
  for (size_t i = 0; i <= std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const int imageObject = 3 * static_cast<int>(i + 1);
    std::string dict;
    giftest::RunCommand("qpdf --show-object=" + std::to_string(imageObject) + " '" + path + "'",
                        &dict);
    if (i < std::size(cases)) {
      EXPECT_EQ(jpegtest::QpdfStreamData(path, imageObject), packed);
      EXPECT_NE(dict.find("/DeviceGray"), std::string::npos);
      EXPECT_NE(dict.find("/BitsPerComponent 1"), std::string::npos);
      if (cases[i].filter != nullptr) {
        EXPECT_NE(dict.find(cases[i].filter), std::string::npos);
      }
    } else {
      EXPECT_NE(dict.find("/DCTDecode"), std::string::npos);
      EXPECT_NE(dict.find("/DeviceRGB"), std::string::npos);
    }
    // Drawn 595 wide: image pixel (0, 0) is black, (20, 0) white.
    const jpegtest::TRgbImage page = jpegtest::RenderPdfPage(path, static_cast<int>(i + 1));
    ASSERT_EQ(page.width, 595);
    // The 21 pixels are drawn about 28 points wide, so x = 10 falls in pixel 0 and x = 585 in
    // pixel 20; the tolerance of 40 covers JPEG ringing at the edges.
    EXPECT_TRUE(jpegtest::Near(jpegtest::At(page, 10, 10), {0, 0, 0}, 40));
    EXPECT_TRUE(jpegtest::Near(jpegtest::At(page, 585, 10), {255, 255, 255}, 40));
  }
}

TEST(PdfDocument, RefusedPageLeavesTheDocumentUsable) {
  const std::string path = TempPdf("refused");
  TImageBoxIO io;
  io.Params().PdfCompression = 4;
  io.OpenPdfDocument(path);
  // A height one past the JPEG writer's limit makes the page throw, yet the document stays open.
  jpegtest::FillRgb(*io.Bitmap(), 1, 65501, [](int, int) { return TRgb{0, 0, 0}; });
  try {
    io.AddPdfPage();
    ADD_FAILURE() << "a page past the JPEG size limit was taken";
  } catch (const EImJpegException& e) {
    EXPECT_STREQ(e.what(), "Maximum supported image dimension is ? pixels");
  }
  // A refused page sets Aborting, whether it threw or not.
  EXPECT_TRUE(io.Aborting());
  EXPECT_TRUE(io.PdfDocumentOpen());
  io.Bitmap()->AllocateBuffer(0, 0, imRGB24);
  EXPECT_NO_THROW(io.AddPdfPage());  // an empty image is refused quietly
  EXPECT_TRUE(io.Aborting());
  // So is a size without a pixel format: it holds no pixels to encode.
  io.Bitmap()->AllocateBuffer(64, 64, imNone);
  EXPECT_NO_THROW(io.AddPdfPage());
  EXPECT_TRUE(io.Aborting());
  SetSolid(io, 64, 48, {0, 0, 255});
  io.AddPdfPage();
  EXPECT_FALSE(io.Aborting());
  // The flag tells about the last operation: a good close after a refused page is good.
  io.Bitmap()->AllocateBuffer(0, 0, imRGB24);
  io.AddPdfPage();
  EXPECT_TRUE(io.Aborting());
  SetSolid(io, 64, 48, {0, 0, 255});
  // Refilling the bitmap just before the close adds no page; only the 64x48 page counts.
  io.ClosePdfDocument();
  EXPECT_FALSE(io.Aborting());
  ExpectValidPdf(path);
  const std::string text = FileText(path);
  // The refused pages used no object numbers: the one good page is /lm1 at object 3 and the file
  // has 7 objects, /Size 8.
  EXPECT_NE(text.find("/Kids [5 0 R ]\n/Count 1"), std::string::npos);
  EXPECT_NE(text.find("/lm1 3 0 R"), std::string::npos);
  EXPECT_NE(text.find("/Size 8"), std::string::npos);
  const jpegtest::TRgbImage page = jpegtest::RenderPdfPage(path, 1);
  ASSERT_EQ(page.width, 595);
  EXPECT_TRUE(jpegtest::Near(jpegtest::At(page, 300, 200), {0, 0, 255}, 12));
}

TEST(PdfDocument, FileThatCannotBeCreatedLeavesNoDocumentOpen) {
  TImageBoxIO io;
  const std::string path = "/nonexistent-folder/x.pdf";
  try {
    io.OpenPdfDocument(path);
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    // The message carries the path and the system's error text.
    EXPECT_EQ(std::string(e.what()), "Cannot create file " + path + ": No such file or directory");
  }
  EXPECT_FALSE(io.PdfDocumentOpen());
  // With no document open, adding and closing do nothing and do not throw.
  EXPECT_NO_THROW(io.AddPdfPage());
  EXPECT_NO_THROW(io.ClosePdfDocument());
}

// The application opens one document at a time; a second open writes the first out whole and
// releases its file before the second one starts.
TEST(PdfDocument, OpeningASecondDocumentWritesOutTheFirst) {
  const std::string first = TempPdf("first"), second = TempPdf("second");
  // Removing the second name first makes the existence check below meaningful.
  std::filesystem::remove(second);
  const TRgb red{220, 20, 20}, blue{20, 20, 220};
  TImageBoxIO io;
  io.Params().PdfCompression = 0;
  io.OpenPdfDocument(first);
  SetSolid(io, 60, 40, red);
  io.AddPdfPage();
  io.AddPdfPage();
  io.OpenPdfDocument(second);
  EXPECT_TRUE(io.PdfDocumentOpen());
  EXPECT_FALSE(io.Aborting());
  // The second document, like any other, writes nothing until it ends.
  EXPECT_FALSE(std::filesystem::exists(second));
  ExpectValidPdf(first);
  EXPECT_NE(FileText(first).find("/Count 2"), std::string::npos);
  // Both pages of the first document show the same red image, since the bitmap was not changed
  // between the two adds.
  EXPECT_TRUE(jpegtest::Near(jpegtest::At(jpegtest::RenderPdfPage(first, 2), 300, 300), red, 3));
  SetSolid(io, 60, 40, blue);
  io.AddPdfPage();
  // The first file is free again: another save may replace it.
  io.SaveBmpFile(first);
  EXPECT_FALSE(io.Aborting());
  // "BM" is the bitmap file signature, proving the save replaced the earlier PDF.
  EXPECT_EQ(FileText(first).substr(0, 2), "BM");
  io.ClosePdfDocument();
  ExpectValidPdf(second);
  EXPECT_NE(FileText(second).find("/Count 1"), std::string::npos);
  EXPECT_TRUE(jpegtest::Near(jpegtest::At(jpegtest::RenderPdfPage(second, 1), 300, 300), blue, 3));
}

// Each page is compressed when it is added, with the JPEG settings of that moment: a quality
// changed between two pages applies to the later one only.
TEST(PdfDocument, AJpegQualityChangedBetweenPagesAppliesToLaterPagesOnly) {
  // The bitmap is filled once and stays unchanged, so every page and each jpegAt call encode the
  // same image.
  TImageBoxIO io;
  uint32_t seed = 7;
  jpegtest::FillRgb(*io.Bitmap(), 64, 48, [&](int x, int y) {
    seed = seed * 1664525u + 1013904223u;
    return TRgb{uint8_t(x * 4), uint8_t(y * 5), uint8_t(seed >> 24)};
  });
  // What the JPEG writer alone makes of the image at a quality.
  auto jpegAt = [&](int quality) {
    TIOParamsVals params;
    params.JpegQuality = quality;
    std::ostringstream out;
    bool aborting = false;
    ProgressContext progress;
    progress.Aborting = &aborting;
    WriteJpegStream(out, *io.Bitmap(), params, progress);
    return Bytes(out.str());
  };
  const std::string path = TempPdf("quality");
  io.Params().PdfCompression = 4;
  io.Params().JpegQuality = 20;
  io.OpenPdfDocument(path);
  io.AddPdfPage();
  io.Params().JpegQuality = 95;
  io.AddPdfPage();
  io.AddPdfPage();
  io.Params().JpegQuality = 50;  // after the last page: changes nothing
  io.ClosePdfDocument();
  ExpectValidPdf(path);
  const std::vector<uint8_t> low = jpegAt(20), high = jpegAt(95);
  // The two qualities must give different bytes, or the comparisons below could not tell the pages
  // apart.
  ASSERT_NE(low, high);
  // The image of page n is object 3n, its stream stored as the JPEG data itself.
  auto stored = [&](int object) {
    std::string data;
    // --raw-stream-data returns the stream undecoded, which must equal the JPEG writer's output
    // exactly.
    EXPECT_EQ(giftest::RunCommand("qpdf --show-object=" + std::to_string(object) +
                                      " --raw-stream-data '" + path + "'",
                                  &data),
              0);
    return Bytes(data);
  };
  EXPECT_EQ(stored(3), low);
  EXPECT_EQ(stored(6), high);
  EXPECT_EQ(stored(9), high);
}

// Hidden files beside the documents that are still lying in the test folder.
std::vector<std::string> LeftTemporaries() {
  std::vector<std::string> names;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::path(TempPdf("x")).parent_path()))
    if (entry.path().filename().string().starts_with(".")) names.push_back(entry.path());
  return names;
}

// A document closed without a page has nothing a reader would show (readers refuse a page
// count of 0): nothing is written, an earlier file of the name stays as it was, and no
// temporary is left, however the document ends.
TEST(PdfDocument, ADocumentWithoutPagesWritesNothing) {
  // One name holds an earlier file and the other must not exist, covering both cases of what a
  // close could disturb.
  const std::string earlier = TempPdf("no_pages_earlier"), missing = TempPdf("no_pages_missing");
  giftest::WriteFile(earlier, Bytes("an earlier document"));
  std::filesystem::remove(missing);
  using TEnd = void (*)(std::unique_ptr<TImageBoxIO>&);
  const std::pair<const char*, TEnd> ends[] = {
      {"closed", [](std::unique_ptr<TImageBoxIO>& io) { io->ClosePdfDocument(); }},
      {"component destroyed", [](std::unique_ptr<TImageBoxIO>& io) { io.reset(); }},
      {"dropped", [](std::unique_ptr<TImageBoxIO>& io) { io->DropPdfDocument(); }}};
  for (const auto& [how, end] : ends) {
    for (const std::string& path : {earlier, missing}) {
      SCOPED_TRACE(std::string(how) + " " + path);
      auto io = std::make_unique<TImageBoxIO>();
      io->OpenPdfDocument(path);
      EXPECT_EQ(io->PdfPageCount(), 0);
      // A refused page is no page.
      io->AddPdfPage();
      EXPECT_EQ(io->PdfPageCount(), 0);
      end(io);
      // After the destroying end the pointer is null, so the state checks are skipped.
      if (io) {
        EXPECT_FALSE(io->PdfDocumentOpen());
        // Aborting is cleared because the ending was the last operation and it succeeded.
        EXPECT_FALSE(io->Aborting());
      }
      if (path == earlier)
        EXPECT_EQ(FileText(path), "an earlier document");
      else
        EXPECT_FALSE(std::filesystem::exists(path));
      EXPECT_EQ(LeftTemporaries(), std::vector<std::string>{});
    }
  }
}

// A document that is dropped, pages and all, leaves the name as it found it.
TEST(PdfDocument, ADroppedDocumentLeavesTheFileAsItWas) {
  const std::string path = TempPdf("dropped");
  giftest::WriteFile(path, Bytes("an earlier document"));
  TImageBoxIO io;
  io.OpenPdfDocument(path);
  SetSolid(io, 20, 20, {1, 2, 3});
  io.AddPdfPage();
  EXPECT_EQ(io.PdfPageCount(), 1);
  io.DropPdfDocument();
  EXPECT_FALSE(io.PdfDocumentOpen());
  // Dropping also resets the page count, and the close that follows finds no document and writes
  // nothing.
  EXPECT_EQ(io.PdfPageCount(), 0);
  io.ClosePdfDocument();
  EXPECT_EQ(FileText(path), "an earlier document");
  EXPECT_EQ(LeftTemporaries(), std::vector<std::string>{});
}

// The destructor ends an open document the way ClosePdfDocument does, writing both pages.
TEST(PdfDocument, DestroyingTheComponentWritesTheOpenDocument) {
  const std::string path = TempPdf("destroyed");
  {
    TImageBoxIO io;
    io.Params().PdfCompression = 4;
    io.OpenPdfDocument(path);
    SetSolid(io, 200, 300, {0, 200, 0});
    io.AddPdfPage();
    io.AddPdfPage();
  }
  ExpectValidPdf(path);
  EXPECT_NE(FileText(path).find("/Count 2"), std::string::npos);
}

}  // namespace
