#pragma once

#include <cstdint>
#include <functional>
#include <ostream>

// Signature of a GIF image-data encoder: it writes the minimum code size byte, the data
// sub-blocks and the block terminator for Width x Height palette indices (top-down rows,
// left to right). The parameter order is fixed because replacement encoders plug in here.
using TGifLzwEncoder = std::function<void(std::ostream& stream, int height, int width,
                                          bool interlaced, const uint8_t* indices, int bits)>;

// The built-in variable-length-code LZW encoder (5003-slot hash, 254-byte sub-blocks).
void GifLzwEncode(std::ostream& stream, int height, int width, bool interlaced,
                  const uint8_t* indices, int bits);

// Process-wide default that parameter blocks copy when they are reset; set to GifLzwEncode
// at start-up. The GIF writer falls back to it when a block's own encoder is empty.
extern TGifLzwEncoder DefaultGifLzwEncoder;
