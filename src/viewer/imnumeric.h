// Number conversions the viewer's geometry shares. They saturate so that absurd zooms give
// absurd but defined numbers instead of undefined overflow.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

namespace viewer_numeric {

inline int SatInt(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}
inline int SatInt(long long v) {
  return static_cast<int>(
      std::clamp<long long>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}
inline int Trunc(double v) { return SatInt(std::trunc(v)); }
// Nearest, halves to the even neighbour.
inline int Round(double v) { return SatInt(std::nearbyint(v)); }
inline int ClampTo(int v, int lo, int hi) { return std::max(lo, std::min(v, hi)); }

}  // namespace viewer_numeric
