#pragma once

#include <string>

#include "imageio/imwriters.h"

struct jpeg_error_mgr;

// A fatal error of the JPEG encoder, with the library's message.
class EImJpegException : public EImError {
 public:
  using EImError::EImError;
};

// The message of the error manager's current code with each argument shown as "?";
// "Corrupted" for a code without a message.
std::string JpegMessageText(const jpeg_error_mgr& err);
