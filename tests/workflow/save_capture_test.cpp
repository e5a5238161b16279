/*
 * Tests the saving of captures. It covers SaveCapture for JPEG, BMP, GIF and PNG, and the PDF path
 * of CreatePdf, AddCapturePage or AddCapturePages, then ClosePdf. It also checks the page sizes
 * and slices PDF pages take, and each format's size limits. Results are checked by command-line
 * decoders and PDF tools run through popen. A scoped file size limit makes writes fail, to show
 * that an old file survives and no temporary is left. Each test works in its own temporary folder.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>
#include <utility>
#include <vector>

#include "common/file_size_limit.h"
#include "common/temp_folder.h"
#include "imageio/imfilestream.h"
#include "workflow/filenames.h"
#include "workflow/formatlimits.h"
#include "workflow/savecapture.h"

namespace fs = std::filesystem;

namespace {

// A temporary folder removed with all it holds when the object goes; the error_code form keeps the
// destructor from throwing. operator/ gives a path string for the save calls.
class TTempFolder {
 public:
  TTempFolder() { path_ = vistrel_test::MakeTempFolder("vistrel-workflow-"); }
  ~TTempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  const fs::path& Path() const { return path_; }
  // Every entry, hidden ones included.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    // Only the folder's own entries are listed, so a count also catches a leftover temporary file.
    for (const auto& e : fs::directory_iterator(path_)) names.push_back(e.path().filename());
    return names;
  }

 private:
  fs::path path_;
};

std::string RunTool(const std::string& command) {
  std::string out;
  // stderr is dropped so only the tool's output is compared; a failed popen yields an empty
  // string.
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  // A non-zero exit status puts FAILED: in front, so the output never equals an expected success
  // text.
  if (pclose(pipe) != 0) out = "FAILED: " + out;
  return out;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A capture-like image, wider than tall so that a decoder swapping the sides is caught.
void FillCapture(TImageBoxIO& io, int width, int height) {
  // The top quarter of rows holds one flat value of 20 and the rest a left-to-right gradient; at
  // width 3, x * 255 / width gives 0, 85 and 170.
  TImBitmap& image = *io.Bitmap();
  image.AllocateBuffer(width, height, imRGB24);
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<TImRGB*>(image.RowData(y));
    for (int x = 0; x < width; ++x) {
      const uint8_t v = y < height / 4 ? 20 : static_cast<uint8_t>(x * 255 / width);
      row[x] = TImRGB{v, static_cast<uint8_t>(255 - v), 128};
    }
  }
}

// Decodes with an independent tool to a PNM and answers "P6 <w> <h>" from its header.
std::string DecodedSize(const std::string& command) {
  std::istringstream pnm(RunTool(command));
  std::string magic;
  int w = 0, h = 0;
  // If the tool failed, the first word is FAILED: and the sizes stay 0, so the answer cannot
  // match.
  pnm >> magic >> w >> h;
  return magic + " " + std::to_string(w) + " " + std::to_string(h);
}

// Indexes 1 to 4 pick fixed page sizes; 0 and any index outside 1 to 4 give the capture's own 1000
// x 5000.
TEST(PdfPageSize, TableAndCaptureSizeForEveryOtherIndex) {
  struct TCase {
    int index, width, height;
  } cases[] = {{0, 1000, 5000}, {1, 842, 1190},   {2, 595, 842},   {3, 421, 595},
               {4, 297, 421},   {-1, 1000, 5000}, {5, 1000, 5000}, {7, 1000, 5000}};
  for (const auto& c : cases) {
    const TPdfPageSize size = PdfPageSize(c.index, 1000, 5000);
    EXPECT_EQ(size.Width, c.width) << c.index;
    EXPECT_EQ(size.Height, c.height) << c.index;
  }
}

TEST(SaveCapture, EachFormatWritesAFileAnIndependentDecoderReads) {
  TTempFolder folder;
  TImageBoxIO io;
  FillCapture(io, 64, 23);
  struct TCase {
    TOutputFormat format;
    std::string decoder;
  } cases[] = {{TOutputFormat::ofJpeg, "djpeg -pnm "},
               {TOutputFormat::ofBmp, "bmptopnm "},
               {TOutputFormat::ofGif, "giftopnm "},
               {TOutputFormat::ofPng, "pngtopnm "}};
  for (const auto& c : cases) {
    // Each format has its own extension, so the loop makes four different files.
    const std::string name =
        folder / AutomaticImageName("", "05-11-23_14-03-59", "Example: Domain", c.format);
    SaveCapture(io, c.format, name, 75);
    // 64 x 23 must come back in that order, which a decoder swapping the sides would not give.
    EXPECT_EQ(DecodedSize(c.decoder + "'" + name + "'"), "P6 64 23") << name;
  }
  EXPECT_EQ(io.Params().JpegQuality, 75);
  EXPECT_FALSE(io.Params().GifInterlaced);
  // Four files and no temporary left beside them.
  EXPECT_EQ(folder.Entries().size(), 4u);
}

TEST(SaveCapture, QualityReachesTheJpegFile) {
  TTempFolder folder;
  TImageBoxIO io;
  FillCapture(io, 200, 120);
  SaveCapture(io, TOutputFormat::ofJpeg, folder / "low.jpg", 5);
  SaveCapture(io, TOutputFormat::ofJpeg, folder / "high.jpg", 100);
  // At quality 5 the file must be under half the size of the one at quality 100.
  EXPECT_LT(fs::file_size(folder / "low.jpg") * 2, fs::file_size(folder / "high.jpg"));
}

TEST(SaveCapture, FullDiskIsAnErrorAndKeepsTheOldFile) {
  TTempFolder folder;
  TImageBoxIO io;
  FillCapture(io, 400, 300);
  for (TOutputFormat format :
       {TOutputFormat::ofJpeg, TOutputFormat::ofBmp, TOutputFormat::ofGif, TOutputFormat::ofPng}) {
    // One name per format, each already holding a short file that the failing save must leave as
    // it is.
    const std::string name = folder / ("old." + FormatExtension(format));
    { std::ofstream(name) << "a good old file"; }
    {
      // Inside this scope the 400 x 300 image is expected to fail to write, and SaveCapture must
      // report that as ESaveError.
      TFileSizeLimit limit(300);
      ASSERT_TRUE(limit.Ok());
      EXPECT_THROW(SaveCapture(io, format, name, 90), ESaveError) << name;
    }
    EXPECT_EQ(ReadAll(name), "a good old file");
  }
  EXPECT_EQ(folder.Entries().size(), 4u);
}

TEST(SaveCapture, RefusesWhatCannotBeSaved) {
  TTempFolder folder;
  TImageBoxIO empty;
  EXPECT_THROW(SaveCapture(empty, TOutputFormat::ofJpeg, folder / "e.jpg", 75), ESaveError);
  TImageBoxIO io;
  FillCapture(io, 8, 8);
  // ofNone has no file format, and PDF goes through CreatePdf instead, so SaveCapture refuses
  // both.
  EXPECT_THROW(SaveCapture(io, TOutputFormat::ofNone, folder / "n", 75), ESaveError);
  EXPECT_THROW(SaveCapture(io, TOutputFormat::ofPdf, folder / "p.pdf", 75), ESaveError);
  try {
    SaveCapture(io, TOutputFormat::ofBmp, folder / "missing/x.bmp", 75);
    ADD_FAILURE() << "no error for a missing folder";
  } catch (const EImFileCreateError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot create file " + (folder / "missing/x.bmp") + ": No such file or directory");
  }
  EXPECT_TRUE(folder.Entries().empty());
}

TEST(PdfSave, TwoPagesOfDifferentSizesMakeAValidDocument) {
  TTempFolder folder;
  TImageBoxIO io;
  const std::string name = folder / AutomaticPdfName("", "05-11-23_14-03-59");
  // CreatePdf only opens the document in the image box; no file appears until ClosePdf.
  CreatePdf(io, name);
  EXPECT_FALSE(fs::exists(name));
  FillCapture(io, 300, 700);
  // Page 1 keeps the capture's 300 x 700, and page 2 takes index 4's 297 x 421, as pdfinfo is
  // checked for below.
  AddCapturePage(io, 75, PdfPageSize(0, 300, 700));
  FillCapture(io, 500, 200);
  AddCapturePage(io, 75, PdfPageSize(4, 500, 200));
  EXPECT_FALSE(fs::exists(name)) << "nothing is written before the close";
  EXPECT_TRUE(ClosePdf(io, name));
  EXPECT_FALSE(io.PdfDocumentOpen());
  // echo runs only when qpdf --check succeeds, so ok alone shows a sound file.
  EXPECT_EQ(RunTool("qpdf --check '" + name + "' >/dev/null && echo ok"), "ok\n");
  const std::string info = RunTool("pdfinfo -f 1 -l 2 '" + name + "'");
  EXPECT_TRUE(std::regex_search(info, std::regex("Pages: +2\n"))) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex("Page +1 size: +300 x 700 pts"))) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex("Page +2 size: +297 x 421 pts"))) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex("Author: +Orv\n"))) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex("Title: +Vistrels\n"))) << info;
}

// The command line's pages: none past the 14,400 units readers follow, and on paper a long
// capture in paper-high slices at its full width. The slices follow one another without a
// gap or an overlap.
TEST(PdfPageSlices, LongCapturesAreCutIntoPagesReadersOpen) {
  // With paper 0 no page passes 14,400 units. 14,401 rows are cut into two nearly equal slices,
  // 7201 and 7200, and 30,000 rows into three of 10,000. A 28,800-wide capture is halved to 14,400
  // x 50 on one page.
  struct TCase {
    int paper, width, height;
    std::vector<std::pair<int, int>> rows;  // top and rows of each slice
    TPdfPageSize first, last;
  } cases[] = {
      {0, 1000, 5000, {{0, 5000}}, {1000, 5000}, {1000, 5000}},
      {0, 1000, 14400, {{0, 14400}}, {1000, 14400}, {1000, 14400}},
      {0, 1000, 14401, {{0, 7201}, {7201, 7200}}, {1000, 7201}, {1000, 7200}},
      {0, 300, 30000, {{0, 10000}, {10000, 10000}, {20000, 10000}}, {300, 10000}, {300, 10000}},
      // Wider than the limit: scaled down to it.
      {0, 28800, 100, {{0, 100}}, {14400, 50}, {14400, 50}},
      {2, 1280, 1811, {{0, 1811}}, {595, 842}, {595, 842}},
      {2, 1280, 1812, {{0, 1811}, {1811, 1}}, {595, 842}, {595, 842}},
      {2, 600, 2000, {{0, 849}, {849, 849}, {1698, 302}}, {595, 842}, {595, 842}},
      // Wider than the paper's shape: one page, fitted as before.
      {1, 5000, 300, {{0, 300}}, {842, 1190}, {842, 1190}},
  };
  // With paper 2 a slice holds as many rows as keep the paper's shape at the capture's width. 1280
  // × 842 / 595 is about 1811.4, so the 1812th row goes alone on a second page. At width 600 it is
  // 849, so 2000 rows become 849, 849 and 302.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.paper) + ": " + std::to_string(c.width) + " x " +
                 std::to_string(c.height));
    const std::vector<TPdfSlice> slices = PdfPageSlices(c.paper, c.width, c.height);
    std::vector<std::pair<int, int>> rows;
    for (const TPdfSlice& slice : slices) rows.emplace_back(slice.Top, slice.Rows);
    EXPECT_EQ(rows, c.rows);
    ASSERT_FALSE(slices.empty());
    EXPECT_EQ(slices.front().Page.Width, c.first.Width);
    EXPECT_EQ(slices.front().Page.Height, c.first.Height);
    EXPECT_EQ(slices.back().Page.Width, c.last.Width);
    EXPECT_EQ(slices.back().Page.Height, c.last.Height);
  }
  // The long page of a real book: 11 pages, none past the limit.
  const std::vector<TPdfSlice> book = PdfPageSlices(0, 1268, 151643);
  EXPECT_EQ(book.size(), 11u);
  int next = 0;
  for (const TPdfSlice& slice : book) {
    EXPECT_EQ(slice.Top, next);
    EXPECT_LE(slice.Page.Height, kPdfMaxPageUnits);
    next += slice.Rows;
  }
  EXPECT_EQ(next, 151643);
}

TEST(PdfSave, SlicedPagesMakeAValidDocumentOfTheWholeCapture) {
  TTempFolder folder;
  TImageBoxIO io;
  const std::string name = folder / "long.pdf";
  CreatePdf(io, name);
  FillCapture(io, 300, 30000);
  // Paper 0 cuts the 300 x 30,000 capture into three 300 x 10,000 pages, while the bitmap itself
  // stays whole.
  AddCapturePages(io, 75, 0);
  EXPECT_EQ(io.Bitmap()->Height(), 30000) << "the capture stays as it was";
  FillCapture(io, 600, 2000);
  // Paper 2 turns the 600 x 2000 capture into three 595 x 842 pages, six pages in all.
  AddCapturePages(io, 75, 2);
  EXPECT_TRUE(ClosePdf(io, name));
  EXPECT_EQ(RunTool("qpdf --check '" + name + "' >/dev/null && echo ok"), "ok\n");
  const std::string info = RunTool("pdfinfo -f 1 -l 6 '" + name + "'");
  EXPECT_TRUE(std::regex_search(info, std::regex("Pages: +6\n"))) << info;
  for (int page = 1; page <= 3; ++page)
    EXPECT_TRUE(std::regex_search(
        info, std::regex("Page +" + std::to_string(page) + " size: +300 x 10000 pts")))
        << info;
  for (int page = 4; page <= 6; ++page)
    EXPECT_TRUE(std::regex_search(
        info, std::regex("Page +" + std::to_string(page) + " size: +595 x 842 pts")))
        << info;
  const std::string images = RunTool("pdfimages -list '" + name + "'");
  // The embedded images keep the capture's pixels, 600 wide with 849, 849 and 302 rows, and are
  // not scaled to the page.
  EXPECT_TRUE(std::regex_search(images, std::regex(" 600 +849 .*\n.* 600 +849 .*\n.* 600 +302 ")))
      << images;
}

TEST(PdfSave, PageWithoutOpenDocumentIsRefused) {
  TImageBoxIO io;
  FillCapture(io, 10, 10);
  EXPECT_THROW(AddCapturePage(io, 75, {10, 10}), ESaveError);
}

// A document the disk cannot take, or one without pages, leaves the name as it was: no file
// where there was none, the earlier file's bytes where there was one, nothing beside it.
TEST(PdfSave, DocumentNotWrittenLeavesTheNameAsItWas) {
  struct TCase {
    const char* name;
    int pages;
    bool fullDisk;
  };
  const TCase cases[] = {{"full disk", 1, true}, {"no pages", 0, false}};
  for (const TCase& c : cases) {
    for (bool earlier : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (earlier ? ", earlier file" : ", new name"));
      TTempFolder folder;
      TImageBoxIO io;
      const std::string name = folder / "doc.pdf";
      if (earlier) std::ofstream(name) << "an earlier document";
      CreatePdf(io, name);
      FillCapture(io, 400, 400);
      for (int i = 0; i < c.pages; ++i) AddCapturePage(io, 100, {400, 400});
      if (c.fullDisk) {
        // 500 bytes is expected to be below what one 400 x 400 page needs, so the close must fail.
        TFileSizeLimit limit(500);
        ASSERT_TRUE(limit.Ok());
        try {
          ClosePdf(io, name);
          ADD_FAILURE() << "no error";
        } catch (const ESaveError& e) {
          EXPECT_EQ(std::string(e.what()), "PDF file " + name +
                                               " could not be written completely (is the disk "
                                               "full?); nothing was saved.");
        }
      } else {
        // With no pages, ClosePdf writes nothing and returns false instead of throwing.
        EXPECT_FALSE(ClosePdf(io, name));
      }
      EXPECT_FALSE(io.PdfDocumentOpen());
      EXPECT_FALSE(ClosePdf(io, name)) << "nothing is open any more";
      if (earlier)
        EXPECT_EQ(ReadAll(name), "an earlier document");
      else
        EXPECT_FALSE(fs::exists(name));
      // Only the earlier file, if there was one; no partial or temporary file is left beside it.
      EXPECT_EQ(folder.Entries().size(), earlier ? 1u : 0u);
    }
  }
}

}  // namespace

// A capture one row taller than JPEG allows: refused with its size in the message, before
// anything is written, where a PDF takes it as a lossless page an independent renderer reads.
TEST(FormatLimits, TallCaptureRefusedAsJpegAndKeptLosslessInPdf) {
  TTempFolder folder;
  TImageBoxIO io;
  // kJpegMaxSide + 1 is 65,501 rows, as the message below shows.
  FillCapture(io, 3, kJpegMaxSide + 1);
  try {
    SaveCapture(io, TOutputFormat::ofJpeg, folder / "tall.jpg", 75);
    ADD_FAILURE() << "a JPEG taller than the format allows was accepted";
  } catch (const ESaveError& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("3 x 65501 pixels"), std::string::npos) << message;
    EXPECT_NE(message.find("65,500 rows"), std::string::npos) << message;
    EXPECT_NE(message.find("PNG or PDF"), std::string::npos) << message;
  }
  EXPECT_TRUE(folder.Entries().empty());

  const std::string name = folder / "tall.pdf";
  CreatePdf(io, name);
  // Index 0 keeps the capture's size, so the page is 3 x 65,501.
  AddCapturePage(io, 75, PdfPageSize(0, 3, kJpegMaxSide + 1));
  ClosePdf(io, name);
  EXPECT_EQ(io.Params().PdfCompression, 5);
  EXPECT_EQ(RunTool("qpdf --check '" + name + "' >/dev/null && echo ok"), "ok\n");
  EXPECT_NE(RunTool("pdfimages -list '" + name + "'").find("3 65501"), std::string::npos);
  // Lossless: the page image comes back exactly; its bottom row is red 128, green 255 - v,
  // blue v.
  RunTool("pdfimages '" + name + "' '" + (folder / "img") + "'");
  const std::string image = ReadAll(folder / "img-000.ppm");
  ASSERT_GE(image.size(), 9u);
  // At width 3 and three bytes a pixel, the last 9 bytes of the PPM are the whole bottom row,
  // where v is 0, 85 and 170 from left to right.
  EXPECT_EQ(image.substr(image.size() - 9), std::string("\x80\xff\x00\x80\xaa\x55\x80\x55\xaa", 9));
}

TEST(FormatLimits, EachFormatsLimitAndTheFormatOfAName) {
  // Each limit is met exactly and then passed by one. For BMP at three bytes a pixel, 1280 ×
  // 1,118,481 × 3 is 4,294,967,040 bytes, under 2^32, and one more row passes it. GIF sides are
  // 16-bit, so 65,535 is the most. PNG and PDF raise no problem at a million rows.
  struct TCase {
    TOutputFormat format;
    int width, height;
    const char* problem;  // a part of the message, or "" for none
  } cases[] = {
      {TOutputFormat::ofJpeg, 1280, 65500, ""},
      {TOutputFormat::ofJpeg, 1280, 65501,
       "taller than a JPEG file can hold (at most 65,500 rows)"},
      {TOutputFormat::ofJpeg, 65501, 10,
       "wider than a JPEG file can hold (at most 65,500 columns)"},
      {TOutputFormat::ofGif, 1280, 65535, ""},
      {TOutputFormat::ofGif, 1280, 65536, "1280 x 65536 pixels, taller than a GIF file can hold"},
      {TOutputFormat::ofBmp, 1280, 1118481, ""},
      {TOutputFormat::ofBmp, 1280, 1118482, "larger than a BMP file can hold (4 GB)"},
      {TOutputFormat::ofPng, 1280, 1000000, ""},
      {TOutputFormat::ofPdf, 1280, 1000000, ""},
  };
  for (const auto& c : cases) {
    const std::string problem = FormatLimitProblem(c.format, c.width, c.height);
    if (*c.problem == '\0') {
      EXPECT_EQ(problem, "") << c.width << " x " << c.height;
    } else {
      EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
      EXPECT_NE(problem.find("save it as PNG or PDF instead."), std::string::npos) << problem;
    }
  }
  struct TName {
    const char* name;
    TOutputFormat format;
  } names[] = {{"a.png", TOutputFormat::ofPng},     {"dir.x/A.JPG", TOutputFormat::ofJpeg},
               {"b.jpeg", TOutputFormat::ofJpeg},   {"c.Bmp", TOutputFormat::ofBmp},
               {"d.gif", TOutputFormat::ofGif},     {"e.pdf", TOutputFormat::ofPdf},
               {"f.tiff", TOutputFormat::ofNone},   {"png", TOutputFormat::ofNone},
               {"dir.png/g", TOutputFormat::ofNone}};
  // Only the extension of the last path part counts, and its case does not matter. dir.png/g, a
  // bare png and an unknown extension all give ofNone.
  for (const auto& n : names) EXPECT_EQ(FormatFromFileName(n.name), n.format) << n.name;
}
