#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <future>
#include <system_error>
#include <vector>

#include "capture/webkit/webkit_browser.h"

namespace {

// A texture's pixels as stored: 4 bytes per pixel, blue, green, red, alpha in memory.
struct TPixels {
  const uint8_t* data = nullptr;
  size_t stride = 0;
};

// The pixels of a memory texture in the toolkit's default format, read where the toolkit
// keeps them. GTK 4.8 has no public way to read them without its general conversion, which
// goes through floating point even between identical formats and costs more per tile than
// the engine takes to paint it. The texture's private layout (the object header, then
// format, width and height; the memory texture adds its bytes and row stride) is checked
// against what the public calls report before anything is read through it; on any mismatch
// the caller falls back to the public download.
bool PeekMemoryTexture(GdkTexture* texture, TPixels& pixels) {
  if (gtk_get_major_version() != 4 || gtk_get_minor_version() < 6 || gtk_get_minor_version() > 14)
    return false;
  if (G_OBJECT_TYPE(texture) != GDK_TYPE_MEMORY_TEXTURE) return false;
  GTypeQuery base{}, memory{};
  g_type_query(GDK_TYPE_TEXTURE, &base);
  g_type_query(GDK_TYPE_MEMORY_TEXTURE, &memory);
  if (base.instance_size < sizeof(GObject) + 3 * sizeof(int) ||
      memory.instance_size != base.instance_size + sizeof(GBytes*) + sizeof(gsize))
    return false;
  const auto* raw = reinterpret_cast<const uint8_t*>(texture);
  int header[3];
  std::memcpy(header, raw + sizeof(GObject), sizeof header);
  const int width = gdk_texture_get_width(texture);
  const int height = gdk_texture_get_height(texture);
  if (header[0] != GDK_MEMORY_DEFAULT || header[1] != width || header[2] != height) return false;
  GBytes* bytes = nullptr;
  gsize stride = 0;
  std::memcpy(&bytes, raw + base.instance_size, sizeof bytes);
  std::memcpy(&stride, raw + base.instance_size + sizeof bytes, sizeof stride);
  if (!bytes || width <= 0 || height <= 0 || stride < static_cast<gsize>(width) * 4) return false;
  gsize size = 0;
  const void* data = g_bytes_get_data(bytes, &size);
  if (!data || size < stride * (height - 1) + static_cast<gsize>(width) * 4) return false;
  pixels.data = static_cast<const uint8_t*>(data);
  pixels.stride = stride;
  return true;
}

}  // namespace

bool DrawTexture(GdkTexture* texture, TPlatformBitmap& surface, int left, int top, double scale) {
  const int bits = surface.BitsPerPixel();
  if (bits != 32 && bits != 24) return false;
  const int textureWidth = gdk_texture_get_width(texture);
  const int textureHeight = gdk_texture_get_height(texture);
  if (!(scale > 0)) return false;
  const bool oneToOne = std::abs(scale - 1.0) < 1e-6;
  const int width = oneToOne ? textureWidth : static_cast<int>(textureWidth / scale + 1e-6);
  const int height = oneToOne ? textureHeight : static_cast<int>(textureHeight / scale + 1e-6);
  TPixels pixels;
  std::vector<uint8_t> downloaded;
  if (!PeekMemoryTexture(texture, pixels)) {
    downloaded.resize(static_cast<size_t>(textureWidth) * textureHeight * 4);
    gdk_texture_download(texture, downloaded.data(), static_cast<gsize>(textureWidth) * 4);
    pixels.data = downloaded.data();
    pixels.stride = static_cast<size_t>(textureWidth) * 4;
  }
  const int firstColumn = std::max(0, -left);
  const int endColumn = std::min(width, surface.Width() - left);
  const int firstRow = std::max(0, -top);
  const int endRow = std::min(height, surface.Height() - top);
  if (firstColumn >= endColumn) return true;
  const int count = endColumn - firstColumn;
  // Scaled: each pixel takes the texture pixel under its centre, never a blend.
  auto sourceOf = [&](int i, int extent) {
    return std::min(extent - 1, static_cast<int>((i + 0.5) * scale));
  };
  std::vector<int> columns;
  if (!oneToOne)
    for (int column = firstColumn; column < endColumn; ++column)
      columns.push_back(4 * sourceOf(column, textureWidth));
  auto copyRows = [&](int from, int to) {
    for (int row = from; row < to; ++row) {
      const uint8_t* sourceRow =
          pixels.data + pixels.stride * (oneToOne ? row : sourceOf(row, textureHeight));
      uint8_t* target = surface.ScanLine(top + row);
      if (oneToOne && bits == 32) {
        std::memcpy(target + 4 * static_cast<size_t>(left + firstColumn),
                    sourceRow + 4 * static_cast<size_t>(firstColumn),
                    4 * static_cast<size_t>(count));
        continue;
      }
      const int step = bits / 8;
      uint8_t* t = target + step * static_cast<size_t>(left + firstColumn);
      if (oneToOne) {
        // Each pixel but the last goes as one 4-byte store whose fourth byte the next pixel
        // overwrites: one load and one store per pixel instead of three of each.
        const uint8_t* p = sourceRow + 4 * static_cast<size_t>(firstColumn);
        for (int i = 0; i + 1 < count; ++i, p += 4, t += 3) std::memcpy(t, p, 4);
        std::memcpy(t, p, 3);
        continue;
      }
      for (int i = 0; i < count; ++i, t += step) {
        const uint8_t* p = sourceRow + columns[i];
        t[0] = p[0];
        t[1] = p[1];
        t[2] = p[2];
        if (step == 4) t[3] = p[3];
      }
    }
  };
  // A whole page's paint is converted on two threads: the engine is idle meanwhile, and the
  // rows touch the result's memory for the first time, which costs as much as the copy.
  constexpr int64_t kSplitPixels = 1 << 22;
  if (int64_t{endRow - firstRow} * count >= kSplitPixels) {
    const int middle = firstRow + (endRow - firstRow) / 2;
    try {
      auto lower = std::async(std::launch::async, copyRows, middle, endRow);
      copyRows(firstRow, middle);
      lower.get();
      return true;
    } catch (const std::system_error&) {
      // no thread to be had: the rows not yet copied are copied here
    }
    copyRows(firstRow, endRow);
    return true;
  }
  copyRows(firstRow, endRow);
  return true;
}
