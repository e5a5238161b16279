// Stand-in until the JPEG writer is written; delete this file in the commit that adds it.
#include "imageio/imwriters.h"

void WriteJpegStream(std::ostream&, TImBitmap&, TIOParamsVals&, ProgressContext&) {
  throw EImError("The JPEG writer is not available");
}
