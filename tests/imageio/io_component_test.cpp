#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/file_size_limit.h"
#include "imageio/imageboxio.h"
#include "support/gif_test_support.h"
#include "support/io_test_support.h"
#include "support/jpeg_test_support.h"

namespace {

// The least a viewer does for the component: own an image buffer and a resolution, and say
// when either changes.
class TStandInViewer : public TImageBoxIOHost {
 public:
  TImBitmap own;
  TImBitmap* current = &own;
  int dpiX = 96;
  int dpiY = 72;

  TImBitmap* IOBitmap() override { return current; }
  int IODpiX() override { return dpiX; }
  int IODpiY() override { return dpiY; }
  void SetIODpiX(int dpi) override { dpiX = dpi; }
  void SetIODpiY(int dpi) override { dpiY = dpi; }

  void ReplaceImage(TImBitmap* image, int x, int y) {
    current = image;
    dpiX = x;
    dpiY = y;
    NotifyImageChange();
  }
};

// Records the component's events in order: "p<per>" and "finish".
struct TEventLog {
  std::vector<std::string> events;
  std::vector<void*> senders;
  void Attach(TImageBoxIO& io) {
    io.OnProgress = [this](void* sender, int per) {
      events.push_back("p" + std::to_string(per));
      senders.push_back(sender);
    };
    io.OnFinishWork = [this](void* sender) {
      events.push_back("finish");
      senders.push_back(sender);
    };
  }
};

std::string Temp(const std::string& name) { return giftest::TempPath("io_" + name); }

}  // namespace

TEST(ImageBoxIO, ParameterDefaults) {
  TImageBoxIO io;
  const TIOParamsVals& p = io.Params();
  EXPECT_EQ(p.Owner(), &io);
  EXPECT_EQ(p.BitsPerChannel, 8);
  EXPECT_EQ(p.ChannelsPerPixel, 3);
  EXPECT_EQ(p.HorizontalDpi(), 300);
  EXPECT_EQ(p.VerticalDpi(), 300);
  EXPECT_EQ(p.GifSignature, "GIF89a");
  EXPECT_EQ(p.GifImageLeft, 0);
  EXPECT_EQ(p.GifImageTop, 0);
  EXPECT_EQ(p.GifDelayTime, 0);
  EXPECT_FALSE(p.GifTransparent);
  EXPECT_EQ(p.GifTransparentColor, TImRGB{});
  EXPECT_FALSE(p.GifInterlaced);
  EXPECT_EQ(p.GifBackgroundColor, TImRGB{});
  EXPECT_TRUE(p.GifComments.empty());
  EXPECT_EQ(static_cast<bool>(p.GifLzwEncoder), static_cast<bool>(DefaultGifLzwEncoder));
  EXPECT_EQ(p.JpegColorSpace, 2);
  EXPECT_EQ(p.JpegQuality, 80);
  EXPECT_EQ(p.JpegDctMethod, 0);
  EXPECT_FALSE(p.JpegOptimizeCoding);
  EXPECT_EQ(p.JpegSmoothing, 0);
  EXPECT_FALSE(p.JpegProgressive);
  EXPECT_TRUE(p.JpegMarkers.empty());
  EXPECT_EQ(p.BmpHeaderVersion, 1);
  EXPECT_EQ(p.BmpCompression, 0);
  EXPECT_EQ(p.PdfPageWidth, 595);
  EXPECT_EQ(p.PdfPageHeight, 842);
  EXPECT_EQ(p.PdfCompression, 2);
  for (const std::string* s :
       {&p.PdfTitle, &p.PdfAuthor, &p.PdfSubject, &p.PdfKeywords, &p.PdfCreator, &p.PdfProducer})
    EXPECT_TRUE(s->empty());
  EXPECT_TRUE(p.ColorMap.empty());
  EXPECT_EQ(p.ColorMapCount, 0);
  EXPECT_FALSE(io.PdfDocumentOpen());

  // Resetting brings back every default but keeps the owner.
  io.Params().JpegQuality = 12;
  io.Params().SetHorizontalDpi(10);
  io.Params().ColorMapCount = 5;
  io.Params().ResetToDefaults();
  EXPECT_EQ(io.Params().JpegQuality, 80);
  EXPECT_EQ(io.Params().HorizontalDpi(), 300);
  EXPECT_EQ(io.Params().ColorMapCount, 0);
  EXPECT_EQ(io.Params().Owner(), &io);
}

