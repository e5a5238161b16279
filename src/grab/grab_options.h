#pragma once

// The command line of vistrel-grab: what it asks for, checked in full before any page is
// loaded, so that a typing mistake costs one line of error and no time.

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "workflow/capturepage.h"
#include "workflow/outputformat.h"
#include "workflow/pageprep.h"

// Bad usage: the message is the one line the program prints (after "vistrel-grab: "); the
// program then ends with status 2 without loading anything.
class EUsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr int kDefaultQuality = 75;
inline constexpr int kDefaultTimeoutSeconds = 60;
inline constexpr int kDefaultViewportWidth = 1280;
inline constexpr int kDefaultViewportHeight = 1000;
// Pages in flight at once: each has a web process of its own, and more than the processors
// can serve only adds memory.
inline constexpr int kMaxJobs = 16;

struct TGrabOptions {
  // In order: addresses of the command line, then those of the list files.
  std::vector<std::string> Addresses;
  // Where captures go: one file (OutputFile) or one file per page in OutputFolder.
  std::string OutputFile;
  std::string OutputFolder;
  TOutputFormat Format = TOutputFormat::ofPng;
  int Quality = kDefaultQuality;
  // Index into kPdfPaperSizes: 0 the capture's own size, 1..4 A3..A6.
  int PaperIndex = 0;
  std::optional<TSelectionRect> Selection;
  int TimeoutSeconds = kDefaultTimeoutSeconds;
  int ViewportWidth = kDefaultViewportWidth;
  int ViewportHeight = kDefaultViewportHeight;
  bool FixedElementsOnce = true;
  bool LoadLazyContent = true;
  bool SettleAnimations = true;     // false: --no-settle
  bool OnePaintWhereFaster = true;  // false: --low-memory
  bool Quiet = false;
  // Many pages: a JSON Lines report ("-" standard output), resuming, retrying, sharing a list
  // between machines, pages in flight at once.
  std::string ReportPath;
  bool SkipExisting = false;
  int Retries = 0;
  int ShardIndex = 0;  // this run takes the positions (from 0) equal to ShardIndex modulo
  int ShardCount = 1;  // ShardCount of the whole list
  int ListLength = 0;  // addresses in the whole list, before the shard was taken
  int Jobs = 1;
  bool Help = false;
  bool Version = false;
  // What is done to each page after it loads and before its capture, and how it is shown.
  TPagePreparation Preparation;
  // -o -: the one capture goes to standard output, in Format.
  bool ToStandardOutput = false;

  bool ToFolder() const { return OutputFile.empty() && !ToStandardOutput; }
};

// Parses the arguments (without the program name), reads the list files and checks the
// output target: the folder exists and can be written to, or the file's extension names a
// format and its folder can be written to. Raises EUsageError with a one-line message for
// anything wrong. With --help or --version it answers at once, checking nothing else.
TGrabOptions ParseGrabOptions(const std::vector<std::string>& args);

// The text --help prints.
std::string GrabHelpText();
