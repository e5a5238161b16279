#include "imageio/gif/imquantizer.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

int RedOf(int32_t color) { return (color >> 16) & 0xFF; }
int GreenOf(int32_t color) { return (color >> 8) & 0xFF; }
int BlueOf(int32_t color) { return color & 0xFF; }

bool IsGrayImage(TImBitmap& image) {
  switch (image.PixelFormat()) {
    case imPal8:
      for (int i = 0; i < image.PaletteCount(); ++i) {
        TImRGB c = image.GetPaletteEntry(i);
        if (c.r != c.g || c.g != c.b) return false;
      }
      return true;
    case imRGB24:
      for (int y = 0; y < image.Height(); ++y) {
        const uint8_t* p = image.RowData(y);
        for (int x = 0; x < image.Width(); ++x, p += 3) {
          if (p[0] != p[1] || p[1] != p[2]) return false;
        }
      }
      return true;
    default:
      return true;
  }
}

int32_t PackedPixel(const uint8_t* p) { return (p[2] << 16) | (p[1] << 8) | p[0]; }

}  // namespace

// Distinct colours in first-seen order, found through a small open-addressing table so that a
// page of a few hundred colours does not cost a linear search per pixel.
struct TImQuantizer::TExactColors {
  explicit TExactColors(int capacity) {
    size_t size = 64;
    while (size < static_cast<size_t>(capacity) * 4) size *= 2;
    keys_.assign(size, -1);
    values_.assign(size, 0);
  }

  // Index of the colour, or -1.
  int Find(int32_t color) const {
    size_t slot = Slot(color);
    while (keys_[slot] != -1) {
      if (keys_[slot] == color) return values_[slot];
      slot = (slot + 1) & (keys_.size() - 1);
    }
    return -1;
  }

  void Add(int32_t color) {
    size_t slot = Slot(color);
    while (keys_[slot] != -1) slot = (slot + 1) & (keys_.size() - 1);
    keys_[slot] = color;
    values_[slot] = static_cast<int32_t>(colors_.size());
    colors_.push_back(color);
  }

  const std::vector<int32_t>& Colors() const { return colors_; }

  size_t Slot(int32_t color) const {
    return (static_cast<uint32_t>(color) * 2654435761u >> 8) & (keys_.size() - 1);
  }

  std::vector<int32_t> keys_;
  std::vector<int32_t> values_;
  std::vector<int32_t> colors_;
};

// --- the self-organising network (NeuQuant)

struct TImQuantizer::TNeuQuant {
  static constexpr int kNetBiasShift = 4;
  static constexpr int kInitAlpha = 1024;
  static constexpr int kAlphaRadBias = 1 << 18;
  int netsize = 0;
  int maxnetpos = 0;
  int initrad = 0;
  int initradius = 0;
  int alphadec = 0;
  int width = 0;
  int height = 0;
  int64_t lengthcount = 0;
  int samplefac = 1;
  // While learning, the neurons' channels live in one array per channel (the contest reads
  // every neuron for every sample); Unbias gathers them into `network`.
  std::vector<int32_t> blue, green, red;
  std::vector<std::array<int32_t, 4>> network;  // blue, green, red, palette index
  std::array<int32_t, 256> netindex{};
  std::vector<int32_t> bias;
  std::vector<int32_t> freq;
  std::vector<int32_t> radpower;

  TNeuQuant(int colors, int w, int h, int quality)
      : netsize(colors),
        maxnetpos(colors - 1),
        initrad(colors / 8),
        initradius(colors / 8 * 64),
        width(w),
        height(h),
        lengthcount(static_cast<int64_t>(w) * h * 3),
        samplefac(SampleFactor(w, h, quality)),
        blue(colors),
        green(colors),
        red(colors),
        network(colors),
        bias(colors, 0),
        freq(colors, 0),
        radpower(std::max(colors / 8, 1), 0) {
    for (int i = 0; i < netsize; ++i) {
      int32_t v = (i * 4096) / netsize;
      blue[i] = green[i] = red[i] = v;
      freq[i] = 65536 / netsize;
    }
  }

  void SetRadPower(int rad, int alpha) {
    for (int j = 0; j < rad; ++j) {
      radpower[j] = alpha * (((rad * rad - j * j) * 256) / (rad * rad));
    }
  }