TEST(ImageBoxIO, DetachedComponentSavesItsOwnBuffer) {
  TImageBoxIO io;
  ASSERT_TRUE(io.OwnsBitmap());
  ASSERT_NE(io.Bitmap(), nullptr);
  EXPECT_TRUE(io.Bitmap()->IsEmpty());

  TEventLog log;
  log.Attach(io);
  // An empty image is not a file, in any format.
  using TSave = void (TImageBoxIO::*)(const std::string&);
  const std::pair<const char*, TSave> saves[] = {{"bmp", &TImageBoxIO::SaveBmpFile},
                                                 {"jpg", &TImageBoxIO::SaveJpegFile},
                                                 {"gif", &TImageBoxIO::SaveGifFile}};
  for (const auto& [ext, save] : saves) {
    const std::string empty = Temp(std::string("detached_empty.") + ext);
    std::filesystem::remove(empty);
    log.events.clear();
    (io.*save)(empty);
    EXPECT_TRUE(io.Aborting()) << ext;
    EXPECT_FALSE(std::filesystem::exists(empty)) << ext;
    // The GIF writer reports its start (0) before it looks at the image.
    ASSERT_GE(log.events.size(), 2u) << ext;
    EXPECT_EQ(std::vector<std::string>(log.events.end() - 2, log.events.end()),
              (std::vector<std::string>{"p100", "finish"}))
        << ext;
  }
  const std::string path = Temp("detached.bmp");

  io.Bitmap()->AllocateBuffer(4, 2, imRGB24);
  log.events.clear();
  io.SaveBmpFile(path);
  EXPECT_FALSE(io.Aborting());
  EXPECT_EQ(std::filesystem::file_size(path), 54u + 2 * 12);
  EXPECT_EQ(log.events, (std::vector<std::string>{"p0", "p50", "p100", "finish"}));
  for (void* s : log.senders) EXPECT_EQ(s, &io);
}

TEST(ImageBoxIO, FileThatCannotBeCreated) {
  TImageBoxIO io;
  io.Bitmap()->AllocateBuffer(2, 2, imRGB24);
  TEventLog log;
  log.Attach(io);
  // The message carries the system's reason: a missing folder, or a folder where the file
  // should go.
  const std::string folder = std::filesystem::path(Temp("x")).parent_path().string();
  const std::pair<std::string, std::string> cases[] = {
      {"/nonexistent-vistrel-dir/out.bmp", "No such file or directory"},
      {folder, "Is a directory"}};
  for (const auto& [bad, reason] : cases) {
    for (auto save :
         {&TImageBoxIO::SaveBmpFile, &TImageBoxIO::SaveJpegFile, &TImageBoxIO::SaveGifFile,
          &TImageBoxIO::SavePngFile, &TImageBoxIO::OpenPdfDocument}) {
      try {
        (io.*save)(bad);
        ADD_FAILURE() << "no error for " << bad;
      } catch (const EImFileCreateError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot create file " + bad + ": " + reason);
      }
    }
  }
  EXPECT_FALSE(io.PdfDocumentOpen());
  EXPECT_TRUE(log.events.empty());
}

namespace {

// Temporary files of a save that are still lying in the test folder.
std::vector<std::string> LeftTemporaries() {
  std::vector<std::string> names;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::path(Temp("x")).parent_path())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".") && name.ends_with(".tmp")) names.push_back(name);
  }
  return names;
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// A save holds an existing file while its replacement is written: a second save of the same
// name is refused, and the first one's file is what stays.
TEST(ImageBoxIO, FileInUseByAnotherSaveIsNotShared) {
  const std::string path = Temp("locked.bmp");
  WriteText(path, "earlier");
  TImReplacingFile first(path);
  first << "keep";
  try {
    TImReplacingFile second(path);
    ADD_FAILURE() << "a second writer was let in";
  } catch (const EImFileCreateError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot create file " + path + ": it is being written by another save");
  }
  TImageBoxIO io;
  io.Bitmap()->AllocateBuffer(2, 2, imRGB24);
  EXPECT_THROW(io.SaveBmpFile(path), EImFileCreateError);
  EXPECT_EQ(ReadText(path), "earlier");
  EXPECT_TRUE(first.Commit());
  EXPECT_EQ(ReadText(path), "keep");
  EXPECT_EQ(LeftTemporaries(), std::vector<std::string>{});
}

