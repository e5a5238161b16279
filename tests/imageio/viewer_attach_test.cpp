// The input/output component on the real viewer core, the way the main window reaches it:
// through the viewer's ImageIO accessor, after a crop, with the viewer's resolution.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>

#include "imageio/imageboxio.h"
#include "support/gif_test_support.h"
#include "support/io_test_support.h"
#include "viewer/imageboxproc.h"
#include "viewer/imageboxview.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A viewer placed in a window, without any display behind it.
class TPlacedView : public TImageBoxView {
 public:
  TPlacedView() {
    SetControlSize(200, 150);
    SetHasParent(true);
  }
};

TImRGB PatternAt(int x, int y) {
  return TImRGB{static_cast<uint8_t>(x * 9), static_cast<uint8_t>(y * 5),
                static_cast<uint8_t>(x * 7 + y * 13)};
}

void LoadPattern(TImageBoxView& view, int width, int height) {
  TImBitmap& image = *view.ImBitmap();
  image.AllocateBuffer(width, height, imRGB24);
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<TImRGB*>(image.RowData(y));
    for (int x = 0; x < width; ++x) row[x] = PatternAt(x, y);
  }
  view.Update();
  view.ImageChanged();
}

Bytes Saved(TImageBoxIO& io) {
  std::ostringstream out;
  io.SaveBmpStream(out);
  const std::string s = out.str();
  return Bytes(s.begin(), s.end());
}

}  // namespace

TEST(ImageIOOnViewer, AccessorGivesOneComponentSavingTheViewersOwnBuffer) {
  TPlacedView view;
  std::vector<std::pair<void*, int>> progress;
  view.SetOnProgress([&](void* sender, int per) { progress.emplace_back(sender, per); });
  TImageBoxIO* io = view.ImageIO();
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(view.ImageIO(), io);
  EXPECT_EQ(io->AttachedImageBox(), static_cast<TImageBoxIOHost*>(&view));
  EXPECT_FALSE(io->OwnsBitmap());
  EXPECT_EQ(io->Bitmap(), view.ImBitmap());
  EXPECT_EQ(io->Params().HorizontalDpi(), 300);

  // The viewer's resolution travels with every image change, and back through the setters.
  view.SetDPI(72, 96);
  LoadPattern(view, 7, 3);
  EXPECT_EQ(io->Params().HorizontalDpi(), 72);
  EXPECT_EQ(io->Params().VerticalDpi(), 96);
  io->Params().SetHorizontalDpi(150);
  EXPECT_EQ(view.DpiX(), 150);
  EXPECT_EQ(view.DpiY(), 96);

  const Bytes bmp = Saved(*io);
  ASSERT_EQ(bmp.size(), 54u + 3 * 24);
  EXPECT_EQ(iotest::U32(bmp, 18), 7u);
  EXPECT_EQ(iotest::U32(bmp, 38), 5906u);  // 150 dpi
  EXPECT_EQ(iotest::U32(bmp, 42), 3780u);  // 96 dpi
  // The bottom row comes first: pixel (0, 2), blue first.
  EXPECT_EQ(bmp[54], PatternAt(0, 2).b);
  EXPECT_EQ(bmp[56], PatternAt(0, 2).r);
  // The viewer's handler was handed on and hears the component as the sender.
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), std::make_pair(static_cast<void*>(io), 100));
}

TEST(ImageIOOnViewer, SavesTheCroppedImage) {
  TPlacedView view;
  view.SelectionBase = imsbBitmap;
  LoadPattern(view, 40, 30);
  view.SelectRect(5, 4, 16, 9, imsmReplace);  // 11 x 5, an odd width
  view.ImageProc()->CropToSelection();

  const Bytes bmp = Saved(*view.ImageIO());
  ASSERT_EQ(bmp.size(), 54u + 5 * 36);
  EXPECT_EQ(iotest::U32(bmp, 18), 11u);
  EXPECT_EQ(iotest::U32(bmp, 22), 5u);
  // Top-left of the crop is the last row in the file; the bottom-right the first row's end.
  const size_t top = 54 + 4 * 36;
  EXPECT_EQ(Bytes(bmp.begin() + top, bmp.begin() + top + 3),
            (Bytes{PatternAt(5, 4).b, PatternAt(5, 4).g, PatternAt(5, 4).r}));
  EXPECT_EQ(Bytes(bmp.begin() + 54 + 30, bmp.begin() + 54 + 33),
            (Bytes{PatternAt(15, 8).b, PatternAt(15, 8).g, PatternAt(15, 8).r}));
}

