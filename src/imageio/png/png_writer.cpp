// PNG through libpng. Measured on a 1280 x 20000 page capture, libpng and libspng produce the
// same bytes (both drive zlib with the same adaptive filter choice), and libpng took 25-60 %
// less time at every level, so libpng it is. Level 3 is the default: on page captures it gave
// a smaller file than level 6 (text and flat colours favour the filters over zlib's longer
// searches) in half the time (bench/imageio/png_writer_bench.cpp).
#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include "image/imbitmap.h"
#include "imageio/imwriters.h"

namespace {

// Where libpng's callbacks find the stream and the reason it gave up.
struct TPngSink {
  std::ostream* stream;
  ProgressContext* progress;
  bool shortWrite;
  char message[200];
};

// libpng reports a fatal error by calling this, which must not return: it records the text and
// jumps back into EncodeRows, so no C++ exception ever crosses libpng's C frames.
void PngError(png_structp png, png_const_charp text) {
  auto* sink = static_cast<TPngSink*>(png_get_error_ptr(png));
  std::snprintf(sink->message, sizeof sink->message, "%s", text);
  png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

void PngWrite(png_structp png, png_bytep data, png_size_t count) {
  auto* sink = static_cast<TPngSink*>(png_get_io_ptr(png));
  if (!WriteChecked(*sink->stream, data, count, *sink->progress)) {
    // Compressing the rest of a page into a full disk would only waste time.
    sink->shortWrite = true;
    png_error(png, "short write");
  }
}

void PngFlush(png_structp) {}

struct TPngWriteStruct {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~TPngWriteStruct() { png_destroy_write_struct(&png, &info); }
};

// What goes into the header: the image's own layout where the file can hold it as it is.
struct TPngLayout {
  int colourType;
  int bitDepth;
  bool bgr;
  int paletteCount;
  std::array<png_color, 256> palette;
};

// Whether a row is mostly runs of one colour (text, rules and flat boxes on a page) rather than
// photograph or gradient. On page captures such rows compress best unfiltered: identical glyphs
// and runs stay identical bytes for zlib's matches, where libpng's adaptive choice (smallest sum
// of differences) picks Sub or Up and breaks them up. On 1280-wide captures of documentation
// pages this gave files 11 % smaller in 45 % of the time; photographs keep the adaptive choice,
// which there is 30 % smaller than no filter (bench/imageio/png_writer_bench.cpp).
bool MostlyRuns(const uint8_t* row, int width, int bytesPerPixel) {
  int same = 0;
  if (bytesPerPixel == 3) {
    for (int x = 1; x < width; ++x, row += 3)
      same += row[0] == row[3] && row[1] == row[4] && row[2] == row[5];
  } else {
    for (int x = 1; x < width; ++x) same += row[x] == row[x - 1];
  }
  return 10 * same >= 3 * (width - 1);
}

png_uint_32 PixelsPerMetre(int32_t dpi) {
  return dpi > 0 ? static_cast<png_uint_32>(std::lround(dpi / 0.0254)) : 0;
}

// Returns false when libpng gave up; the reason is in the sink. Only plain data lives in this
// frame, because libpng leaves it by longjmp.
bool EncodeRows(png_structp png, png_infop info, TImBitmap& image, const TPngLayout& layout,
                const TIOParamsVals& params, ProgressContext& progress) {
  if (setjmp(png_jmpbuf(png))) return false;
  const int width = image.Width();
  const int height = image.Height();
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
               layout.bitDepth, layout.colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (layout.colourType == PNG_COLOR_TYPE_PALETTE)
    png_set_PLTE(png, info, layout.palette.data(), layout.paletteCount);
  const png_uint_32 ppmX = PixelsPerMetre(params.HorizontalDpi());
  const png_uint_32 ppmY = PixelsPerMetre(params.VerticalDpi());
  if (ppmX > 0 && ppmY > 0) png_set_pHYs(png, info, ppmX, ppmY, PNG_RESOLUTION_METER);
  png_set_compression_level(png, std::clamp<int>(params.PngCompression, 0, 9));
  // Fewer, larger writes into the stream.
  png_set_compression_buffer_size(png, 1 << 16);
  // Rows of 8-bit samples choose their filter one by one (palette and 1-bit rows keep libpng's
  // choice for them, no filter). Every filter is enabled before the first row, which libpng
  // needs in order to switch between them later.
  const int bytesPerPixel = layout.bitDepth != 8                       ? 0
                            : layout.colourType == PNG_COLOR_TYPE_RGB  ? 3
                            : layout.colourType == PNG_COLOR_TYPE_GRAY ? 1
                                                                       : 0;
  if (bytesPerPixel > 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_write_info(png, info);
  if (layout.bgr) png_set_bgr(png);

  progress.RowsDone = 0;
  progress.PercentPerRow = 100.0 / height;
  int filters = PNG_ALL_FILTERS;
  for (int y = 0; y < height; ++y) {
    if (progress.Aborted()) return true;
    const uint8_t* row = image.RowData(y);
    if (bytesPerPixel > 0 && y > 0) {
      const int wanted = MostlyRuns(row, width, bytesPerPixel) ? PNG_FILTER_NONE : PNG_ALL_FILTERS;
      if (wanted != filters) png_set_filter(png, PNG_FILTER_TYPE_BASE, wanted);
      filters = wanted;
    }
    png_write_row(png, row);
    ++progress.RowsDone;
    progress.ProgressRows();
  }
  png_write_end(png, info);
  return true;
}

TPngLayout LayoutOf(TImBitmap& image) {
  TPngLayout layout{};
  switch (image.PixelFormat()) {
    case imBW1:
      // Bit 1 is white, most significant bit first: the rows already are 1-bit grey samples.
      layout.colourType = PNG_COLOR_TYPE_GRAY;
      layout.bitDepth = 1;
      break;
    case imGray8:
      layout.colourType = PNG_COLOR_TYPE_GRAY;
      layout.bitDepth = 8;
      break;
    case imPal8: {
      layout.colourType = PNG_COLOR_TYPE_PALETTE;
      layout.bitDepth = 8;
      // Every index in the rows must have an entry, or decoders reject the file; indices past
      // the buffer's palette are black, as the image model reads them.
      int count = std::clamp(image.PaletteCount(), 1, 256);
      for (int y = 0; y < image.Height() && count < 256; ++y) {
        const uint8_t* row = image.RowData(y);
        for (int x = 0; x < image.Width(); ++x) count = std::max(count, row[x] + 1);
      }
      layout.paletteCount = count;
      for (int i = 0; i < std::min(count, image.PaletteCount()); ++i) {
        const TImRGB c = image.GetPaletteEntry(i);
        layout.palette[static_cast<size_t>(i)] = png_color{c.r, c.g, c.b};
      }
      break;
    }
    default:
      layout.colourType = PNG_COLOR_TYPE_RGB;
      layout.bitDepth = 8;
      layout.bgr = true;
      break;
  }
  return layout;
}

}  // namespace

void WritePngStream(std::ostream& stream, TImBitmap& image, TIOParamsVals& params,
                    ProgressContext& progress) {
  if (image.IsEmpty() || image.Width() <= 0 || image.Height() <= 0) {
    progress.Abort();
    return;
  }
  // Formats the file cannot carry as they are go through an imRGB24 copy, so the caller's image
  // stays as it is.
  std::unique_ptr<TImBitmap> copy;
  TImBitmap* source = &image;
  const TImPixelLayout format = image.PixelFormat();
  if (format != imBW1 && format != imGray8 && format != imPal8 && format != imRGB24) {
    copy = std::make_unique<TImBitmap>();
    copy->CopyFrom(&image);
    copy->SetPixelFormat(imRGB24);
    source = copy.get();
  }
  const TPngLayout layout = LayoutOf(*source);

  TPngSink sink{&stream, &progress, false, {}};
  TPngWriteStruct write;
  write.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, PngError, PngWarning);
  if (write.png != nullptr) write.info = png_create_info_struct(write.png);
  if (write.png == nullptr || write.info == nullptr)
    throw EImOutOfMemory("Not enough memory to write the PNG file");
  png_set_write_fn(write.png, &sink, PngWrite, PngFlush);
  if (EncodeRows(write.png, write.info, *source, layout, params, progress)) return;
  // A full disk is the abort channel's business, like every other writer's short write.
  if (sink.shortWrite) return;
  progress.Abort();
  throw EImError(std::string("PNG error: ") + sink.message);
}
