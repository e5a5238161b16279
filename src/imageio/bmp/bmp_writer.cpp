#include "imageio/bmp/bmp_writer.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "imageio/gif/imquantizer.h"

namespace {

constexpr int kMaxCoreSide = 65535;
constexpr const char* kTooLargeForBmp =
    "The image is too large for a BMP file (the file would pass 4 GB)";

void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// Wide enough for any int32 resolution; the field keeps the low 32 bits of absurd ones.
uint32_t PixelsPerMetre(int32_t dpi) {
  return static_cast<uint32_t>(static_cast<int64_t>(std::nearbyint(dpi / 2.54 * 100)));
}

// Everything the two passes over the headers need to agree on.
struct TBmpLayout {
  int depth = 24;
  bool core = false;    // 12-byte header
  int headerSize = 40;  // 12, 40 or 64
  bool rle = false;
  uint32_t compression = 0;
  int width = 0;
  int height = 0;
  int rowLength = 0;
};

TBmpLayout DecideLayout(TImBitmap& image, const TIOParamsVals& params) {
  TBmpLayout l;
  if (params.BitsPerChannel == 1 || params.BitsPerChannel == 4) {
    l.depth = params.BitsPerChannel;
  } else if (params.ChannelsPerPixel == 1) {
    l.depth = 8;
  } else if (image.HasAlphaBuffer()) {
    l.depth = 32;
  } else {
    l.depth = 24;
  }
  l.core = params.BmpHeaderVersion == 2;
  l.headerSize = l.core ? 12 : params.BmpHeaderVersion == 3 ? 64 : 40;
  l.rle = params.BmpCompression == 1 && !l.core && (l.depth == 4 || l.depth == 8);
  l.compression = !l.rle ? 0 : l.depth == 8 ? 1 : 2;
  l.width = image.Width();
  l.height = image.Height();
  l.rowLength = static_cast<int>((static_cast<int64_t>(l.width) * l.depth + 31) / 32 * 4);
  return l;
}

// File header and information header. The first pass leaves sizes, offset and bit count 0;
// they are filled in once the rows are known to be complete.
std::vector<uint8_t> Headers(const TBmpLayout& l, const TIOParamsVals& params, uint32_t fileSize,
                             uint32_t dataOffset, uint32_t imageSize, bool final) {
  std::vector<uint8_t> h;
  h.push_back('B');
  h.push_back('M');
  Put32(h, fileSize);
  Put16(h, 0);
  Put16(h, 0);
  Put32(h, dataOffset);
  Put32(h, static_cast<uint32_t>(l.headerSize));
  uint16_t bitCount = final ? static_cast<uint16_t>(l.depth) : 0;
  if (l.core) {
    Put16(h, static_cast<uint32_t>(l.width));
    Put16(h, static_cast<uint32_t>(l.height));
    Put16(h, 1);
    Put16(h, bitCount);
    return h;
  }
  Put32(h, static_cast<uint32_t>(l.width));
  Put32(h, static_cast<uint32_t>(l.height));
  Put16(h, 1);
  Put16(h, bitCount);
  Put32(h, l.compression);
  Put32(h, imageSize);
  Put32(h, PixelsPerMetre(params.HorizontalDpi()));
  Put32(h, PixelsPerMetre(params.VerticalDpi()));
  Put32(h, l.depth <= 8 ? 1u << l.depth : 0u);
  Put32(h, 1u << (l.depth % 32));
  h.resize(14 + static_cast<size_t>(l.headerSize), 0);
  return h;
}

void PutColorTable(std::vector<uint8_t>& out, const std::vector<TImRGB>& map, bool core) {
  for (const TImRGB& c : map) {
    out.push_back(c.b);
    out.push_back(c.g);
    out.push_back(c.r);
    if (!core) out.push_back(0);
  }
}

// An imRGB24 copy of any image that is not already imRGB24 (or, with keepPal8, imPal8).
// Null when the image can be read as it is.
std::unique_ptr<TImBitmap> WorkingCopy(TImBitmap& image, bool keepPal8) {
  TImPixelLayout f = image.PixelFormat();
  if (f == imRGB24 || (keepPal8 && f == imPal8)) return nullptr;
  auto copy = std::make_unique<TImBitmap>();
  copy->CopyFrom(&image);
  copy->SetPixelFormat(imRGB24);
  return copy;
}

int32_t PackedAt(const uint8_t* p) { return (p[2] << 16) | (p[1] << 8) | p[0]; }

// Writes rows bottom-up, each produced into `row` by `fill(y)`, reporting progress and
// honouring the abort flag before each one.
template <typename TFill>
void WriteRows(std::ostream& stream, const TBmpLayout& l, ProgressContext& progress, TFill fill) {
  for (int y = l.height - 1; y >= 0; --y) {
    progress.ProgressRows();
    if (progress.Aborted()) return;
    const std::vector<uint8_t>& bytes = fill(y);
    WriteChecked(stream, bytes.data(), bytes.size(), progress);
    ++progress.RowsDone;
  }
}

void WriteTrueColor(std::ostream& stream, TImBitmap& image, const TBmpLayout& l,
                    ProgressContext& progress) {
  std::unique_ptr<TImBitmap> copy = WorkingCopy(image, false);
  TImBitmap& source = copy ? *copy : image;
  std::vector<uint8_t> row(static_cast<size_t>(l.rowLength), 0);
  WriteRows(stream, l, progress, [&](int y) -> const std::vector<uint8_t>& {
    const uint8_t* src = source.RowData(y);
    if (l.depth == 24) {
      std::memcpy(row.data(), src, static_cast<size_t>(l.width) * 3);
    } else {
      uint8_t* dst = row.data();
      for (int x = 0; x < l.width; ++x, src += 3, dst += 4) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
        dst[3] = image.AlphaAt(x, y);
      }
    }
    return row;
  });
}

