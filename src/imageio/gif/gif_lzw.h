#pragma once

#include <cstdint>
#include <ostream>

// TGifLzwEncoder (the replaceable encoder reference) and DefaultGifLzwEncoder live with the
// parameter block that copies them.
#include "imageio/ioparams.h"

// The built-in variable-length-code LZW encoder (5003-slot hash, 254-byte sub-blocks). Writes
// the minimum code size byte, the data sub-blocks and the block terminator for Width x Height
// palette indices in top-down rows, each below 2^max(bits, 2).
void GifLzwEncode(std::ostream& stream, int height, int width, bool interlaced,
                  const uint8_t* indices, int bits);
