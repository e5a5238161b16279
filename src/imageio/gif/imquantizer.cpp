#include "imageio/gif/imquantizer.h"

struct TImQuantizer::TNeuQuant {};
struct TImQuantizer::TBoxSplit {};

TImQuantizer::TImQuantizer(TImBitmap& image, int, int colors, TImRGB*)
    : colors_(colors), image_(&image) {
  throw EImError("The quantizer is not available");
}

TImQuantizer::~TImQuantizer() = default;

int32_t TImQuantizer::IndexOf(int32_t) const { return -1; }
int TImQuantizer::SampleFactor(int, int, int) { return 1; }
int TImQuantizer::LearningStep(int64_t) { return 499; }
