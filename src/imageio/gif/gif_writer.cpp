#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

#include "imageio/gif/gif_lzw.h"
#include "imageio/gif/imquantizer.h"
#include "imageio/imwriters.h"

namespace {

// The header fields hold 16 bits; a larger image cannot be described in a GIF at all.
constexpr int kMaxGifSide = 65535;

class TGifOut {
 public:
  TGifOut(std::ostream& stream, ProgressContext& progress) : stream_(stream), progress_(progress) {}

  void Byte(int v) { bytes_.push_back(static_cast<uint8_t>(v & 0xFF)); }
  void Word(int v) {
    Byte(v);
    Byte(v >> 8);
  }
  void Bytes(const void* data, size_t count) {
    const auto* p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + count);
  }
  // Sends what was collected through the checked write, so a short write raises the abort flag.
  void Flush() {
    if (!bytes_.empty()) WriteChecked(stream_, bytes_.data(), bytes_.size(), progress_);
    bytes_.clear();
  }

 private:
  std::ostream& stream_;
  ProgressContext& progress_;
  std::vector<uint8_t> bytes_;
};

// Gray level rounded to the nearest integer, halves to the even neighbour.
int RoundedGray(const TImRGB& c) {
  const int weighted = 21 * c.r + 71 * c.g + 8 * c.b;
  int gray = weighted / 100;
  const int rest = weighted % 100;
  if (rest > 50 || (rest == 50 && (gray & 1) != 0)) ++gray;
  return gray;
}

// Indices of a picture that has exactly two colours: 0 for the darker one. Returns false (and
// leaves `indices` unspecified) for one colour or more than two.
bool TwoColourIndices(TImBitmap& image, uint8_t* indices) {
  const int width = image.Width();
  const int height = image.Height();
  TImRGB colours[2];
  int found = 0;
  for (int y = 0; y < height; ++y) {
    uint8_t* out = indices + static_cast<size_t>(y) * width;
    for (int x = 0; x < width; ++x) {
      TImRGB c = image.PixelRGB(x, y);
      if (found == 0 || c == colours[0]) {
        colours[0] = c;
        found = std::max(found, 1);
        out[x] = 0;
      } else if (found == 1 || c == colours[1]) {
        colours[1] = c;
        found = 2;
        out[x] = 1;
      } else {
        return false;
      }
    }
  }
  if (found != 2) return false;
  // Darker first; a tie keeps the order in which the colours were met.
  if (RoundedGray(colours[1]) < RoundedGray(colours[0])) {
    const size_t count = static_cast<size_t>(width) * height;
    for (size_t i = 0; i < count; ++i) indices[i] ^= 1;
  }
  return true;
}

// One index byte per pixel of an imBW1 image, most significant bit first.
void ExpandBits(TImBitmap& image, uint8_t* indices) {
  const int width = image.Width();
  for (int y = 0; y < image.Height(); ++y) {
    const uint8_t* row = image.RowData(y);
    uint8_t* out = indices + static_cast<size_t>(y) * width;
    for (int x = 0; x < width; ++x) out[x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
  }
}

// First of the first `count` palette entries with the smallest sum of channel differences.
int NearestEntry(const TImRGB* palette, int count, const TImRGB& colour) {
  int best = 0;
  int bestSum = 1000;
  for (int i = 0; i < count; ++i) {
    int sum = std::abs(palette[i].r - colour.r) + std::abs(palette[i].g - colour.g) +
              std::abs(palette[i].b - colour.b);
    if (sum < bestSum) {
      bestSum = sum;
      best = i;
    }
  }
  return best;
}

// Whether any pixel of the image is less than opaque. An alpha plane that is opaque all over
// asks for no transparency: at one bit it would otherwise take white's index for itself.
// Pixels beyond a smaller alpha plane count as opaque, as AlphaAt has them.
bool HasTransparentPixels(TImBitmap& image) {
  // Asked first: AlphaBuffer makes a plane where there is none.
  if (!image.HasAlphaBuffer()) return false;
  TImBitmap* alpha = image.AlphaBuffer();
  if (alpha == nullptr) return false;
  const int width = std::min(image.Width(), alpha->Width());
  for (int y = 0; y < std::min(image.Height(), alpha->Height()); ++y) {
    const uint8_t* a = alpha->RowData(y);
    for (int x = 0; x < width; ++x)
      if (a[x] < 255) return true;
  }
  return false;
}

// Quantizer indices of an imRGB24 image. Page captures are mostly long runs of one colour, so
// a run reuses the index of its first pixel; the lookup itself has no side effects.
void QuantizeRgbRows(TImBitmap& image, const TImQuantizer& quantizer, uint8_t* indices) {
  const int width = image.Width();
  for (int y = 0; y < image.Height(); ++y) {
    const uint8_t* row = image.RowData(y);
    uint8_t* out = indices + static_cast<size_t>(y) * width;
    int32_t lastColour = -1;
    uint8_t lastIndex = 0;
    for (int x = 0; x < width; ++x, row += 3) {
      int32_t colour = (row[2] << 16) | (row[1] << 8) | row[0];
      if (colour != lastColour) {
        lastColour = colour;
        lastIndex = static_cast<uint8_t>(quantizer.IndexOf(colour));
      }
      out[x] = lastIndex;
    }
  }
}

}  // namespace