  static int RadOf(int radius) {
    int rad = radius / 64;
    return rad <= 1 ? 0 : rad;
  }

  // The contest: every neuron's distance from the sample and its biased distance, with the
  // frequency and bias updates every neuron takes part in. The winners are the first neurons
  // with the smallest distance and the smallest biased distance, as the strict comparisons of
  // a neuron-by-neuron walk would keep them.
  int Contest(int b, int g, int r) {
    int bestpos = 0;
    int bestbiaspos = 0;
    if (netsize <= (1 << kSmallIndexBits)) {
      Measure<int32_t, kSmallIndexBits>(b, g, r, bestpos, bestbiaspos);
    } else {
      Measure<int64_t, 32>(b, g, r, bestpos, bestbiaspos);
    }
    freq[bestpos] += 64;
    bias[bestpos] -= 65536;
    return bestbiaspos;
  }

  // A distance stays below 2^14 and a biased distance within +-2^20 (a bias is an int32
  // shifted right by 12). Keyed as value * 2^IndexBits + position, the smallest key is the
  // first neuron with the smallest value, so that a plain minimum finds the winner; for
  // networks of up to 1024 neurons the keys fit 32 bits.
  static constexpr int kSmallIndexBits = 10;

  template <typename TKey, int IndexBits>
  void Measure(int b, int g, int r, int& bestpos, int& bestbiaspos) {
    TKey lowest = std::numeric_limits<TKey>::max();
    TKey lowestBiased = std::numeric_limits<TKey>::max();
    MeasureNeurons<TKey, IndexBits>(blue.data(), green.data(), red.data(), freq.data(), bias.data(),
                                    netsize, b, g, r, lowest, lowestBiased);
    constexpr TKey kMask = (TKey{1} << IndexBits) - 1;
    bestpos = static_cast<int>(lowest & kMask);
    bestbiaspos = static_cast<int>(lowestBiased & kMask);
  }

  // Independent lanes over arrays that do not overlap, which the compiler turns into vector
  // instructions. Each biased distance reads the bias before its update.
  template <typename TKey, int IndexBits>
  static void MeasureNeurons(const int32_t* __restrict nb, const int32_t* __restrict ng,
                             const int32_t* __restrict nr, int32_t* __restrict fr,
                             int32_t* __restrict bi, int n, int b, int g, int r, TKey& lowest,
                             TKey& lowestBiased) {
    constexpr TKey kScale = TKey{1} << IndexBits;
    TKey least = lowest;
    TKey leastBiased = lowestBiased;
    for (int i = 0; i < n; ++i) {
      int32_t d = std::abs(nb[i] - b) + std::abs(ng[i] - g) + std::abs(nr[i] - r);
      int32_t biased = d - (bi[i] >> 12);
      least = std::min(least, static_cast<TKey>(d * kScale + i));
      leastBiased = std::min(leastBiased, static_cast<TKey>(biased * kScale + i));
      int32_t betafreq = fr[i] >> 10;
      fr[i] -= betafreq;
      bi[i] += betafreq * 1024;
    }
    lowest = least;
    lowestBiased = leastBiased;
  }

  // Moves neuron i toward the sample by a / Scale. Channels stay within 0..4080 and a within
  // 0..Scale, so the products fit 32 bits.
  template <int Scale>
  void Alter(int i, int a, int b, int g, int r) {
    blue[i] -= (blue[i] - b) * a / Scale;
    green[i] -= (green[i] - g) * a / Scale;
    red[i] -= (red[i] - r) * a / Scale;
  }

  void AlterSingle(int alpha, int i, int b, int g, int r) { Alter<kInitAlpha>(i, alpha, b, g, r); }

  void AlterNeighbours(int rad, int i, int b, int g, int r) {
    int lo = std::max(i - rad, -1);
    int hi = std::min(i + rad, netsize);
    int j = i + 1;
    int k = i - 1;
    int q = 0;
    while (j < hi || k > lo) {
      int a = radpower[++q];
      if (j < hi) Alter<kAlphaRadBias>(j++, a, b, g, r);
      if (k > lo) Alter<kAlphaRadBias>(k--, a, b, g, r);
    }
  }

