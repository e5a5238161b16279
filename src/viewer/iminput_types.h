#pragma once

#include <cstdint>

// Input as the viewer's handlers receive it. The window toolkit translates its own events
// into these, so the handlers and their tests know nothing of the toolkit.

enum TMouseButton : uint8_t { mbLeft, mbRight, mbMiddle };

// Keys and buttons held while an input event happened; bit n stands for item n.
enum TShiftStateItem : uint8_t { ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle };
using TShiftState = uint8_t;
constexpr TShiftState ShiftBit(TShiftStateItem item) {
  return static_cast<TShiftState>(1u << item);
}
constexpr bool HasShift(TShiftState state, TShiftStateItem item) {
  return (state & ShiftBit(item)) != 0;
}

// What a scroll bar asks for.
enum TScrollCode : uint8_t {
  scLineUp,
  scLineDown,
  scPageUp,
  scPageDown,
  scPosition,
  scTrack,
  scTop,
  scBottom,
  scEndScroll,
};

// Key numbers the viewer looks at (the classic virtual key codes).
enum : int {
  vkShift = 16,
  vkPrior = 33,
  vkNext = 34,
  vkEnd = 35,
  vkHome = 36,
  vkLeft = 37,
  vkUp = 38,
  vkRight = 39,
  vkDown = 40,
};
