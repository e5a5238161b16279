// Stand-in until the GIF writer is written; delete this file in the commit that adds it.
#include "imageio/imwriters.h"

void WriteGifStream(std::ostream&, TImBitmap&, TIOParamsVals&, ProgressContext&) {
  throw EImError("The GIF writer is not available");
}