  void Learn(TImBitmap& image) {
    alphadec = 30 + (samplefac - 1) / 3;
    int64_t samplepixels = lengthcount / (3 * samplefac);
    int64_t delta = std::max<int64_t>(samplepixels / 100, 1);
    int alpha = kInitAlpha;
    int radius = initradius;
    int rad = RadOf(radius);
    SetRadPower(rad, alpha);
    const int64_t step = LearningStep(lengthcount);
    const int64_t pixels = static_cast<int64_t>(width) * height;

    // The walk jumps across the whole image, so nearly every sample is a cache miss. Fetching
    // a batch of samples ahead of the contests lets those misses overlap.
    constexpr int64_t kBatch = 4096;
    std::vector<uint8_t> batch(kBatch * 3);
    int64_t pos = 0;
    for (int64_t first = 1; first <= samplepixels; first += kBatch) {
      const int64_t count = std::min(kBatch, samplepixels - first + 1);
      for (int64_t k = 0; k < count; ++k) {
        const uint8_t* p = image.RowData(static_cast<int>(pos / width)) + (pos % width) * 3;
        std::copy(p, p + 3, &batch[k * 3]);
        // A modulo rather than one subtraction: on images smaller than the step a single
        // subtraction would leave the position outside the image.
        pos = (pos + step) % pixels;
      }
      for (int64_t k = 0; k < count; ++k) {
        const int64_t s = first + k;
        int b = batch[k * 3] << kNetBiasShift;
        int g = batch[k * 3 + 1] << kNetBiasShift;
        int r = batch[k * 3 + 2] << kNetBiasShift;
        int j = Contest(b, g, r);
        AlterSingle(alpha, j, b, g, r);
        if (rad != 0) AlterNeighbours(rad, j, b, g, r);
        if (s % delta == 0) {
          alpha -= alpha / alphadec;
          radius -= radius / 30;
          rad = RadOf(radius);
          SetRadPower(rad, alpha);
        }
      }
    }
  }

  void Unbias(TImRGB* palette) {
    for (int i = 0; i < netsize; ++i) {
      auto& n = network[i];
      n = {blue[i], green[i], red[i], i};
      for (int c = 0; c < 3; ++c) n[c] = std::clamp(n[c] / 16, 0, 255);
      palette[i] = TImRGB{static_cast<uint8_t>(n[0]), static_cast<uint8_t>(n[1]),
                          static_cast<uint8_t>(n[2])};
    }
  }

  void BuildIndex() {
    int previouscol = 0;
    int startpos = 0;
    for (int i = 0; i < netsize; ++i) {
      int smallpos = i;
      int smallval = network[i][1];
      for (int j = i + 1; j < netsize; ++j) {
        if (network[j][1] < smallval) {
          smallpos = j;
          smallval = network[j][1];
        }
      }
      if (smallpos != i) std::swap(network[i], network[smallpos]);
      if (smallval != previouscol) {
        netindex[previouscol] = (startpos + i) / 2;
        for (int j = previouscol + 1; j < smallval; ++j) netindex[j] = i;
        previouscol = smallval;
        startpos = i;
      }
    }
    netindex[previouscol] = (startpos + maxnetpos) / 2;
    for (int j = previouscol + 1; j < 256; ++j) netindex[j] = maxnetpos;
  }

  // Page images come back to the same colours again and again (text edges, flat areas, the
  // photo's shades), so results of the search are kept in a direct-mapped table. It holds
  // results only: a lookup gives exactly what the search gives.
  static constexpr int kCacheBits = 16;
  mutable std::vector<uint32_t> cacheKeys;  // colour + 1; 0 marks an empty slot
  mutable std::vector<int32_t> cacheIndices;

  int CachedSearch(int32_t color) const {
    if (cacheKeys.empty()) {
      cacheKeys.assign(size_t{1} << kCacheBits, 0);
      cacheIndices.assign(size_t{1} << kCacheBits, 0);
    }
    const uint32_t key = (static_cast<uint32_t>(color) & 0xFFFFFF) + 1;
    const size_t slot = (key * 2654435761u) >> (32 - kCacheBits);
    if (cacheKeys[slot] == key) return cacheIndices[slot];
    const int index = Search(RedOf(color), GreenOf(color), BlueOf(color));
    cacheKeys[slot] = key;
    cacheIndices[slot] = index;
    return index;
  }

