#pragma once

// What each file format can hold, told before a save rather than discovered halfway through
// one: a page of 70,000 rows cannot become a JPEG file, and a long capture should not be
// taken, encoded and thrown away to learn that.

#include <string>

#include "workflow/outputformat.h"

// The longest side a JPEG image may have: libjpeg refuses more than 65,500 rows or columns.
inline constexpr int kJpegMaxSide = 65500;
// GIF keeps its sizes in 16 bits.
inline constexpr int kGifMaxSide = 65535;

// "" when an image of width x height can be written in `format`; otherwise one sentence that
// gives the image's size, the format's limit and what to use instead, e.g. "The capture is
// 1280 x 70000 pixels, taller than a JPEG file can hold (at most 65,500 rows); save it as PNG
// or PDF instead." PDF pages have no limit of their own here: a page beyond JPEG's limit is
// stored losslessly instead (see AddCapturePage).
std::string FormatLimitProblem(TOutputFormat format, int width, int height);

// The format a file name asks for by its extension (.png, .jpg or .jpeg, .bmp, .gif, .pdf, in
// any case); ofNone for any other or no extension.
TOutputFormat FormatFromFileName(const std::string& fileName);
