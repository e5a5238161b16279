#pragma once

#include "imageio/imageboxio.h"
#include "workflow/outputformat.h"

// Writes the component's image to standard output in `format` (-o -). The image is encoded
// whole into a private file first, so that a failed encode sends nothing: what reaches the
// output is a complete image or nothing. Raises ESaveError (the encode) or std::runtime_error
// (standard output refuses the bytes, as a closed pipe does).
void SaveCaptureToStandardOutput(TImageBoxIO& io, TOutputFormat format, int quality);
