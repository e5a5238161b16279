#include <gtest/gtest.h>

#include "workflow/capturepage.h"

// What a save writes of a 1280 x 3000 capture under a selection: the part inside it.
TEST(SelectedSize, SelectionClippedToTheCapture) {
  struct TCase {
    std::optional<TSelectionRect> selection;
    int width, height;
  } cases[] = {
      {std::nullopt, 1280, 3000},
      {TSelectionRect{10, 20, 110, 70}, 100, 50},
      {TSelectionRect{0, 0, 1280, 3000}, 1280, 3000},
      {TSelectionRect{1200, 2900, 5000, 9000}, 80, 100},
      {TSelectionRect{1280, 0, 1400, 10}, 0, 0},
      {TSelectionRect{0, 3000, 10, 3010}, 0, 0},
  };
  for (const auto& c : cases) {
    const TPoint size = SelectedSize({1280, 3000}, c.selection);
    EXPECT_EQ(size.X, c.width);
    EXPECT_EQ(size.Y, c.height);
  }
}
