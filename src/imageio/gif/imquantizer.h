#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "image/imbitmap.h"

// Reduces one image to a palette of at most N colours and maps colours to palette indices.
// Built over one image, used for its pixels and a few extra colours, then freed. The result
// depends only on the image: the same image gives the same palette and indices every time.
//
// Strategy, first that applies: an imPal8 image keeps its palette; a gray image gets a gray
// ramp (below 256 entries only when its levels do not fit as they are); an imRGB24 image with
// at most N colours keeps exactly those (first-seen order);
// otherwise a palette is learned (a self-organising network for N >= 128, box splitting of a
// colour histogram below that).
class TImQuantizer {
 public:
  // quality: -1 for the automatic sampling factor, otherwise 0..100. palette: the caller's
  // array of `colors` entries; with exact colours only the first k entries are written.
  TImQuantizer(TImBitmap& image, int quality, int colors, TImRGB* palette);
  ~TImQuantizer();
  TImQuantizer(const TImQuantizer&) = delete;
  TImQuantizer& operator=(const TImQuantizer&) = delete;

  // Palette index of a packed colour (red * 65536 + green * 256 + blue). With exact colours,
  // -1 for a colour the image does not hold; for an imPal8 image without a matching entry,
  // its PaletteCount.
  int32_t IndexOf(int32_t color) const;

  // 0: network, 1: box splitting; meaningful only when a palette was learned.
  int32_t Method() const { return method_; }
  bool Gray() const { return gray_; }
  bool HasExactColors() const { return !exact_.empty(); }
  // How many palette entries the exact colours fill (0 without exact colours).
  int ExactCount() const { return static_cast<int>(exact_.size()); }
  int32_t Colors() const { return colors_; }

  // Sampling factor the network uses for a w x h image at the given quality (-1: automatic).
  static int SampleFactor(int width, int height, int quality);
  // Pixel step of the network's learning walk for an image of lengthCount bytes.
  static int LearningStep(int64_t lengthCount);

  struct TNeuQuant;
  struct TBoxSplit;
  struct TExactColors;

 private:
  // Keeps the image's colours when there are at most Colors() of them; false otherwise.
  bool CollectExactColors(TImRGB* palette);

  int32_t method_ = 0;
  std::unique_ptr<TNeuQuant> neuQuant_;
  std::unique_ptr<TBoxSplit> boxSplit_;
  bool gray_ = false;
  std::vector<int32_t> exact_;
  std::unique_ptr<TExactColors> exactSet_;
  int32_t colors_ = 0;
  TImBitmap* image_ = nullptr;
};

// The imRGB24 -> imPal8 step of TImBitmap::SetPixelFormat: a quantizer over `source` for
// dest.PaletteColors() colours gives dest its palette (256 entries) and an index per pixel.
// Registered as TImBitmap::PaletteReducer whenever the quantizer is linked in.
void ReducePaletteWithQuantizer(TImBitmap& source, TImBitmap& dest);