// A file saved over an existing one keeps that file's permission bits, never its set-user-ID,
// set-group-ID or sticky bits: a capture saved over a program must not become one that runs
// as its owner. A new file gets what the umask leaves of 0666.
TEST(ImageBoxIO, SavedOverFileKeepsOnlyThePermissionBits) {
  using TSave = void (TImageBoxIO::*)(const std::string&);
  const std::pair<const char*, TSave> saves[] = {{"bmp", &TImageBoxIO::SaveBmpFile},
                                                 {"jpg", &TImageBoxIO::SaveJpegFile},
                                                 {"gif", &TImageBoxIO::SaveGifFile},
                                                 {"png", &TImageBoxIO::SavePngFile}};
  struct TCase {
    mode_t before;  // 0: no file before the save
    mode_t after;
  };
  const mode_t mask = ::umask(022);
  ::umask(mask);
  const TCase cases[] = {{0, 0666 & ~mask}, {0644, 0644},  {0600, 0600},  {0640, 0640},
                         {04755, 0755},     {02755, 0755}, {06777, 0777}, {01666, 0666}};
  TImageBoxIO io;
  io.Bitmap()->AllocateBuffer(3, 2, imRGB24);
  for (const auto& [ext, save] : saves) {
    for (const TCase& c : cases) {
      char trace[32];
      std::snprintf(trace, sizeof trace, "%s over %04o", ext, static_cast<unsigned>(c.before));
      SCOPED_TRACE(trace);
      const std::string path = Temp(std::string("mode.") + ext);
      std::filesystem::remove(path);
      if (c.before != 0) {
        WriteText(path, "earlier");
        ASSERT_EQ(::chmod(path.c_str(), c.before), 0);
      }
      (io.*save)(path);
      EXPECT_FALSE(io.Aborting());
      struct stat saved {};
      ASSERT_EQ(::stat(path.c_str(), &saved), 0);
      EXPECT_EQ(saved.st_mode & 07777, c.after) << std::oct << (saved.st_mode & 07777);
      EXPECT_NE(ReadText(path), "earlier");
    }
  }
}

// A symbolic link where the file goes is replaced by the file, never written through: the file
// it pointed to keeps its bytes, whatever the format, the PDF document included.
TEST(ImageBoxIO, LinkAtTheTargetIsReplacedNeverWrittenThrough) {
  using TSave = void (*)(TImageBoxIO&, const std::string&);
  const std::pair<const char*, TSave> saves[] = {
      {"bmp", [](TImageBoxIO& io, const std::string& p) { io.SaveBmpFile(p); }},
      {"jpg", [](TImageBoxIO& io, const std::string& p) { io.SaveJpegFile(p); }},
      {"gif", [](TImageBoxIO& io, const std::string& p) { io.SaveGifFile(p); }},
      {"png", [](TImageBoxIO& io, const std::string& p) { io.SavePngFile(p); }},
      {"pdf", [](TImageBoxIO& io, const std::string& p) {
         io.OpenPdfDocument(p);
         io.AddPdfPage();
         io.ClosePdfDocument();
       }}};
  TImageBoxIO io;
  io.Bitmap()->AllocateBuffer(3, 2, imRGB24);
  for (const auto& [ext, save] : saves) {
    SCOPED_TRACE(ext);
    const std::string pointed = Temp(std::string("pointed_to.") + ext);
    const std::string link = Temp(std::string("link.") + ext);
    WriteText(pointed, "not yours");
    std::filesystem::remove(link);
    std::filesystem::create_symlink(pointed, link);
    save(io, link);
    EXPECT_FALSE(io.Aborting());
    EXPECT_EQ(ReadText(pointed), "not yours");
    EXPECT_FALSE(std::filesystem::is_symlink(link));
    EXPECT_TRUE(std::filesystem::is_regular_file(link));
    EXPECT_GT(std::filesystem::file_size(link), 9u);
    EXPECT_EQ(LeftTemporaries(), std::vector<std::string>{});
  }
}