void WritePalette(std::ostream& stream, TImBitmap& image, TIOParamsVals& params,
                  const TBmpLayout& l, ProgressContext& progress) {
  // A palette image keeps its indices only where the table holds all 256 of them; at 4 bits
  // its colours are reduced like any other image's, not its indices cut to their low bits.
  std::unique_ptr<TImBitmap> copy = WorkingCopy(image, l.depth == 8);
  TImBitmap& source = copy ? *copy : image;
  const int colors = 1 << l.depth;
  params.ColorMap.assign(static_cast<size_t>(colors), TImRGB{});
  params.ColorMapCount = colors;
  TImQuantizer quantizer(source, -1, colors, params.ColorMap.data());

  std::vector<uint8_t> table;
  PutColorTable(table, params.ColorMap, l.core);
  WriteChecked(stream, table.data(), table.size(), progress);

  const bool pal8 = source.PixelFormat() == imPal8;
  const uint8_t mask = static_cast<uint8_t>(colors - 1);
  std::vector<uint8_t> indices(static_cast<size_t>(std::max(l.width, l.rowLength)), 0);
  std::vector<uint8_t> out;
  // Page images come in long runs of one colour; the last lookup is kept.
  int32_t lastColor = -1;
  uint8_t lastIndex = 0;
  WriteRows(stream, l, progress, [&](int y) -> const std::vector<uint8_t>& {
    const uint8_t* src = source.RowData(y);
    if (pal8) {
      std::memcpy(indices.data(), src, static_cast<size_t>(l.width));
    } else {
      for (int x = 0; x < l.width; ++x, src += 3) {
        int32_t color = PackedAt(src);
        if (color != lastColor) {
          lastColor = color;
          lastIndex = static_cast<uint8_t>(quantizer.IndexOf(color)) & mask;
        }
        indices[x] = lastIndex;
      }
    }
    out.clear();
    if (l.rle) {
      EncodeBmpRleRow(indices.data(), l.width, l.depth == 4, out);
    } else if (l.depth == 8) {
      out.assign(indices.begin(), indices.begin() + l.rowLength);
      std::fill(out.begin() + l.width, out.end(), 0);
    } else {
      out.assign(static_cast<size_t>(l.rowLength), 0);
      for (int x = 0; x < l.width; ++x) {
        out[x / 2] |= static_cast<uint8_t>(x % 2 == 0 ? indices[x] << 4 : indices[x]);
      }
    }
    return out;
  });
  if (l.rle && !progress.Aborted()) {
    static const uint8_t kEndOfBitmap[2] = {0, 1};
    WriteChecked(stream, kEndOfBitmap, 2, progress);
  }
}

