#include "viewer/imrender.h"

#include <algorithm>
#include <cstring>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The part of the target (in target coordinates) that falls inside the clip and the destination.
struct TSpan {
  int c0, c1, r0, r1;
  bool Empty() const { return c0 >= c1 || r0 >= r1; }
};

TSpan VisibleSpan(const TImPlacement& p, const TImRows& dest) {
  const int clipL = std::max(p.Clip.Left, 0), clipR = std::min(p.Clip.Right, dest.Width);
  const int clipT = std::max(p.Clip.Top, 0), clipB = std::min(p.Clip.Bottom, dest.Height);
  return TSpan{std::max(0, clipL - p.Left), std::min(p.TargetWidth, clipR - p.Left),
               std::max(0, clipT - p.Top), std::min(p.TargetHeight, clipB - p.Top)};
}

void FillRows(TImRows dest, int x1, int y1, int x2, int y2, TColor color) {
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, dest.Width);
  y2 = std::min(y2, dest.Height);
  if (x1 >= x2 || y1 >= y2) return;
  const TImRGB c = ColorToRGB(color);
  uint8_t* first = dest.Rows[y1] + x1 * 3;
  for (int x = x1; x < x2; ++x) {
    first[(x - x1) * 3] = c.b;
    first[(x - x1) * 3 + 1] = c.g;
    first[(x - x1) * 3 + 2] = c.r;
  }
  for (int y = y1 + 1; y < y2; ++y)
    std::memcpy(dest.Rows[y] + x1 * 3, first, static_cast<size_t>(x2 - x1) * 3);
}

void PutPixel(TImRows dest, int x, int y, TColor color) {
  if (x < 0 || y < 0 || x >= dest.Width || y >= dest.Height) return;
  const TImRGB c = ColorToRGB(color);
  uint8_t* p = dest.Rows[y] + x * 3;
  p[0] = c.b;
  p[1] = c.g;
  p[2] = c.r;
}

TColor Complement(TColor c) { return ~c & 0xFFFFFF; }

}  // namespace