TEST(ImageBoxIO, RefusedSaveKeepsTheEarlierFile) {
  using TSave = void (TImageBoxIO::*)(const std::string&);
  struct TCase {
    const char* name;
    int width, height;
    TImPixelLayout format;
    TSave save;
    uint8_t bmpHeader = 1;
  };
  const TCase cases[] = {
      {"empty bmp", 0, 0, imRGB24, &TImageBoxIO::SaveBmpFile},
      {"empty jpg", 0, 0, imRGB24, &TImageBoxIO::SaveJpegFile},
      {"empty gif", 0, 0, imRGB24, &TImageBoxIO::SaveGifFile},
      // A size without a pixel format has no pixels: never a file of whatever memory holds.
      {"bmp without pixel format", 64, 64, imNone, &TImageBoxIO::SaveBmpFile},
      {"jpg without pixel format", 64, 64, imNone, &TImageBoxIO::SaveJpegFile},
      {"gif without pixel format", 64, 64, imNone, &TImageBoxIO::SaveGifFile},
      {"jpg taller than the format", 1, 70000, imRGB24, &TImageBoxIO::SaveJpegFile},
      {"gif wider than the format", 65536, 1, imRGB24, &TImageBoxIO::SaveGifFile},
      {"bmp wider than the core header", 65536, 1, imRGB24, &TImageBoxIO::SaveBmpFile, 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Temp("earlier.img");
    WriteText(path, "earlier");
    TImageBoxIO io;
    io.Params().BmpHeaderVersion = c.bmpHeader;
    io.Bitmap()->AllocateBuffer(c.width, c.height, c.format);
    bool threw = false;
    try {
      (io.*c.save)(path);
    } catch (const EImError&) {
      threw = true;
    }
    EXPECT_TRUE(threw || io.Aborting());
    EXPECT_EQ(ReadText(path), "earlier");
    EXPECT_EQ(LeftTemporaries(), std::vector<std::string>{});
    // A save that succeeds replaces it.
    io.Bitmap()->AllocateBuffer(3, 2, imRGB24);
    (io.*c.save)(path);
    EXPECT_FALSE(io.Aborting());
    EXPECT_NE(ReadText(path), "earlier");
  }
}

TEST(ImageBoxIO, AttachingFollowsTheViewer) {
  TStandInViewer viewer;
  viewer.own.AllocateBuffer(3, 3, imRGB24);
  TImageBoxIO io;
  io.SetAttachedImageBox(&viewer);
  EXPECT_EQ(io.AttachedImageBox(), &viewer);
  EXPECT_FALSE(io.OwnsBitmap());
  EXPECT_EQ(io.Bitmap(), &viewer.own);
  EXPECT_EQ(io.Params().HorizontalDpi(), 96);
  EXPECT_EQ(io.Params().VerticalDpi(), 72);

  TImBitmap replacement;
  viewer.ReplaceImage(&replacement, 150, 200);
  EXPECT_EQ(io.Bitmap(), &replacement);
  EXPECT_EQ(io.Params().HorizontalDpi(), 150);
  EXPECT_EQ(io.Params().VerticalDpi(), 200);

  io.Params().SetHorizontalDpi(600);
  io.Params().SetVerticalDpi(601);
  EXPECT_EQ(viewer.dpiX, 600);
  EXPECT_EQ(viewer.dpiY, 601);

  // Moving to another viewer stops listening to the first.
  TStandInViewer other;
  io.SetAttachedImageBox(&other);
  viewer.ReplaceImage(&viewer.own, 1, 1);
  EXPECT_EQ(io.Bitmap(), &other.own);

  io.SetAttachedImageBox(nullptr);
  EXPECT_EQ(io.AttachedImageBox(), nullptr);
  EXPECT_TRUE(io.OwnsBitmap());
  EXPECT_TRUE(io.Bitmap()->IsEmpty());
  io.Params().SetHorizontalDpi(1);
  EXPECT_EQ(other.dpiX, 96);
}

TEST(ImageBoxIO, ViewerDestroyedFirst) {
  TImageBoxIO io;
  TEventLog log;
  log.Attach(io);
  {
    TStandInViewer viewer;
    viewer.own.AllocateBuffer(2, 2, imRGB24);
    io.SetAttachedImageBox(&viewer);
  }
  EXPECT_EQ(io.AttachedImageBox(), nullptr);
  EXPECT_EQ(io.Bitmap(), nullptr);
  // Without a buffer nothing is written, not even the file, but the save still finishes.
  const std::string path = Temp("nobuffer.bmp");
  std::filesystem::remove(path);
  std::ostringstream out;
  io.SaveBmpStream(out);
  io.SaveGifFile(path);
  io.AddPdfPage();
  EXPECT_TRUE(out.str().empty());
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(log.events, (std::vector<std::string>{"p100", "finish", "p100", "finish"}));
}

// A component destroyed before its viewer leaves the viewer's list: a later change reaches
// only the components still there (one that reached the destroyed one would touch freed
// memory, which the sanitizer run reports).
TEST(ImageBoxIO, ComponentDestroyedFirst) {
  TStandInViewer viewer;
  TImageBoxIO stays;
  stays.SetAttachedImageBox(&viewer);
  {
    TImageBoxIO goes;
    goes.SetAttachedImageBox(&viewer);
    EXPECT_EQ(goes.Bitmap(), &viewer.own);
  }
  TImBitmap other;
  viewer.ReplaceImage(&other, 150, 120);
  EXPECT_EQ(stays.AttachedImageBox(), &viewer);
  EXPECT_EQ(stays.Bitmap(), &other);
  EXPECT_EQ(stays.Params().HorizontalDpi(), 150);
  EXPECT_EQ(stays.Params().VerticalDpi(), 120);
}

TEST(ImageBoxIO, AbortFromProgressHandlerStopsTheWriter) {
  TImageBoxIO io;
  io.Bitmap()->AllocateBuffer(5, 10, imRGB24);
  std::vector<int> seen;
  io.OnProgress = [&](void*, int per) {
    seen.push_back(per);
    if (per >= 30 && per < 100) io.SetAborting(true);
  };
  std::ostringstream out;
  io.SaveBmpStream(out);
  EXPECT_TRUE(io.Aborting());
  EXPECT_EQ(seen, (std::vector<int>{0, 10, 20, 30, 100}));
  std::string bytes = out.str();
  ASSERT_EQ(bytes.size(), 54u + 3 * 16);
  EXPECT_EQ(iotest::U32(std::vector<uint8_t>(bytes.begin(), bytes.end()), 2), 0u);

  // The next save starts with a clear flag.
  io.OnProgress = nullptr;
  std::ostringstream again;
  io.SaveBmpStream(again);
  EXPECT_FALSE(io.Aborting());
}

TEST(ImageBoxIO, WriterErrorLeavesAfterTheFinishNotification) {
  TImageBoxIO io;
  io.Bitmap()->AllocateBuffer(2, 2, imRGB24);
  TEventLog log;
  log.Attach(io);
  iotest::TLimitedBuf full(10);
  std::ostream stream(&full);
  stream.exceptions(std::ios_base::badbit);
  EXPECT_THROW(io.SaveBmpStream(stream), std::ios_base::failure);
  ASSERT_FALSE(log.events.empty());
  EXPECT_EQ(log.events.back(), "finish");
}

TEST(ImageBoxIO, ShortWriteIsReportedThroughAborting) {
  TImageBoxIO io;
  io.Bitmap()->AllocateBuffer(8, 8, imRGB24);
  iotest::TLimitedBuf full(70);
  std::ostream stream(&full);
  io.SaveBmpStream(stream);
  EXPECT_TRUE(io.Aborting());
}

TEST(ImageBoxIO, FullDiskIsReportedThroughAbortingNeverAsSuccess) {
  // Small files sit in the stream's buffer until the end; the large one overflows it midway.
  struct TCase {
    const char* name;
    int width, height;
    rlim_t limit;
  };
  const TCase cases[] = {{"small", 9, 7, 100}, {"large", 401, 300, 70000}};
  using TSave = void (TImageBoxIO::*)(const std::string&);
  const std::pair<const char*, TSave> saves[] = {{"bmp", &TImageBoxIO::SaveBmpFile},
                                                 {"jpg", &TImageBoxIO::SaveJpegFile},
                                                 {"gif", &TImageBoxIO::SaveGifFile}};
  for (const TCase& c : cases) {
    TImageBoxIO io;
    // Noise, so that no format compresses the large image below the limit.
    auto image = iotest::MakeRgb(c.width, c.height, [](int x, int y) {
      uint32_t h = static_cast<uint32_t>(x * 2654435761u ^ y * 40503u);
      h ^= h >> 13;
      h *= 0x5bd1e995u;
      return TImRGB{static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8),
                    static_cast<uint8_t>(h >> 16)};
    });
    io.Bitmap()->CopyFrom(image.get());
    TEventLog log;
    log.Attach(io);
    for (const auto& [ext, save] : saves) {
      SCOPED_TRACE(std::string(c.name) + " " + ext);
      const std::string path = Temp(std::string("full_") + c.name + "." + ext);
      WriteText(path, "earlier");
      log.events.clear();
      {
        TFileSizeLimit limit(c.limit);
        ASSERT_TRUE(limit.Ok());
        EXPECT_NO_THROW((io.*save)(path));
      }
      EXPECT_TRUE(io.Aborting());
      // The failed save leaves the earlier file as it was, and nothing beside it.
      EXPECT_EQ(ReadText(path), "earlier");
      EXPECT_EQ(LeftTemporaries(), std::vector<std::string>{});
      ASSERT_FALSE(log.events.empty());
      EXPECT_EQ(log.events.back(), "finish");
      // With room on the disk the same save succeeds.
      (io.*save)(path);
      EXPECT_FALSE(io.Aborting());
      EXPECT_GT(std::filesystem::file_size(path), c.limit);
    }
    // The PDF document is written only when it is closed; a close that fails leaves the file
    // as it was before the open, not half a document.
    const std::string pdf = Temp(std::string("full_") + c.name + ".pdf");
    WriteText(pdf, "earlier");
    io.Params().PdfCompression = 0;
    io.OpenPdfDocument(pdf);
    io.AddPdfPage();
    {
      TFileSizeLimit limit(c.limit);
      ASSERT_TRUE(limit.Ok());
      EXPECT_NO_THROW(io.ClosePdfDocument());
    }
    EXPECT_TRUE(io.Aborting());
    EXPECT_FALSE(io.PdfDocumentOpen());
    EXPECT_EQ(ReadText(pdf), "earlier");
    EXPECT_EQ(LeftTemporaries(), std::vector<std::string>{});
  }
}