void WriteMono(std::ostream& stream, TImBitmap& image, TIOParamsVals& params, const TBmpLayout& l,
               ProgressContext& progress) {
  const TImRGB black{0, 0, 0};
  const TImRGB white{255, 255, 255};
  std::unique_ptr<TImBitmap> copy;
  TImBitmap* source = &image;
  TImTwoColors two;
  params.ColorMap = {black, white};
  params.ColorMapCount = 2;
  if (image.PixelFormat() != imBW1) {
    copy = WorkingCopy(image, false);
    source = copy ? copy.get() : &image;
    two = DetectTwoColors(*source);
    if (two.Count == 2) {
      params.ColorMap = {two.Colors[0], two.Colors[1]};
    } else {
      // One colour or many: the buffer's own black-and-white conversion decides.
      if (!copy) {
        copy = std::make_unique<TImBitmap>();
        copy->CopyFrom(&image);
      }
      copy->SetPixelFormat(imBW1);
      source = copy.get();
    }
  }

  std::vector<uint8_t> table;
  PutColorTable(table, params.ColorMap, l.core);
  WriteChecked(stream, table.data(), table.size(), progress);

  std::vector<uint8_t> row(static_cast<size_t>(l.rowLength), 0);
  const bool fromBits = source->PixelFormat() == imBW1;
  const int32_t bitZero = PackRGB(two.Swapped ? two.Colors[1] : two.Colors[0]);
  WriteRows(stream, l, progress, [&](int y) -> const std::vector<uint8_t>& {
    const uint8_t* src = source->RowData(y);
    std::fill(row.begin(), row.end(), 0);
    if (fromBits) {
      std::memcpy(row.data(), src, static_cast<size_t>((l.width + 7) / 8));
      // Bits past the right edge are padding, not pixels.
      if (l.width % 8 != 0) row[l.width / 8] &= static_cast<uint8_t>(0xFF00 >> (l.width % 8));
    } else {
      for (int x = 0; x < l.width; ++x, src += 3) {
        bool bit = PackedAt(src) != bitZero;
        if (two.Swapped) bit = !bit;
        if (bit) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
    }
    return row;
  });
}

}  // namespace

TImTwoColors DetectTwoColors(TImBitmap& image) {
  TImTwoColors result;
  int32_t seen[2] = {-1, -1};
  for (int y = 0; y < image.Height() && result.Count < 3; ++y) {
    const uint8_t* p = image.RowData(y);
    for (int x = 0; x < image.Width(); ++x, p += 3) {
      int32_t c = PackedAt(p);
      if (c == seen[0] || c == seen[1]) continue;
      if (result.Count == 2) {
        result.Count = 3;
        break;
      }
      seen[result.Count++] = c;
    }
  }
  for (int i = 0; i < 2; ++i) result.Colors[i] = seen[i] < 0 ? TImRGB{} : UnpackRGB(seen[i]);
  if (result.Count == 2) {
    auto gray = [](const TImRGB& c) {
      return std::nearbyint((21.0 * c.r + 71.0 * c.g + 8.0 * c.b) / 100);
    };
    if (gray(result.Colors[1]) < gray(result.Colors[0])) {
      std::swap(result.Colors[0], result.Colors[1]);
      result.Swapped = true;
    }
  }
  return result;
}

