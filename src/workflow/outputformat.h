#pragma once

#include <string>

// The formats a capture can be written in. ofNone: no format chosen (possible through stored
// settings); a save then writes nothing.
enum class TOutputFormat { ofNone, ofJpeg, ofBmp, ofGif, ofPdf, ofPng };

// File extension without the dot ("jpg", "bmp", "gif", "pdf", "png"); "" for ofNone.
std::string FormatExtension(TOutputFormat format);
// The file dialog's filter, "description|pattern" ("Jpeg files (*.jpg)|*.jpg"); "" for ofNone.
std::string FormatFilter(TOutputFormat format);
