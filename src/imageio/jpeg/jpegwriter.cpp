#include "imageio/jpeg/jpegwriter.h"

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "image/imbitmap.h"

namespace {

constexpr size_t kOutputBufferSize = 0x10000;

// The library reports a fatal error by calling error_exit, which must not return. We jump
// back to the writer and raise the exception there, so that no C++ exception ever has to
// travel through the library's C frames.
struct TJpegErrorManager {
  jpeg_error_mgr pub;
  ProgressContext* progress;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX + JMSG_STR_PARM_MAX];
};

// Output buffer handed to the library; the stream receives it 64 KiB at a time.
struct JpegStreamDestination {
  jpeg_destination_mgr pub;
  std::ostream* stream;
  ProgressContext* progress;
  std::vector<JOCTET> buffer;
};

void ErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<TJpegErrorManager*>(cinfo->err);
  err->progress->Abort();
  {
    // Scoped so that the string is gone before the jump.
    const std::string text = JpegMessageText(err->pub);
    std::snprintf(err->message, sizeof err->message, "%s", text.c_str());
  }
  std::longjmp(err->jump, 1);
}

// Warnings are only counted (by the library); nothing is printed.
void OutputMessage(j_common_ptr) {}

void WriteChunk(JpegStreamDestination* dest, size_t count) {
  WriteChecked(*dest->stream, dest->buffer.data(), count, *dest->progress);
}

void InitDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<JpegStreamDestination*>(cinfo->dest);
  dest->pub.next_output_byte = dest->buffer.data();
  dest->pub.free_in_buffer = dest->buffer.size();
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<JpegStreamDestination*>(cinfo->dest);
  WriteChunk(dest, dest->buffer.size());
  dest->pub.next_output_byte = dest->buffer.data();
  dest->pub.free_in_buffer = dest->buffer.size();
  return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<JpegStreamDestination*>(cinfo->dest);
  const size_t used = dest->buffer.size() - dest->pub.free_in_buffer;
  if (used > 0) WriteChunk(dest, used);
}

J_COLOR_SPACE JpegColorSpaceOf(int value) {
  switch (value) {
    case 1:
      return JCS_GRAYSCALE;
    case 2:
      return JCS_YCbCr;
    case 3:
      return JCS_CMYK;
    case 4:
      return JCS_YCCK;
    default:
      return JCS_RGB;
  }
}

// Inverted CMYK, the convention of the Adobe marker that the library writes with it.
void RowToInvertedCmyk(const uint8_t* bgr, int width, JSAMPLE* out) {
  for (int x = 0; x < width; ++x, bgr += 3, out += 4) {
    const int b = bgr[0], g = bgr[1], r = bgr[2];
    const int maxc = std::max({r, g, b});
    const int k = 255 - maxc;
    if (maxc == 0) {
      out[0] = out[1] = out[2] = 255;
    } else {
      out[0] = static_cast<JSAMPLE>(255 - (maxc - r) * 255 / maxc);
      out[1] = static_cast<JSAMPLE>(255 - (maxc - g) * 255 / maxc);
      out[2] = static_cast<JSAMPLE>(255 - (maxc - b) * 255 / maxc);
    }
    out[3] = static_cast<JSAMPLE>(255 - k);
  }
}

void RowToRgb(const uint8_t* bgr, int width, JSAMPLE* out) {
  for (int x = 0; x < width; ++x, bgr += 3, out += 3) {
    out[0] = bgr[2];
    out[1] = bgr[1];
    out[2] = bgr[0];
  }
}

void Configure(jpeg_compress_struct& cinfo, TImBitmap& image, const TIOParamsVals& params) {
  const J_COLOR_SPACE jpegSpace = JpegColorSpaceOf(params.JpegColorSpace);
  const bool cmyk = jpegSpace == JCS_CMYK || jpegSpace == JCS_YCCK;
  cinfo.image_width = static_cast<JDIMENSION>(image.Width());
  cinfo.image_height = static_cast<JDIMENSION>(image.Height());
  cinfo.input_components = cmyk ? 4 : 3;
#ifdef JCS_EXTENSIONS
  // The buffer holds blue, green, red; the library reorders while it converts.
  cinfo.in_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGR;
#else
  cinfo.in_color_space = cmyk ? JCS_CMYK : JCS_RGB;
#endif
  jpeg_set_defaults(&cinfo);
  jpeg_set_colorspace(&cinfo, jpegSpace);

  const int xDpi = params.HorizontalDpi() != 0 ? params.HorizontalDpi() : DefaultDpiX;
  const int yDpi = params.VerticalDpi() != 0 ? params.VerticalDpi() : DefaultDpiY;
  cinfo.density_unit = 1;
  cinfo.X_density = static_cast<UINT16>(xDpi & 0xFFFF);
  cinfo.Y_density = static_cast<UINT16>(yDpi & 0xFFFF);

  switch (params.JpegDctMethod) {
    case 0:
      cinfo.dct_method = JDCT_ISLOW;
      break;
    case 1:
      cinfo.dct_method = JDCT_IFAST;
      break;
    case 2:
      cinfo.dct_method = JDCT_FLOAT;
      break;
    default:
      break;
  }
  cinfo.optimize_coding = params.JpegOptimizeCoding ? TRUE : FALSE;
  cinfo.smoothing_factor = params.JpegSmoothing;
  jpeg_set_quality(&cinfo, params.JpegQuality, TRUE);
  if (params.JpegProgressive) jpeg_simple_progression(&cinfo);
}