// A JPEG holds colour pixels only: the viewer's grey image is converted in place, and the
// file shows the same grey levels.
TEST(ImageBoxIO, JpegSaveConvertsTheViewersImage) {
  TStandInViewer viewer;
  viewer.own.AllocateBuffer(3, 2, imGray8);
  const uint8_t levels[2][3] = {{0, 128, 255}, {40, 90, 200}};
  for (int y = 0; y < 2; ++y) std::copy(levels[y], levels[y] + 3, viewer.own.RowData(y));
  TImageBoxIO io;
  io.SetAttachedImageBox(&viewer);
  io.Params().JpegQuality = 100;
  const std::string path = Temp("gray.jpg");
  ASSERT_NO_THROW(io.SaveJpegFile(path));
  EXPECT_FALSE(io.Aborting());
  ASSERT_EQ(viewer.own.PixelFormat(), imRGB24);
  EXPECT_EQ(io.Bitmap(), &viewer.own);
  const jpegtest::TRgbImage decoded = jpegtest::DecodeJpeg(giftest::ReadFile(path));
  std::filesystem::remove(path);
  ASSERT_EQ(decoded.width, 3);
  ASSERT_EQ(decoded.height, 2);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      const uint8_t v = levels[y][x];
      EXPECT_EQ(iotest::RgbAt(viewer.own, x, y), (TImRGB{v, v, v})) << x << "," << y;
      EXPECT_TRUE(jpegtest::Near(jpegtest::At(decoded, x, y), {v, v, v}, 3)) << x << "," << y;
    }
  }
}

TEST(ImageBoxIO, ClosingWithoutOpenDocumentDoesNothing) {
  TImageBoxIO io;
  io.ClosePdfDocument();
  io.ClosePdfDocument();
  EXPECT_FALSE(io.PdfDocumentOpen());
}