TEST(ImageIOOnViewer, JpegAndPdfPageTurnTheViewersOwnImageIntoColour) {
  const std::string jpeg = giftest::TempPath("viewer_gray.jpg");
  const std::string pdf = giftest::TempPath("viewer_gray.pdf");
  using TStep = void (*)(TImageBoxIO&, const std::string&, const std::string&);
  const std::pair<const char*, TStep> steps[] = {
      {"jpeg",
       [](TImageBoxIO& io, const std::string& j, const std::string&) { io.SaveJpegFile(j); }},
      {"pdf page", [](TImageBoxIO& io, const std::string&, const std::string& p) {
         io.OpenPdfDocument(p);
         io.AddPdfPage();
         io.ClosePdfDocument();
       }}};
  for (const auto& [name, step] : steps) {
    SCOPED_TRACE(name);
    TPlacedView view;
    LoadPattern(view, 9, 5);
    view.ImBitmap()->SetPixelFormat(imGray8);
    ASSERT_EQ(view.ImBitmap()->PixelFormat(), imGray8);
    TImageBoxIO* io = view.ImageIO();
    step(*io, jpeg, pdf);
    EXPECT_FALSE(io->Aborting());
    EXPECT_EQ(view.ImBitmap()->PixelFormat(), imRGB24);
    EXPECT_EQ(io->Bitmap(), view.ImBitmap());
    EXPECT_EQ(view.ImBitmap()->Width(), 9);
  }
  EXPECT_GT(std::filesystem::file_size(jpeg), 0u);
  EXPECT_GT(std::filesystem::file_size(pdf), 0u);
}

TEST(ImageIOOnViewer, ClosingTheViewerWritesTheOpenPdf) {
  const std::string path = giftest::TempPath("viewer_closed.pdf");
  std::filesystem::remove(path);
  auto view = std::make_unique<TPlacedView>();
  LoadPattern(*view, 30, 20);
  TImageBoxIO* io = view->ImageIO();
  io->Params().PdfCompression = 4;
  io->OpenPdfDocument(path);
  io->AddPdfPage();
  LoadPattern(*view, 10, 40);
  io->AddPdfPage();
  EXPECT_FALSE(std::filesystem::exists(path));
  view.reset();
  std::string out;
  EXPECT_EQ(giftest::RunCommand("qpdf --check '" + path + "' 2>&1", &out), 0) << out;
  EXPECT_EQ(giftest::RunCommand("pdfinfo '" + path + "' | grep -q '^Pages: *2$'"), 0);
}

TEST(ImageIOOnViewer, ComponentOutlivingItsViewerKeepsNothingOfIt) {
  TImageBoxIO io;
  {
    TPlacedView view;
    LoadPattern(view, 4, 4);
    io.SetAttachedImageBox(&view);
    EXPECT_EQ(io.Bitmap(), view.ImBitmap());
  }
  EXPECT_EQ(io.AttachedImageBox(), nullptr);
  EXPECT_EQ(io.Bitmap(), nullptr);
  EXPECT_TRUE(Saved(io).empty());

  // Detaching explicitly gives it an empty buffer of its own again.
  io.SetAttachedImageBox(nullptr);
  ASSERT_NE(io.Bitmap(), nullptr);
  EXPECT_TRUE(io.OwnsBitmap());
  EXPECT_TRUE(Saved(io).empty());
  EXPECT_TRUE(io.Aborting());
}
