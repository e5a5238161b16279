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

// The page part of a name the command line writes: the title in UTF-8 with its letters in
// any script ("Grüße – Straße 日本語" stays as it is). Only what a file system or common tools
// cannot take becomes "_": the separators / and \, the characters " * : < > ? | that the file
// systems of memory cards and Windows shares refuse, control characters (C0, DEL, C1), line
// and paragraph separators, the invisible marks that change the order a name shows in
// (U+200E, U+200F, U+202A..U+202E, U+2066..U+2069), and bytes that are not UTF-8.
std::string UnicodePagePart(const std::string& title);

// The folder text with the separator appended when it is not empty and does not already end
// in one. The window writes the result back into its folder box.
std::string FolderWithSeparator(const std::string& folder);

// folder (already through FolderWithSeparator) + "VST_" + stamp + "_" + page part + "." + ext.
std::string AutomaticImageName(const std::string& folder, const std::string& stamp,
                               const std::string& title, TOutputFormat format);
// The same with UnicodePagePart: the command line's names.
std::string AutomaticUnicodeName(const std::string& folder, const std::string& stamp,
                                 const std::string& title, TOutputFormat format);
// folder + "VST_" + stamp + ".pdf".
std::string AutomaticPdfName(const std::string& folder, const std::string& stamp);

// `name` with "_<number>" before its extension; when that would pass the 255 bytes one
// folder entry may have, the stem is cut (at a whole character) to make room.
std::string NumberedFileName(const std::string& name, int number);

// `name` when no file of that name exists; otherwise the first free NumberedFileName with
// 2, 3, ..., so that two automatic saves in the same second never overwrite each other.
std::string FreeFileName(const std::string& name);

// Like FreeFileName, but the free name is taken in the same step as it is found: an empty
// file is created under it with O_EXCL, so that another program saving into the same folder
// at the same moment can never be given the same name. `name` becomes the name taken; answers
// 0, or the errno of a folder that takes no file at all. The save then replaces the empty
// file; ReleaseClaimedFileName gives up a name whose save did not happen.
int ClaimFreeFileName(std::string& name);

// Removes the empty file ClaimFreeFileName left under `name`, and nothing else: a file that
// is no longer empty has been written by the save, or by someone else.
void ReleaseClaimedFileName(const std::string& name);