void EncodeBmpRleRow(const uint8_t* idx, int n, bool rle4, std::vector<uint8_t>& out) {
  auto flush = [&](int from, int to) {
    while (from < to) {
      int k = std::min(to - from, 255);
      const uint8_t* s = idx + from;
      if (k == 1) {
        out.push_back(1);
        out.push_back(rle4 ? static_cast<uint8_t>(s[0] << 4) : s[0]);
      } else if (k == 2 && rle4) {
        out.push_back(2);
        out.push_back(static_cast<uint8_t>((s[0] << 4) | (s[1] & 0x0F)));
      } else if (k == 2) {
        out.insert(out.end(), {1, s[0], 1, s[1]});
      } else {
        out.push_back(0);
        out.push_back(static_cast<uint8_t>(k));
        int bytes = k;
        if (rle4) {
          bytes = (k + 1) / 2;
          for (int i = 0; i < k; i += 2) {
            uint8_t lo = i + 1 < k ? (s[i + 1] & 0x0F) : 0;
            out.push_back(static_cast<uint8_t>((s[i] << 4) | lo));
          }
        } else {
          out.insert(out.end(), s, s + k);
        }
        if (bytes % 2 != 0) out.push_back(0);
      }
      from += k;
    }
  };

  int p = 0;
  int anchor = 0;
  while (p < n) {
    if (p - anchor > 255) {
      flush(anchor, p);
      anchor = p;
    }
    if (p + 1 < n && idx[p] == idx[p + 1]) {
      flush(anchor, p);
      int len = 2;
      while (p + len < n && len < 255 && idx[p + len] == idx[p]) ++len;
      out.push_back(static_cast<uint8_t>(len));
      out.push_back(rle4 ? static_cast<uint8_t>((idx[p] << 4) | (idx[p] & 0x0F)) : idx[p]);
      p += len;
      anchor = p;
    } else {
      ++p;
    }
  }
  flush(anchor, n);
  out.push_back(0);
  out.push_back(0);
}

void WriteBmpStream(std::ostream& stream, TImBitmap& image, TIOParamsVals& params,
                    ProgressContext& progress) {
  // An empty image (also a size without a pixel format, whose memory holds no pixels) has no
  // valid file; say so through the abort flag and write nothing.
  if (image.IsEmpty()) {
    progress.Abort();
    return;
  }
  const std::streampos start = stream.tellp();
  const TBmpLayout l = DecideLayout(image, params);
  // The 12-byte header holds each side in 16 bits; the others hold the file size in 32. A
  // size cut to its low bits would describe another picture, so such an image is refused
  // before anything is written.
  if (l.core && (l.width > kMaxCoreSide || l.height > kMaxCoreSide))
    throw EImError(
        "The image is too large for a BMP file with the 12-byte header (at most 65535 "
        "x 65535 pixels)");
  const auto colorTableSize = l.depth <= 8 ? (int64_t{1} << l.depth) * (l.core ? 3 : 4) : 0;
  const int64_t plainSize = 14 + l.headerSize + colorTableSize + int64_t{l.rowLength} * l.height;
  if (!l.rle && plainSize > int64_t{UINT32_MAX}) throw EImError(kTooLargeForBmp);

  std::vector<uint8_t> headers = Headers(l, params, 0, 0, 0, false);
  WriteChecked(stream, headers.data(), headers.size(), progress);

  progress.RowsDone = 0;
  progress.PercentPerRow = 100.0 / l.height;
  if (l.depth == 1) {
    WriteMono(stream, image, params, l, progress);
  } else if (l.depth <= 8) {
    WritePalette(stream, image, params, l, progress);
  } else {
    WriteTrueColor(stream, image, l, progress);
  }
  if (progress.Aborted()) return;

  const std::streampos end = stream.tellp();
  // Run-length rows are as long as they come out; only now is their total known.
  if (static_cast<int64_t>(end - start) > int64_t{UINT32_MAX}) throw EImError(kTooLargeForBmp);
  const auto dataOffset = static_cast<uint32_t>(headers.size() + colorTableSize);
  const auto fileSize = static_cast<uint32_t>(end - start);
  headers = Headers(l, params, fileSize, dataOffset, fileSize - dataOffset, true);
  stream.seekp(start);
  WriteChecked(stream, headers.data(), headers.size(), progress);
  stream.seekp(end);
}
