#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>

#include "common/temp_folder.h"
#include "imageio/imfilestream.h"
#include "workflow/filenames.h"
#include "workflow/savecapture.h"

namespace fs = std::filesystem;

namespace {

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
    for (const auto& e : fs::directory_iterator(path_)) names.push_back(e.path().filename());
    return names;
  }

 private:
  fs::path path_;
};

std::string RunTool(const std::string& command) {
  std::string out;
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  if (pclose(pipe) != 0) out = "FAILED: " + out;
  return out;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A capture-like image, wider than tall so that a decoder swapping the sides is caught.
void FillCapture(TImageBoxIO& io, int width, int height) {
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
  pnm >> magic >> w >> h;
  return magic + " " + std::to_string(w) + " " + std::to_string(h);
}

class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(rlim_t limit) {
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit lowered = old_;
    lowered.rlim_cur = limit;
    ok_ = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
  }
  ~TFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldHandler_);
  }
  bool Ok() const { return ok_; }

 private:
  rlimit old_{};
  void (*oldHandler_)(int) = nullptr;
  bool ok_ = false;
};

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
    const std::string name =
        folder / AutomaticImageName("", "05-11-23_14-03-59", "Example: Domain", c.format);
    SaveCapture(io, c.format, name, 75);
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
  EXPECT_LT(fs::file_size(folder / "low.jpg") * 2, fs::file_size(folder / "high.jpg"));
}

TEST(SaveCapture, FullDiskIsAnErrorAndKeepsTheOldFile) {
  TTempFolder folder;
  TImageBoxIO io;
  FillCapture(io, 400, 300);
  for (TOutputFormat format :
       {TOutputFormat::ofJpeg, TOutputFormat::ofBmp, TOutputFormat::ofGif, TOutputFormat::ofPng}) {
    const std::string name = folder / ("old." + FormatExtension(format));
    { std::ofstream(name) << "a good old file"; }
    {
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
  EXPECT_THROW(SaveCapture(io, TOutputFormat::ofNone, folder / "n", 75), ESaveError);
  EXPECT_THROW(SaveCapture(io, TOutputFormat::ofPdf, folder / "p.pdf", 75), ESaveError);
  try {
    SaveCapture(io, TOutputFormat::ofBmp, folder / "missing/x.bmp", 75);
    ADD_FAILURE() << "no error for a missing folder";
  } catch (const EImFileCreateError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot create file " + (folder / "missing/x.bmp"));
  }
  EXPECT_TRUE(folder.Entries().empty());
}

TEST(PdfSave, TwoPagesOfDifferentSizesMakeAValidDocument) {
  TTempFolder folder;
  TImageBoxIO io;
  const std::string name = folder / AutomaticPdfName("", "05-11-23_14-03-59");
  CreatePdf(io, name);
  EXPECT_EQ(fs::file_size(name), 0u);
  FillCapture(io, 300, 700);
  AddCapturePage(io, 75, PdfPageSize(0, 300, 700));
  FillCapture(io, 500, 200);
  AddCapturePage(io, 75, PdfPageSize(4, 500, 200));
  ClosePdf(io, name);
  EXPECT_FALSE(io.PdfDocumentOpen());
  EXPECT_EQ(RunTool("qpdf --check '" + name + "' >/dev/null && echo ok"), "ok\n");
  const std::string info = RunTool("pdfinfo -f 1 -l 2 '" + name + "'");
  EXPECT_TRUE(std::regex_search(info, std::regex("Pages: +2\n"))) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex("Page +1 size: +300 x 700 pts"))) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex("Page +2 size: +297 x 421 pts"))) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex("Author: +Orv\n"))) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex("Title: +Vistrels\n"))) << info;
}

TEST(PdfSave, PageWithoutOpenDocumentIsRefused) {
  TImageBoxIO io;
  FillCapture(io, 10, 10);
  EXPECT_THROW(AddCapturePage(io, 75, {10, 10}), ESaveError);
}

TEST(PdfSave, DocumentThatCannotBeWrittenIsAnErrorAndNoBrokenFileStays) {
  TTempFolder folder;
  TImageBoxIO io;
  const std::string name = folder / "doc.pdf";
  CreatePdf(io, name);
  FillCapture(io, 400, 400);
  AddCapturePage(io, 100, {400, 400});
  {
    TFileSizeLimit limit(500);
    ASSERT_TRUE(limit.Ok());
    EXPECT_THROW(ClosePdf(io, name), ESaveError);
  }
  EXPECT_FALSE(io.PdfDocumentOpen());
  EXPECT_FALSE(fs::exists(name));
}

}  // namespace
