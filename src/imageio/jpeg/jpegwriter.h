#pragma once

#include <ostream>
#include <stdexcept>
#include <string>

class TImBitmap;
class TIOParamsVals;
struct TProgressContext;
struct jpeg_error_mgr;

// A fatal error of the JPEG encoder, with the library's message.
class EImJpegException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Encodes the image as a JPEG into the stream, from its current position. A short write or
// an abort request through the progress context stops the encoder at the next row boundary
// without an exception, leaving the abort flag set; an empty image only sets the flag.
void WriteJpegStream(std::ostream& stream, TImBitmap& image, TIOParamsVals& params,
                     TProgressContext& progress);

// The message of the error manager's current code with each argument shown as "?";
// "Corrupted" for a code without a message.
std::string JpegMessageText(const jpeg_error_mgr& err);