void WriteGifStream(std::ostream& stream, TImBitmap& image, TIOParamsVals& params,
                    ProgressContext& progress) {
  progress.Progress(0);
  if (progress.Aborted()) return;
  const int width = image.Width();
  const int height = image.Height();
  if (image.IsEmpty()) {
    progress.Abort();
    return;
  }
  if (width > kMaxGifSide || height > kMaxGifSide)
    throw EImError("The image is too large for a GIF file (at most 65535 x 65535 pixels)");

  // Bits per pixel of the file; the colour table holds 2^bits entries of a 256-entry palette.
  const int bits = std::clamp<int>(params.BitsPerChannel, 1, 8);
  const bool hasAlpha = HasTransparentPixels(image);
  const int colours = hasAlpha ? (1 << bits) - 1 : (1 << bits);
  if (hasAlpha) params.GifTransparent = true;

  std::array<TImRGB, 256> palette{};
  std::vector<uint8_t> indices(static_cast<size_t>(width) * height);
  int background = 0;
  int transparent = 0;

  if (bits == 1) {
    palette[0] = TImRGB{0, 0, 0};
    palette[1] = TImRGB{255, 255, 255};
    if (image.PixelFormat() == imBW1) {
      ExpandBits(image, indices.data());
    } else if (!TwoColourIndices(image, indices.data())) {
      TImBitmap mono;
      mono.CopyFrom(&image);
      mono.SetPixelFormat(imBW1);
      ExpandBits(mono, indices.data());
    }
    background = NearestEntry(palette.data(), colours, params.GifBackgroundColor);
    transparent =
        hasAlpha ? colours : NearestEntry(palette.data(), colours, params.GifTransparentColor);
  } else {
    // The quantizer and the pixel loop read imPal8 and imRGB24; anything else goes through an
    // imRGB24 copy so the caller's image stays as it is. A palette image keeps its indices only
    // when all 256 fit the table: fewer bits (or the entry kept for transparency) need its
    // colours reduced, which the quantizer does from the colours themselves.
    std::unique_ptr<TImBitmap> copy;
    TImBitmap* working = &image;
    const bool keepPalette = image.PixelFormat() == imPal8 && colours == 256;
    if (image.PixelFormat() != imRGB24 && !keepPalette) {
      copy = std::make_unique<TImBitmap>();
      copy->CopyFrom(&image);
      copy->SetPixelFormat(imRGB24);
      working = copy.get();
    }
    TImQuantizer quantizer(*working, -1, colours, palette.data());
    if (working->PixelFormat() == imPal8) {
      for (int y = 0; y < height; ++y) {
        const uint8_t* row = working->RowData(y);
        std::copy(row, row + width, indices.begin() + static_cast<size_t>(y) * width);
      }
    } else {
      QuantizeRgbRows(*working, quantizer, indices.data());
    }
    if (hasAlpha) {
      // Row by row rather than through AlphaAt: a page-sized image has millions of pixels.
      // Pixels beyond a smaller alpha plane count as opaque, as AlphaAt has them.
      TImBitmap* alpha = image.AlphaBuffer();
      const int alphaWidth = std::min(width, alpha->Width());
      for (int y = 0; y < std::min(height, alpha->Height()); ++y) {
        const uint8_t* a = alpha->RowData(y);
        uint8_t* out = indices.data() + static_cast<size_t>(y) * width;
        for (int x = 0; x < alphaWidth; ++x)
          if (a[x] < 255) out[x] = static_cast<uint8_t>(colours);
      }
    }
    if (working->PixelFormat() == imRGB24) {
      // A colour the image does not hold has no index of its own. 255 is inside a 256-entry
      // table (and no pixel uses it there unless the image has 256 colours); a smaller table
      // needs an index of its own size, as decoders refuse a background beyond the table: the
      // nearest entry for the background, an entry no pixel uses for the transparent colour
      // (so that nothing turns transparent).
      const int table = 1 << bits;
      const int unused = quantizer.ExactCount() < table ? quantizer.ExactCount() : 255;
      const int backgroundIndex = quantizer.IndexOf(PackRGB(params.GifBackgroundColor));
      background = backgroundIndex >= 0 ? backgroundIndex
                   : table == 256
                       ? 255
                       : NearestEntry(palette.data(), colours, params.GifBackgroundColor);
      const int transparentIndex = quantizer.IndexOf(PackRGB(params.GifTransparentColor));
      transparent = hasAlpha                ? colours
                    : transparentIndex >= 0 ? transparentIndex
                    : table == 256          ? 255
                                            : unused;
    } else {
      background = NearestEntry(palette.data(), colours, params.GifBackgroundColor);
      transparent =
          hasAlpha ? colours : NearestEntry(palette.data(), colours, params.GifTransparentColor);
    }
  }

  progress.Progress(30);
  if (progress.Aborted()) return;

  TGifOut out(stream, progress);
  // A short signature is completed from the standard one so the header keeps its size.
  std::string signature = params.GifSignature.substr(0, 6);
  signature += std::string("GIF89a").substr(signature.size());
  out.Bytes(signature.data(), 6);
  out.Word(width);
  out.Word(height);
  out.Byte(0x80 | ((bits - 1) << 4) | (bits - 1));
  out.Byte(background);
  out.Byte(0);
  for (int i = 0; i < (1 << bits); ++i) {
    // Entries from `colours` on (the reserved transparent one) stay black.
    const TImRGB& c = palette[i];
    out.Byte(i < colours ? c.r : 0);
    out.Byte(i < colours ? c.g : 0);
    out.Byte(i < colours ? c.b : 0);
  }
  out.Bytes("\x21\xF9\x04", 3);
  out.Byte((params.GifTransparent ? 1 : 0) | 0x08);
  out.Word(params.GifDelayTime);
  out.Byte(transparent);
  out.Byte(0);
  out.Byte(0x2C);
  out.Word(params.GifImageLeft);
  out.Word(params.GifImageTop);
  out.Word(width);
  out.Word(height);
  out.Byte(params.GifInterlaced ? 0x40 : 0x00);
  out.Flush();

  progress.Progress(70);
  if (progress.Aborted()) return;

  const TGifLzwEncoder& encoder =
      params.GifLzwEncoder ? params.GifLzwEncoder : DefaultGifLzwEncoder;
  if (!encoder) {
    progress.Abort();
    return;
  }
  encoder(stream, height, width, params.GifInterlaced, indices.data(), bits);
  if (!stream.good()) progress.Abort();
  indices = {};

  out.Bytes("\x21\xFE", 2);
  for (const std::string& comment : params.GifComments) {
    // Sub-blocks hold at most 255 bytes, and an empty one would end the extension early.
    for (size_t pos = 0; pos < comment.size(); pos += 255) {
      size_t length = std::min<size_t>(255, comment.size() - pos);
      out.Byte(static_cast<int>(length));
      out.Bytes(comment.data() + pos, length);
    }
  }
  out.Byte(0);
  out.Byte(0x3B);
  out.Flush();
  progress.Progress(100);
}