void RenderNearest(TImBitmap& image, const int* cols, const int* rows, const TImPlacement& place,
                   TImRows dest, TImBitmap* alpha) {
  const TSpan s = VisibleSpan(place, dest);
  if (s.Empty()) return;
  const TImPixelLayout format = image.PixelFormat();
  const int n = s.c1 - s.c0;
  std::vector<int> offsets(static_cast<size_t>(n));
  for (int d = 0; d < n; ++d) offsets[d] = cols[s.c0 + d];
  const size_t rowBytes = static_cast<size_t>(n) * 3;
  int previousRow = -1;
  uint8_t* previousDest = nullptr;
  for (int e = s.r0; e < s.r1; ++e) {
    const int row = rows[e];
    uint8_t* out = dest.Rows[place.Top + e] + (place.Left + s.c0) * 3;
    // A row that repeats the one above (zoom above 100%) is one block copy.
    if (row == previousRow && alpha == nullptr) {
      std::memcpy(out, previousDest, rowBytes);
      continue;
    }
    if (alpha != nullptr) {
      const uint8_t* a = alpha->RowData(row);
      std::vector<uint8_t> av(static_cast<size_t>(n));
      for (int d = 0; d < n; ++d) av[d] = a[offsets[d]];
      for (int d = 0; d < n; ++d) {
        const TImRGB c = image.PixelRGB(offsets[d], row);
        uint8_t* p = out + d * 3;
        p[0] = static_cast<uint8_t>(p[0] + (c.b - p[0]) * av[d] / 255);
        p[1] = static_cast<uint8_t>(p[1] + (c.g - p[1]) * av[d] / 255);
        p[2] = static_cast<uint8_t>(p[2] + (c.r - p[2]) * av[d] / 255);
      }
    } else if (format == imRGB24) {
      const uint8_t* src = image.RowData(row);
      for (int d = 0; d < n; ++d) {
        const uint8_t* p = src + offsets[d] * 3;
        out[d * 3] = p[0];
        out[d * 3 + 1] = p[1];
        out[d * 3 + 2] = p[2];
      }
    } else if (format == imBW1) {
      const uint8_t* src = image.RowData(row);
      for (int d = 0; d < n; ++d) {
        const int x = offsets[d];
        const uint8_t v = (src[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
        out[d * 3] = out[d * 3 + 1] = out[d * 3 + 2] = v;
      }
    } else {
      for (int d = 0; d < n; ++d) {
        const TImRGB c = image.PixelRGB(offsets[d], row);
        out[d * 3] = c.b;
        out[d * 3 + 1] = c.g;
        out[d * 3 + 2] = c.r;
      }
    }
    previousRow = row;
    previousDest = out;
  }
}

namespace {

constexpr int kFracBits = 17;
constexpr double kFracOne = 131072.0;

// Per target column (or row) of one axis: where it reads and with which weight.
struct TAxis {
  std::vector<int> base, frac, end;
  // For reductions: 2^40 / pixel count, rounded up, so that a mean is a multiply and a shift.
  std::vector<uint64_t> recip;
  bool enlarge = false;
  bool identity = false;
};

// A sum of at most 255 * count divided by count: exact through the reciprocal as long as
// 255 * count^2 < 2^40, which holds for every count below 65 000.
constexpr int kRecipLimit = 65000;
inline unsigned MeanOf(unsigned sum, int count, uint64_t recip) {
  if (count < kRecipLimit) return static_cast<unsigned>((sum * recip) >> 40);
  return sum / static_cast<unsigned>(count);
}

// The reducing horizontal pass over one row: target column i is the truncated mean of the
// pixels base[i]..end[i]. A page capture reduced to fit reads every pixel of every row, so
// this loop is nearly the whole cost of the fit-zoom filter.
void ReduceRow(const uint8_t* src, const TAxis& ax, int nc, uint8_t* out) {
#if defined(__SSE2__)
  // 16 pixels are three 16-byte registers, and a channel's bytes sit at different offsets in
  // each: the three masked registers of one channel combine into one without overlap, and a
  // SAD against zero adds up its 16 bytes.
  alignas(16) static const uint8_t kMasks[3][3][16] = {
      {{255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255},
       {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0},
       {0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0}},
      {{0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0},
       {255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255},
       {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0}},
      {{0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0},
       {0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0},
       {255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255}},
  };
  auto mask = [](int c, int r) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(kMasks[c][r]));
  };
  const __m128i m00 = mask(0, 0), m01 = mask(0, 1), m02 = mask(0, 2);
  const __m128i m10 = mask(1, 0), m11 = mask(1, 1), m12 = mask(1, 2);
  const __m128i m20 = mask(2, 0), m21 = mask(2, 1), m22 = mask(2, 2);
  const __m128i zero = _mm_setzero_si128();
  auto lanes = [](__m128i v) {
    return static_cast<unsigned>(_mm_cvtsi128_si32(v) + _mm_cvtsi128_si32(_mm_srli_si128(v, 8)));
  };
#endif
  for (int i = 0; i < nc; ++i) {
    const int count = ax.end[i] - ax.base[i] + 1;
    const uint8_t* p = src + ax.base[i] * 3;
    unsigned sb = 0, sg = 0, sr = 0;
    int k = 0;
#if defined(__SSE2__)
    if (count >= 16) {
      __m128i a0 = zero, a1 = zero, a2 = zero;
      for (; k + 16 <= count; k += 16, p += 48) {
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
        const __m128i c0 = _mm_or_si128(
            _mm_or_si128(_mm_and_si128(v0, m00), _mm_and_si128(v1, m01)), _mm_and_si128(v2, m02));
        const __m128i c1 = _mm_or_si128(
            _mm_or_si128(_mm_and_si128(v0, m10), _mm_and_si128(v1, m11)), _mm_and_si128(v2, m12));
        const __m128i c2 = _mm_or_si128(
            _mm_or_si128(_mm_and_si128(v0, m20), _mm_and_si128(v1, m21)), _mm_and_si128(v2, m22));
        a0 = _mm_add_epi64(a0, _mm_sad_epu8(c0, zero));
        a1 = _mm_add_epi64(a1, _mm_sad_epu8(c1, zero));
        a2 = _mm_add_epi64(a2, _mm_sad_epu8(c2, zero));
      }
      sb = lanes(a0);
      sg = lanes(a1);
      sr = lanes(a2);
    }
#endif
    for (; k < count; ++k, p += 3) {
      sb += p[0];
      sg += p[1];
      sr += p[2];
    }
    const uint64_t recip = ax.recip[i];
    out[i * 3] = static_cast<uint8_t>(MeanOf(sb, count, recip));
    out[i * 3 + 1] = static_cast<uint8_t>(MeanOf(sg, count, recip));
    out[i * 3 + 2] = static_cast<uint8_t>(MeanOf(sr, count, recip));
  }
}

// Below this much source, a second thread costs more to start than it saves.
constexpr int64_t kParallelBytes = int64_t{8} << 20;

// Asks for the cache lines of [p, p + bytes) without waiting for them.
inline void Prefetch(const uint8_t* p, size_t bytes) {
  for (size_t k = 0; k < bytes; k += 64) __builtin_prefetch(p + k);
}

TAxis MakeAxis(int from, int to, int first, int last, bool withEpsilon) {
  TAxis a;
  const double f = static_cast<double>(to) / from;
  a.identity = to == from;
  a.enlarge = f > 1.0;
  for (int i = first; i < last; ++i) {
    const double pos = i / f;
    const int r = std::min(static_cast<int>(pos), from - 1);
    a.base.push_back(r);
    a.frac.push_back(static_cast<int>((pos - r) * kFracOne));
    const double endPos = std::min(i + 1, to - 1) / f + (withEpsilon ? 1e-10 : 0.0);
    a.end.push_back(std::clamp(static_cast<int>(endPos), r, from - 1));
    const uint64_t count = static_cast<uint64_t>(a.end.back() - r + 1);
    a.recip.push_back(((uint64_t{1} << 40) + count - 1) / count);
  }
  return a;
}

}  // namespace