  int Search(int r, int g, int b) const {
    int bestd = 1000;
    int best = -1;
    int i = netindex[g];
    int j = i - 1;
    while (i < netsize || j >= 0) {
      if (i < netsize) {
        const auto& n = network[i];
        int dist = n[1] - g;
        if (dist >= bestd) {
          i = netsize;
        } else {
          ++i;
          dist = std::abs(dist) + std::abs(n[0] - b);
          if (dist < bestd) {
            dist += std::abs(n[2] - r);
            if (dist < bestd) {
              bestd = dist;
              best = n[3];
            }
          }
        }
      }
      if (j >= 0) {
        const auto& n = network[j];
        int dist = g - n[1];
        if (dist >= bestd) {
          j = -1;
        } else {
          --j;
          dist = std::abs(dist) + std::abs(n[0] - b);
          if (dist < bestd) {
            dist += std::abs(n[2] - r);
            if (dist < bestd) {
              bestd = dist;
              best = n[3];
            }
          }
        }
      }
    }
    return best;
  }
};

// --- box splitting of a 5-bit-per-channel histogram, for small palettes

struct TImQuantizer::TBoxSplit {
  static constexpr int kSide = 32;
  static constexpr int kCells = kSide * kSide * kSide;

  struct TCell {
    int64_t count = 0;
    int64_t sum[3] = {0, 0, 0};  // red, green, blue at full precision
    double sumSquares = 0;
  };
  struct TBox {
    int lo[3];  // inclusive cell ranges: red, green, blue
    int hi[3];
    double sse = 0;
    int64_t count = 0;
  };

  std::vector<TCell> cells = std::vector<TCell>(kCells);
  std::vector<TBox> boxes;
  std::vector<uint8_t> cellBox = std::vector<uint8_t>(kCells, 0);

  static int CellOf(int r, int g, int b) {
    return ((r >> 3) * kSide + (g >> 3)) * kSide + (b >> 3);
  }
  static int CellAt(const int c[3]) { return (c[0] * kSide + c[1]) * kSide + c[2]; }

  // Totals of a box (or of part of it when the range along one axis is narrowed).
  TCell Totals(const int lo[3], const int hi[3]) const {
    TCell t;
    int c[3];
    for (c[0] = lo[0]; c[0] <= hi[0]; ++c[0]) {
      for (c[1] = lo[1]; c[1] <= hi[1]; ++c[1]) {
        for (c[2] = lo[2]; c[2] <= hi[2]; ++c[2]) {
          const TCell& cell = cells[CellAt(c)];
          if (cell.count == 0) continue;
          t.count += cell.count;
          for (int k = 0; k < 3; ++k) t.sum[k] += cell.sum[k];
          t.sumSquares += cell.sumSquares;
        }
      }
    }
    return t;
  }

  static double Sse(const TCell& t) {
    if (t.count == 0) return 0;
    double s = 0;
    for (int k = 0; k < 3; ++k) s += static_cast<double>(t.sum[k]) * t.sum[k];
    return t.sumSquares - s / static_cast<double>(t.count);
  }

  void Measure(TBox& box) const {
    TCell t = Totals(box.lo, box.hi);
    box.count = t.count;
    box.sse = Sse(t);
  }

  // Splits the box where the two halves together keep the least squared error. Planes are
  // accumulated once per axis, so a split costs one pass over the box's cells per axis.
  bool Split(int index) {
    TBox box = boxes[index];
    double bestSse = -1;
    int bestAxis = -1;
    int bestCut = 0;
    for (int axis = 0; axis < 3; ++axis) {
      int span = box.hi[axis] - box.lo[axis] + 1;
      if (span < 2) continue;
      std::vector<TCell> planes(span);
      for (int v = 0; v < span; ++v) {
        int lo[3] = {box.lo[0], box.lo[1], box.lo[2]};
        int hi[3] = {box.hi[0], box.hi[1], box.hi[2]};
        lo[axis] = hi[axis] = box.lo[axis] + v;
        planes[v] = Totals(lo, hi);
      }
      TCell total;
      for (const TCell& p : planes) Add(total, p);
      TCell left;
      for (int v = 0; v + 1 < span; ++v) {
        Add(left, planes[v]);
        if (left.count == 0) continue;
        TCell right = total;
        Subtract(right, left);
        if (right.count == 0) break;
        double sse = Sse(left) + Sse(right);
        if (bestAxis < 0 || sse < bestSse) {
          bestSse = sse;
          bestAxis = axis;
          bestCut = box.lo[axis] + v;
        }
      }
    }
    if (bestAxis < 0) return false;
    TBox upper = box;
    boxes[index].hi[bestAxis] = bestCut;
    upper.lo[bestAxis] = bestCut + 1;
    Measure(boxes[index]);
    Measure(upper);
    boxes.push_back(upper);
    return true;
  }