// Everything with a destructor lives in the caller, so the jump back from ErrorExit skips
// nothing that would need cleaning up. Returns false after a fatal library error.
bool Compress(jpeg_compress_struct& cinfo, TJpegErrorManager& err, JpegStreamDestination& dest,
              TImBitmap& image, const TIOParamsVals& params, ProgressContext& progress,
              std::vector<JSAMPLE>& rowBuffer) {
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = ErrorExit;
  err.pub.output_message = OutputMessage;
  if (setjmp(err.jump) != 0) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  dest.pub.init_destination = InitDestination;
  dest.pub.empty_output_buffer = EmptyOutputBuffer;
  dest.pub.term_destination = TermDestination;
  cinfo.dest = &dest.pub;
  try {
    Configure(cinfo, image, params);
    const J_COLOR_SPACE jpegSpace = cinfo.jpeg_color_space;
    jpeg_start_compress(&cinfo, TRUE);
    for (const TImJpegMarker& marker : params.JpegMarkers) {
      // The library writes its own APP14 when the colour space calls for one.
      if (marker.Code == 0xEE) continue;
      jpeg_write_marker(&cinfo, marker.Code, marker.Payload.data(),
                        static_cast<unsigned>(marker.Payload.size()));
    }

    const int width = image.Width();
    const int height = image.Height();
    progress.PercentPerRow = 100.0 / height;
    progress.RowsDone = 0;
    for (int y = 0; y < height; ++y) {
      JSAMPROW row = image.RowData(y);
      if (jpegSpace == JCS_CMYK || jpegSpace == JCS_YCCK) {
        RowToInvertedCmyk(row, width, rowBuffer.data());
        row = rowBuffer.data();
      } else if (cinfo.in_color_space == JCS_RGB) {
        RowToRgb(row, width, rowBuffer.data());
        row = rowBuffer.data();
      }
      progress.RowsDone += static_cast<int32_t>(jpeg_write_scanlines(&cinfo, &row, 1));
      progress.ProgressRows();
      if (progress.Aborted()) break;
    }
    if (!progress.Aborted()) jpeg_finish_compress(&cinfo);
  } catch (...) {
    // A progress handler may throw; the compressor must still be released.
    jpeg_destroy_compress(&cinfo);
    throw;
  }
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

std::string JpegMessageText(const jpeg_error_mgr& err) {
  const int code = err.msg_code;
  const char* format = nullptr;
  if (err.jpeg_message_table != nullptr && code >= 0 && code <= err.last_jpeg_message) {
    format = err.jpeg_message_table[code];
  } else if (err.addon_message_table != nullptr && code >= err.first_addon_message &&
             code <= err.last_addon_message) {
    format = err.addon_message_table[code - err.first_addon_message];
  }
  if (format == nullptr) return "Corrupted";
  std::string text;
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      text += *p;
    } else if (p[1] == '%') {
      text += '%';
      ++p;
    } else {
      // Skip flags, width, precision and length up to the conversion letter.
      while (p[1] != '\0' && std::strchr("-+ #0123456789.hlLqjzt", p[1]) != nullptr) ++p;
      if (p[1] != '\0') ++p;
      text += '?';
    }
  }
  return text;
}

void WriteJpegStream(std::ostream& stream, TImBitmap& image, TIOParamsVals& params,
                     ProgressContext& progress) {
  // A size without a pixel format has no pixels to read.
  if (image.IsEmpty()) {
    progress.Abort();
    return;
  }
  // Rows are read as three bytes per pixel, so anything else is encoded from a converted
  // copy and the caller's image stays as it is.
  std::unique_ptr<TImBitmap> copy;
  TImBitmap* source = &image;
  if (image.PixelFormat() != imRGB24) {
    copy = std::make_unique<TImBitmap>();
    copy->CopyFrom(&image);
    copy->SetPixelFormat(imRGB24);
    source = copy.get();
  }

  TJpegErrorManager err{};
  err.progress = &progress;
  JpegStreamDestination dest{};
  dest.stream = &stream;
  dest.progress = &progress;
  dest.buffer.resize(kOutputBufferSize);
  std::vector<JSAMPLE> rowBuffer(static_cast<size_t>(source->Width()) * 4);
  jpeg_compress_struct cinfo{};
  if (!Compress(cinfo, err, dest, *source, params, progress, rowBuffer)) {
    throw EImJpegException(err.message);
  }
}
