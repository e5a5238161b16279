/*
 * Shared value types for the viewer: colour packing, bit masks for sets of items and options,
 * cursor numbers and an integer rectangle.
 */
#pragma once

#include <cstdint>

#include "image/imbitmap.h"

// A colour as the platform passes it around: red in the low byte, then green, then blue.
using TColor = int32_t;

inline constexpr TColor clBtnFace = 0xF0F0F0;
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clBtnShadow = 0xA0A0A0;
inline constexpr TColor clBtnHighlight = 0xFFFFFF;

// Takes bits 16-23, 8-15 and 0-7 of the colour, in that order, as the brace initializer's first,
// second and third fields.
inline TImRGB ColorToRGB(TColor c) {
  return TImRGB{static_cast<uint8_t>((c >> 16) & 0xFF), static_cast<uint8_t>((c >> 8) & 0xFF),
                static_cast<uint8_t>(c & 0xFF)};
}
// Packs r into bits 0-7, g into 8-15 and b into 16-23: r 0x12, g 0x34, b 0x56 gives 0x563412.
inline TColor RGBToColor(const TImRGB& c) { return c.r | (c.g << 8) | (c.b << 16); }

enum TBorderStyle : uint8_t { bsNone, bsSingle };

enum TResampleFilter : uint8_t {
  rfNone,
  rfTriangle,
  rfHermite,
  rfBell,
  rfBSpline,
  rfLanczos3,
  rfMitchell,
  rfNearest,
  rfLinear,
  rfFastLinear,
  rfBilinear,
  rfBicubic,
  rfProjectBW,
  rfProjectWB,
};

enum TScrollStyle : uint8_t { ssNone, ssHorizontal, ssVertical, ssBoth };

enum TImBackgroundStyle : uint8_t {
  imbsSolid,
  imbsHorizontal,
  imbsVertical,
  imbsFDiagonal,
  imbsBDiagonal,
  imbsCross,
  imbsDiagCross,
  imbsChessboard,
  imbsDiagonals,
  imbsCropped,
  imbsCropShadow,
  imbsGradient,
};

enum TImMouseInteractItems : uint8_t {
  miZoom,
  miScroll,
  miSelect,
  miSelectPolygon,
  miSelectCircle,
  miSelectZoom,
  miSelectMagicWand,
  miSelectLasso,
  miMoveLayers,
  miResizeLayers,
};
// Bit n stands for item n.
using TImMouseInteract = uint16_t;
constexpr TImMouseInteract MouseInteractBit(TImMouseInteractItems item) {
  // The enumerator's value is the shift: miResizeLayers (9) gives 0x200, so all ten items fit in
  // 16 bits.
  return static_cast<TImMouseInteract>(1u << item);
}

enum TImSelectionBase : uint8_t { imsbClientArea, imsbBitmap };
enum TImSelectMode : uint8_t { imsmReplace, imsmAdd };

enum TImSelectionOption : uint8_t {
  imsoAnimated,
  imsoSizeable,
  imsoMoveable,
  imsoFilled,
  imsoCutBorders,
  imsoMarkOuter,
  imsoCanScroll,
};
// Bit n stands for option n.
using TImSelectionOptions = uint8_t;
constexpr TImSelectionOptions SelectionOptionBit(TImSelectionOption option) {
  // imsoCanScroll (6) gives 0x40, so the seven options fit in the 8-bit set.
  return static_cast<TImSelectionOptions>(1u << option);
}

// Numbers of the cursor images the viewer registers.
enum : int {
  crImZoomOut = 1778,
  crImZoomIn = 1779,
  crImHand = 1782,
  crImCross = 1785,
  crImMoveDiag1 = 1786,
  crImMoveY = 1787,
  crImMoveDiag2 = 1788,
  crImMoveX = 1789,
  crImMove = 1790,
  crImCrossAdd = 1791,
  // crImFirst shares its value with crImZoomOut; together with crImLast it bounds the range 1778
  // to 1810.
  crImFirst = 1778,
  crImLast = 1810,
};

// Integer rectangle with exclusive right and bottom.
struct TImRect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
  // With Left 2 and Right 7 the width is 5. Nothing keeps Right at or above Left, so a reversed
  // rectangle gives a negative size.
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  bool operator==(const TImRect&) const = default;
};