  static void Add(TCell& a, const TCell& b) {
    a.count += b.count;
    for (int k = 0; k < 3; ++k) a.sum[k] += b.sum[k];
    a.sumSquares += b.sumSquares;
  }
  static void Subtract(TCell& a, const TCell& b) {
    a.count -= b.count;
    for (int k = 0; k < 3; ++k) a.sum[k] -= b.sum[k];
    a.sumSquares -= b.sumSquares;
  }

  void Build(TImBitmap& image, int colors, TImRGB* palette) {
    for (int y = 0; y < image.Height(); ++y) {
      const uint8_t* p = image.RowData(y);
      for (int x = 0; x < image.Width(); ++x, p += 3) {
        TCell& cell = cells[CellOf(p[2], p[1], p[0])];
        ++cell.count;
        cell.sum[0] += p[2];
        cell.sum[1] += p[1];
        cell.sum[2] += p[0];
        cell.sumSquares += p[2] * p[2] + p[1] * p[1] + p[0] * p[0];
      }
    }
    boxes.push_back(TBox{{0, 0, 0}, {kSide - 1, kSide - 1, kSide - 1}});
    Measure(boxes[0]);
    // Always split the box that holds the most error; boxes of one populated cell cannot
    // be split further and are skipped. Ties go to the lower box number.
    std::vector<bool> done(1, false);
    while (static_cast<int>(boxes.size()) < colors) {
      int worst = -1;
      for (int i = 0; i < static_cast<int>(boxes.size()); ++i) {
        if (done[i] || boxes[i].count == 0) continue;
        if (worst < 0 || boxes[i].sse > boxes[worst].sse) worst = i;
      }
      if (worst < 0) break;
      if (Split(worst)) {
        done.push_back(false);
      } else {
        done[worst] = true;
      }
    }
    for (int i = 0; i < colors; ++i) palette[i] = TImRGB{};
    for (int i = 0; i < static_cast<int>(boxes.size()); ++i) {
      const TBox& box = boxes[i];
      if (box.count > 0) {
        TCell t = Totals(box.lo, box.hi);
        auto mean = [&](int k) { return static_cast<uint8_t>((t.sum[k] + t.count / 2) / t.count); };
        palette[i] = TImRGB{mean(2), mean(1), mean(0)};
      }
      int c[3];
      for (c[0] = box.lo[0]; c[0] <= box.hi[0]; ++c[0]) {
        for (c[1] = box.lo[1]; c[1] <= box.hi[1]; ++c[1]) {
          for (c[2] = box.lo[2]; c[2] <= box.hi[2]; ++c[2]) {
            cellBox[CellAt(c)] = static_cast<uint8_t>(i);
          }
        }
      }
    }
  }

  int Lookup(int r, int g, int b) const { return cellBox[CellOf(r, g, b)]; }
};

// --- the quantizer