void RenderFastLinear(TImBitmap& image, const TImRect& source, const TImPlacement& place,
                      TImRows dest) {
  const int w = source.Width(), h = source.Height();
  const int tw = place.TargetWidth, th = place.TargetHeight;
  if (w <= 0 || h <= 0 || tw <= 0 || th <= 0) return;
  if (source.Left < 0 || source.Top < 0 || source.Right > image.Width() ||
      source.Bottom > image.Height() || image.PixelFormat() != imRGB24)
    return;
  const TSpan s = VisibleSpan(place, dest);
  if (s.Empty()) return;
  TAxis ax = MakeAxis(w, tw, s.c0, s.c1, true);
  TAxis ay = MakeAxis(h, th, s.r0, s.r1, false);
  // Only a picture that keeps its size on both axes is copied; an axis of factor 1 next to a
  // scaled one goes through the averaging pass like any reduction.
  if (!(ax.identity && ay.identity)) ax.identity = ay.identity = false;
  const int nc = s.c1 - s.c0, nr = s.r1 - s.r0;

  // Source rows the visible target rows read from.
  auto lastRowOf = [&](int k) {
    if (ay.identity) return ay.base[k];
    return ay.enlarge ? std::min(ay.base[k] + 1, h - 1) : ay.end[k];
  };
  const int rowLo = ay.base[0], rowHi = lastRowOf(nr - 1);

  // Horizontal pass into a work image nc wide and (rowHi - rowLo + 1) high.
  const size_t workStride = static_cast<size_t>(nc) * 3;
  std::vector<uint8_t> work(workStride * (rowHi - rowLo + 1));
  auto horizontal = [&](const uint8_t* src, int y) {
    uint8_t* out = work.data() + (y - rowLo) * workStride;
    if (ax.identity) {
      std::memcpy(out, src + ax.base[0] * 3, workStride);
    } else if (ax.enlarge) {
      for (int i = 0; i < nc; ++i) {
        const uint8_t* a = src + ax.base[i] * 3;
        const uint8_t* b = src + std::min(ax.base[i] + 1, w - 1) * 3;
        const int q = ax.frac[i];
        for (int c = 0; c < 3; ++c)
          out[i * 3 + c] = static_cast<uint8_t>(a[c] + (((b[c] - a[c]) * q) >> kFracBits));
      }
    } else {
      ReduceRow(src, ax, nc, out);
    }
  };
  if (image.Location() == imTempFile) {
    // One row mapped at a time: each pointer holds only until the next RowData.
    for (int y = rowHi; y >= rowLo; --y)
      horizontal(image.RowData(source.Top + y) + source.Left * 3, y);
  } else {
    // Rows in memory stay where they are, so a reduction that reads a whole page capture
    // (the fit zoom: every pixel of every row, some 75 MB) runs in two row bands at once.
    // It waits on memory, not on arithmetic, and one core alone does not keep enough reads
    // in flight; reads are also requested a few rows ahead of use.
    std::vector<const uint8_t*> rows(static_cast<size_t>(rowHi - rowLo + 1));
    for (int y = rowLo; y <= rowHi; ++y) rows[y - rowLo] = image.RowData(source.Top + y);
    const size_t spanFirst = static_cast<size_t>(source.Left + ax.base[0]) * 3;
    const size_t spanBytes = ax.enlarge || ax.identity
                                 ? static_cast<size_t>(w) * 3
                                 : static_cast<size_t>(ax.end[nc - 1] - ax.base[0] + 1) * 3;
    auto band = [&](int from, int to) {  // rows to..from, bottom one first
      constexpr int kAhead = 3;
      for (int y = from; y >= to; --y) {
        if (y - kAhead >= to) Prefetch(rows[y - kAhead - rowLo] + spanFirst, spanBytes);
        horizontal(rows[y - rowLo] + source.Left * 3, y);
      }
    };
    const int64_t bytes = static_cast<int64_t>(rows.size()) * static_cast<int64_t>(spanBytes);
    if (bytes >= kParallelBytes && std::thread::hardware_concurrency() >= 2) {
      const int middle = rowLo + (rowHi - rowLo + 1) / 2;
      std::thread helper([&] { band(middle - 1, rowLo); });
      band(rowHi, middle);
      helper.join();
    } else {
      // Bottom row first: image rows lie bottom-up in memory, so this reads one ascending
      // stream that the processor's prefetcher can follow across rows.
      band(rowHi, rowLo);
    }
  }

  // Vertical pass into the destination.
  std::vector<unsigned> sums(workStride);
  for (int k = 0; k < nr; ++k) {
    uint8_t* out = dest.Rows[place.Top + s.r0 + k] + (place.Left + s.c0) * 3;
    const int l = ay.base[k];
    const uint8_t* a = work.data() + (l - rowLo) * workStride;
    if (ay.identity) {
      std::memcpy(out, a, workStride);
    } else if (ay.enlarge) {
      const uint8_t* b = work.data() + (std::min(l + 1, h - 1) - rowLo) * workStride;
      const int m = ay.frac[k];
      for (size_t c = 0; c < workStride; ++c)
        out[c] = static_cast<uint8_t>(a[c] + (((b[c] - a[c]) * m) >> kFracBits));
    } else {
      const int count = ay.end[k] - l + 1;
      std::fill(sums.begin(), sums.end(), 0u);
      // Separate arrays: said so, the compiler adds whole vectors instead of one byte at a time.
      unsigned* __restrict total = sums.data();
      for (int r = 0; r < count; ++r, a += workStride) {
        const uint8_t* __restrict row = a;
        for (size_t c = 0; c < workStride; ++c) total[c] += row[c];
      }
      const uint64_t recip = ay.recip[k];
      for (size_t c = 0; c < workStride; ++c)
        out[c] = static_cast<uint8_t>(MeanOf(sums[c], count, recip));
    }
  }
}

