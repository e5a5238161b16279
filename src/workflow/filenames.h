#pragma once

// Automatic file names: "VST_" + local time + "_" + the page title made safe for a file name.
//
// The title is first reduced to what an 8-bit Latin-1 (ISO 8859-1) name could hold: every
// character above U+00FF, and every byte that is not valid UTF-8, becomes "?". The result is
// kept in UTF-8, the encoding of file names here, so "Café" stays "Café" on disk. Then the 11
// characters that are not allowed in, or would change the meaning of, a file name
// (" * + , / : < > ? \ |) become "_". Everything else (full stops, hyphens, blanks) stays.

#include <ctime>
#include <string>

#include "workflow/outputformat.h"

// The separator put between the folder text and the file name.
inline constexpr char kFolderSeparator = '/';

// "yy-mm-dd_hh-nn-ss" of a broken-down local time.
std::string TimeStamp(const std::tm& local);
// The time stamp of the local time now.
std::string TimeStampNow();

// The page part of an automatic name, as described above. Titles are cut (at a whole
// character) so that a complete name stays within the file system's 255-byte limit for one
// name; a longer one could never be created.
std::string CleanPagePart(const std::string& title);

// The folder text with the separator appended when it is not empty and does not already end
// in one. The window writes the result back into its folder box.
std::string FolderWithSeparator(const std::string& folder);

// folder (already through FolderWithSeparator) + "VST_" + stamp + "_" + page part + "." + ext.
std::string AutomaticImageName(const std::string& folder, const std::string& stamp,
                               const std::string& title, TOutputFormat format);
// folder + "VST_" + stamp + ".pdf".
std::string AutomaticPdfName(const std::string& folder, const std::string& stamp);

// `name` when no file of that name exists; otherwise the first free name with "_2", "_3", ...
// before the extension, so that two automatic saves in the same second never overwrite each
// other.
std::string FreeFileName(const std::string& name);
