#pragma once

// The options that prepare the page before its capture (see TPagePreparation), kept apart
// from the other options of the command line: their table, their values and the checks
// that need the whole command line.

#include <getopt.h>

#include <optional>
#include <string>
#include <vector>

#include "grab/grab_options.h"

// Their entries for getopt_long; their codes lie from kFirstPreparationOption on.
inline constexpr int kFirstPreparationOption = 512;
const std::vector<option>& PreparationOptions();

// Takes the value of option `code` (one of PreparationOptions) into `options`. Raises
// EUsageError for a bad value, or a file that cannot be read.
void TakePreparationOption(int code, const std::string& value, TGrabOptions& options);

// -o -: the one image on standard output, in `format` (PNG when not given). Raises EUsageError
// for several addresses or a PDF.
void ResolveStandardOutput(const std::optional<TOutputFormat>& format, TGrabOptions& options);

// Checks what only the whole command line tells (a wait longer than the time-out, padding
// without an element, -o - with a PDF). Raises EUsageError.
void CheckPreparation(const TGrabOptions& options);

// Overwrites the password of --auth in the program's own argument list with '*', so that other
// users listing the machine's processes no longer read it once the options are taken. The
// list keeps its length.
void HidePasswordArgument(int argc, char** argv);

// The "Preparing the page" part of --help.
std::string PreparationHelpText();