TImQuantizer::TImQuantizer(TImBitmap& image, int quality, int colors, TImRGB* palette)
    : colors_(colors), image_(&image) {
  if (colors <= 0) return;
  gray_ = IsGrayImage(image);
  // Below 256 entries the gray ramp skips levels (16 entries stop at 240), so a gray image
  // whose few levels fit keeps them exactly, like any other image with few colours.
  if (gray_ && colors < 256 && image.PixelFormat() == imRGB24 && CollectExactColors(palette))
    return;
  if (!gray_ && image.PixelFormat() == imRGB24) {
    if (!CollectExactColors(palette)) {
      method_ = colors >= 128 ? 0 : 1;
      if (method_ == 0) {
        neuQuant_ = std::make_unique<TNeuQuant>(colors, image.Width(), image.Height(), quality);
        neuQuant_->Learn(image);
        neuQuant_->Unbias(palette);
        neuQuant_->BuildIndex();
      } else {
        boxSplit_ = std::make_unique<TBoxSplit>();
        boxSplit_->Build(image, colors, palette);
      }
    }
  } else if (image.PixelFormat() == imPal8) {
    for (int i = 0; i < colors; ++i) {
      palette[i] = i < image.PaletteCount() ? image.GetPaletteEntry(i) : TImRGB{};
    }
  } else {
    for (int i = 0; i < colors; ++i) {
      auto v = static_cast<uint8_t>(static_cast<int>(256.0 / colors * i));
      palette[i] = TImRGB{v, v, v};
    }
  }
}

TImQuantizer::~TImQuantizer() = default;

bool TImQuantizer::CollectExactColors(TImRGB* palette) {
  TExactColors set(colors_);
  TImBitmap& image = *image_;
  int32_t last = -1;
  for (int y = 0; y < image.Height(); ++y) {
    const uint8_t* p = image.RowData(y);
    for (int x = 0; x < image.Width(); ++x, p += 3) {
      int32_t color = PackedPixel(p);
      if (color == last) continue;
      last = color;
      if (set.Find(color) >= 0) continue;
      if (static_cast<int>(set.Colors().size()) == colors_) return false;
      set.Add(color);
    }
  }
  exact_ = set.Colors();
  exactSet_ = std::make_unique<TExactColors>(std::move(set));
  for (size_t i = 0; i < exact_.size(); ++i) palette[i] = UnpackRGB(exact_[i]);
  return true;
}

int32_t TImQuantizer::IndexOf(int32_t color) const {
  if (exactSet_) return exactSet_->Find(color);
  if (gray_) return RedOf(color) * colors_ / 256;
  if (neuQuant_) return neuQuant_->CachedSearch(color);
  if (boxSplit_) return boxSplit_->Lookup(RedOf(color), GreenOf(color), BlueOf(color));
  if (image_->PixelFormat() == imPal8) {
    for (int i = 0; i < image_->PaletteCount(); ++i) {
      if (PackRGB(image_->GetPaletteEntry(i)) == color) return i;
    }
    return image_->PaletteCount();
  }
  return -1;
}

int TImQuantizer::SampleFactor(int width, int height, int quality) {
  if (quality >= 0) return static_cast<int>((100 - quality) / 100.0 * 29) + 1;
  int64_t p = static_cast<int64_t>(width) * height;
  if (p < 2000) return 1;
  double f = std::nearbyint(static_cast<double>(p - 2000) * 13 / 148000 + 2);
  return static_cast<int>(std::clamp(f, 1.0, 30.0));
}

int TImQuantizer::LearningStep(int64_t lengthCount) {
  if (lengthCount % 499 != 0) return 499;
  if (lengthCount % 491 != 0) return 491;
  if (lengthCount % 487 != 0) return 487;
  return 503;
}

// --- the imRGB24 -> imPal8 step of the buffer's format setter

void ReducePaletteWithQuantizer(TImBitmap& source, TImBitmap& dest) {
  const int colors = std::clamp(dest.PaletteColors(), 1, 256);
  std::vector<TImRGB> palette(256);
  TImQuantizer quantizer(source, -1, colors, palette.data());
  for (int i = 0; i < 256; ++i) dest.SetPaletteEntry(i, PackRGB(palette[i]));
  int32_t last = -1;
  uint8_t index = 0;
  for (int y = 0; y < source.Height(); ++y) {
    const uint8_t* src = source.RowData(y);
    uint8_t* out = dest.RowData(y);
    for (int x = 0; x < source.Width(); ++x, src += 3) {
      int32_t color = PackedPixel(src);
      if (color != last) {
        last = color;
        index = static_cast<uint8_t>(quantizer.IndexOf(color));
      }
      out[x] = index;
    }
  }
}

namespace {
// Any program that links a writer links the quantizer, and with it the conversion.
const bool kReducerRegistered = [] {
  TImBitmap::PaletteReducer = ReducePaletteWithQuantizer;
  return true;
}();
}  // namespace
