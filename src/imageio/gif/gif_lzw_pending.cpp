// Stand-in until the LZW encoder is written; delete this file in the commit that adds it (the
// encoder then defines DefaultGifLzwEncoder, set to itself).
#include "imageio/ioparams.h"

TGifLzwEncoder DefaultGifLzwEncoder;