void ResampleFastLinear(TImBitmap& image, const TImRect& source, int targetWidth, int targetHeight,
                        TImBitmap& result) {
  result.AllocateBuffer(targetWidth, targetHeight, imRGB24);
  if (result.IsEmpty()) return;
  std::vector<uint8_t*> rows(static_cast<size_t>(targetHeight));
  for (int y = 0; y < targetHeight; ++y) rows[y] = result.RowData(y);
  TImPlacement place{targetWidth, targetHeight, 0, 0, {0, 0, targetWidth, targetHeight}};
  RenderFastLinear(image, source, place, TImRows{rows.data(), targetWidth, targetHeight});
}

void PaintBackground(TImRows dest, const TImBackground& bg) {
  const int w = dest.Width, h = dest.Height;
  if (w <= 0 || h <= 0) return;
  const TColor inverse = Complement(bg.Color);
  switch (bg.Style) {
    case imbsSolid:
      FillRows(dest, 0, 0, w, h, bg.Color);
      break;
    case imbsHorizontal:
    case imbsVertical:
    case imbsFDiagonal:
    case imbsBDiagonal:
    case imbsCross:
    case imbsDiagCross: {
      // Hatch lines in the background colour over the white a hatch brush leaves between them.
      FillRows(dest, 0, 0, w, h, clWhite);
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          const bool hor = y % 8 == 0, ver = x % 8 == 0;
          const bool fd = ((x - y) & 7) == 0, bd = ((x + y) & 7) == 0;
          bool on = false;
          switch (bg.Style) {
            case imbsHorizontal:
              on = hor;
              break;
            case imbsVertical:
              on = ver;
              break;
            case imbsFDiagonal:
              on = fd;
              break;
            case imbsBDiagonal:
              on = bd;
              break;
            case imbsCross:
              on = hor || ver;
              break;
            default:
              on = fd || bd;
              break;
          }
          if (on) PutPixel(dest, x, y, bg.Color);
        }
      }
      break;
    }
    case imbsChessboard: {
      const int size = std::max(bg.ChessboardSize, 1);
      for (int y = 0; y < h; y += size)
        for (int x = 0; x < w; x += size)
          FillRows(dest, x, y, x + size, y + size,
                   ((x / size + y / size) & 1) == 0 ? inverse : bg.Color);
      break;
    }
    case imbsDiagonals: {
      FillRows(dest, 0, 0, w, h, bg.Color);
      for (int y = 0; y < h; ++y) {
        const int x = h > 1 ? static_cast<int>(static_cast<int64_t>(y) * (w - 1) / (h - 1)) : 0;
        PutPixel(dest, x, y, inverse);
        PutPixel(dest, w - 1 - x, y, inverse);
      }
      break;
    }
    case imbsCropped: {
      FillRows(dest, 0, 0, w, h, clBtnFace);
      const TImRect& r = bg.ImageRect;
      if (r.Width() >= 2 && r.Height() >= 2) {
        // A sunken edge two pixels wide around the picture.
        FillRows(dest, r.Left - 2, r.Top - 2, r.Right + 2, r.Top, clBtnShadow);
        FillRows(dest, r.Left - 2, r.Top - 2, r.Left, r.Bottom + 2, clBtnShadow);
        FillRows(dest, r.Left - 2, r.Bottom, r.Right + 2, r.Bottom + 2, clBtnHighlight);
        FillRows(dest, r.Right, r.Top - 2, r.Right + 2, r.Bottom + 2, clBtnHighlight);
      }
      break;
    }
    case imbsCropShadow: {
      FillRows(dest, 0, 0, w, h, clBtnFace);
      const TImRect& r = bg.ImageRect;
      FillRows(dest, r.Right, r.Top + 5, r.Right + 5, r.Bottom + 5, clBtnShadow);
      FillRows(dest, r.Left + 5, r.Bottom, r.Right + 5, r.Bottom + 5, clBtnShadow);
      break;
    }
    case imbsGradient: {
      const TImRGB a = ColorToRGB(bg.Color), b = ColorToRGB(bg.GradientEnd);
      for (int y = 0; y < h; ++y) {
        const int t = h > 1 ? y : 0, n = h > 1 ? h - 1 : 1;
        const TColor c = RGBToColor(TImRGB{static_cast<uint8_t>(a.b + (b.b - a.b) * t / n),
                                           static_cast<uint8_t>(a.g + (b.g - a.g) * t / n),
                                           static_cast<uint8_t>(a.r + (b.r - a.r) * t / n)});
        FillRows(dest, 0, y, w, y + 1, c);
      }
      break;
    }
  }
}
