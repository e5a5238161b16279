/*
 * Maps each output format to the two strings a save needs: the extension for file names and the
 * file dialog's filter. Each switch names every enumerator, so ofNone leaves it and gets the empty
 * string.
 */
#include "workflow/outputformat.h"

std::string FormatExtension(TOutputFormat format) {
  switch (format) {
    case TOutputFormat::ofJpeg:
      return "jpg";
    case TOutputFormat::ofBmp:
      return "bmp";
    case TOutputFormat::ofGif:
      return "gif";
    case TOutputFormat::ofPdf:
      return "pdf";
    case TOutputFormat::ofPng:
      return "png";
    case TOutputFormat::ofNone:
      break;
  }
  // Reached for ofNone, and for any value outside the enumerators.
  return "";
}

std::string FormatFilter(TOutputFormat format) {
  switch (format) {
    case TOutputFormat::ofJpeg:
      return "Jpeg files (*.jpg)|*.jpg";
    case TOutputFormat::ofBmp:
      return "Bitmap files (*.bmp)|*.bmp";
    case TOutputFormat::ofGif:
      return "GIF files (*.gif)|*.gif";
    case TOutputFormat::ofPdf:
      return "PDF files (*.pdf)|*.PDF";
    case TOutputFormat::ofPng:
      return "PNG files (*.png)|*.png";
    case TOutputFormat::ofNone:
      break;
  }
  return "";
}
