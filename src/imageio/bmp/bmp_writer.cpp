#include "imageio/imwriters.h"

void WriteBmpStream(std::ostream&, TImBitmap&, TIOParamsVals&, ProgressContext&) {
  throw EImError("The BMP writer is not available");
}
