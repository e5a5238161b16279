/*
 * Turns the command-line words of vistrel-grab into a checked TGrabOptions, or raises EUsageError
 * with a message that quotes the value it refused. ParseGrabOptions runs getopt_long over the
 * local options merged with the preparation options and hands the latter to TakePreparationOption.
 * It then gathers addresses from the command line and from the --list files. The checks run in a
 * fixed order: output, preparation, one file for several pages, report, resume. Sharding comes
 * last, after every check has seen the whole list; GrabHelpText gives the usage text that
 * describes these options.
 */
#include "grab/grab_options.h"

#include <getopt.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>

#include "grab/grab_list.h"
#include "grab/grab_prepare_options.h"
#include "workflow/formatlimits.h"
#include "workflow/savecapture.h"

namespace fs = std::filesystem;

namespace {

// Long options without a short letter get codes from 256 upward, above any character getopt_long
// returns for a short option, so the switch in ParseGrabOptions can tell the two kinds apart.
enum : int {
  kOptPaper = 256,
  kOptSelect,
  kOptTimeout,
  kOptViewport,
  kOptFormat,
  kOptFixedOnce,
  kOptNoFixedOnce,
  kOptLazyFirst,
  kOptNoLazyFirst,
  kOptLowMemory,
  kOptSettle,
  kOptNoSettle,
  kOptVersion,
  kOptReport,
  kOptSkipExisting,
  kOptRetries,
  kOptShard,
};

// Each long option maps to its short letter or to a code from the enum above. The all-null entry
// must stay last: ParseGrabOptions copies every entry but the last, then adds the preparation
// options and a terminator of its own.
const option kLongOptions[] = {
    {"output", required_argument, nullptr, 'o'},
    {"list", required_argument, nullptr, 'l'},
    {"quality", required_argument, nullptr, 'q'},
    {"paper", required_argument, nullptr, kOptPaper},
    {"select", required_argument, nullptr, kOptSelect},
    {"timeout", required_argument, nullptr, kOptTimeout},
    {"viewport", required_argument, nullptr, kOptViewport},
    {"format", required_argument, nullptr, kOptFormat},
    {"fixed-once", no_argument, nullptr, kOptFixedOnce},
    {"no-fixed-once", no_argument, nullptr, kOptNoFixedOnce},
    {"lazy-first", no_argument, nullptr, kOptLazyFirst},
    {"no-lazy-first", no_argument, nullptr, kOptNoLazyFirst},
    {"low-memory", no_argument, nullptr, kOptLowMemory},
    {"settle", no_argument, nullptr, kOptSettle},
    {"no-settle", no_argument, nullptr, kOptNoSettle},
    {"quiet", no_argument, nullptr, 'Q'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kOptVersion},
    {"report", required_argument, nullptr, kOptReport},
    {"skip-existing", no_argument, nullptr, kOptSkipExisting},
    {"retries", required_argument, nullptr, kOptRetries},
    {"shard", required_argument, nullptr, kOptShard},
    {"jobs", required_argument, nullptr, 'j'},
    {nullptr, 0, nullptr, 0},
};

// A whole decimal number and nothing else: "75" yes, "75%", " 75", "7.5" or "" no.
std::optional<int> WholeNumber(std::string_view text) {
  // from_chars accepts a leading minus sign but no plus sign and no leading blanks, so "-3" parses
  // as -3 and the callers check the range. A value beyond int sets ec and is refused like any
  // other bad text.
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// Both bounds are inclusive: with low 1 and high 100, "1" and "100" pass, while "0", "101" and
// "abc" all raise the same message.
int NumberIn(const std::string& option, const std::string& text, int low, int high) {
  const std::optional<int> value = WholeNumber(text);
  if (!value || *value < low || *value > high)
    throw EUsageError("--" + option + " takes a whole number from " + std::to_string(low) + " to " +
                      std::to_string(high) + ", not \"" + text + "\"");
  return *value;
}

// Only the ASCII letters A to Z change, so comparisons of values such as "A4" or "1280X1000"
// ignore case without depending on the locale.
std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Index 0 is the capture's own size. Indices 1 to 4 are compared, ignoring case, with those
// entries of kPdfPaperSizes, so "a4" matches whatever spelling the table keeps.
int PaperIndex(const std::string& text) {
  const std::string paper = Lower(text);
  if (paper == "capture") return 0;
  for (int i = 1; i <= 4; ++i)
    if (paper == Lower(kPdfPaperSizes[i])) return i;
  throw EUsageError("--paper takes capture, A3, A4, A5 or A6, not \"" + text + "\"");
}

// Every separator splits, and empty fields are kept: "1,,2" gives "1", "" and "2", and a trailing
// comma gives an empty last part, which WholeNumber later refuses. When find returns npos, substr
// takes the rest of the text.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

// Example: "0,0,1280,3000" gives a rectangle of 1280 by 3000 pixels starting at (0,0). "0,0,0,10"
// is refused, since a zero width makes X1 equal to X2, and so is any count of fields other than
// four.
TSelectionRect Selection(const std::string& text) {
  const std::string wrong =
      "--select takes X1,Y1,X2,Y2 in pixels of the capture, with X1 < X2 "
      "and Y1 < Y2 (right and bottom edges exclusive), not \"" +
      text + "\"";
  const std::vector<std::string> parts = Split(text, ',');
  if (parts.size() != 4) throw EUsageError(wrong);
  int v[4];
  for (int i = 0; i < 4; ++i) {
    const std::optional<int> n = WholeNumber(parts[i]);
    // Negative values are refused here, because WholeNumber on its own would accept "-5".
    if (!n || *n < 0) throw EUsageError(wrong);
    v[i] = *n;
  }
  if (v[0] >= v[2] || v[1] >= v[3]) throw EUsageError(wrong);
  return {v[0], v[1], v[2], v[3]};
}

// The engine paints the view in one piece per tile; past the screen sizes GTK handles well,
// a view is no faster and only costs memory.
constexpr int kViewportMin = 100;
constexpr int kViewportMax = 8192;

void Viewport(const std::string& text, TGrabOptions& options) {
  // Lowering first lets "1280X1000" pass. The text is split at the first x, so "1280x1000x2"
  // leaves "1000x2" for the height, which WholeNumber refuses; a text with no x gives neither
  // number.
  const std::string lower = Lower(text);
  const size_t x = lower.find('x');
  const std::optional<int> w =
      x == std::string::npos ? std::nullopt : WholeNumber(lower.substr(0, x));
  const std::optional<int> h =
      x == std::string::npos ? std::nullopt : WholeNumber(lower.substr(x + 1));
  // Both sides must lie in the same inclusive range, from kViewportMin to kViewportMax; "99x1000"
  // and "1280x9000" are both refused.
  if (!w || !h || *w < kViewportMin || *w > kViewportMax || *h < kViewportMin || *h > kViewportMax)
    throw EUsageError("--viewport takes WIDTHxHEIGHT in pixels, each from " +
                      std::to_string(kViewportMin) + " to " + std::to_string(kViewportMax) +
                      ", not \"" + text + "\"");
  options.ViewportWidth = *w;
  options.ViewportHeight = *h;
}

TOutputFormat FolderFormat(const std::string& text) {
  // The value is judged by the same rule as an output file's extension, through a made-up name:
  // "jpg" is tried as "x.jpg". Anything FormatFromFileName does not recognise is bad usage.
  const TOutputFormat format = FormatFromFileName("x." + text);
  if (format == TOutputFormat::ofNone)
    throw EUsageError("--format takes png, jpg, bmp, gif or pdf, not \"" + text + "\"");
  return format;
}

// Making a file in a folder needs both write and search permission on it; access checks them for
// the real user and group of the process.
bool Writable(const fs::path& folder) { return access(folder.c_str(), W_OK | X_OK) == 0; }

// Gives a format's name for messages; any format not listed in the switch is called PDF.
const char* FormatName(TOutputFormat format) {
  switch (format) {
    case TOutputFormat::ofJpeg:
      return "JPEG";
    case TOutputFormat::ofBmp:
      return "BMP";
    case TOutputFormat::ofGif:
      return "GIF";
    case TOutputFormat::ofPng:
      return "PNG";
    default:
      return "PDF";
  }
}

// Decides between a folder and a file and checks that what is written can be written.
void ResolveOutput(const std::string& output, const std::optional<TOutputFormat>& folderFormat,
                   TGrabOptions& options) {
  // No -o means the current folder. A path that is an existing folder, or that ends in '/', is
  // taken as a folder, so "shots/" naming nothing raises "does not exist" instead of being read as
  // a file named shots.
  const std::string path = output.empty() ? "." : output;
  std::error_code ec;
  const bool isFolder = fs::is_directory(path, ec);
  if (isFolder || path.back() == '/') {
    if (!isFolder) throw EUsageError("the output folder " + path + " does not exist");
    if (!Writable(path)) throw EUsageError("the output folder " + path + " cannot be written to");
    options.OutputFolder = path;
    // --format applies only to a folder. For a file the extension decides, and a --format value
    // must agree with it.
    if (folderFormat) options.Format = *folderFormat;
    return;
  }
  const TOutputFormat format = FormatFromFileName(path);
  // There are two messages here: "page", with no extension, is told to add one or name an existing
  // folder, while "page.tiff" is told which extensions are known.
  if (format == TOutputFormat::ofNone) {
    const std::string ext = fs::path(path).extension().string();
    if (ext.empty())
      throw EUsageError("the output " + path +
                        " is not a folder and has no extension: end it in .png, .jpg, .bmp, "
                        ".gif or .pdf, or give an existing folder");
    throw EUsageError("unknown output extension " + ext + ": use .png, .jpg, .bmp, .gif or .pdf");
  }
  if (folderFormat && *folderFormat != format)
    throw EUsageError("--format " + FormatExtension(*folderFormat) + " does not match the output " +
                      path + "; --format is for an output folder");
  // A bare name such as "page.png" has an empty parent, so the current folder is checked instead.
  const fs::path parent =
      fs::path(path).parent_path().empty() ? fs::path(".") : fs::path(path).parent_path();
  if (!fs::is_directory(parent, ec))
    throw EUsageError("the folder of the output " + path + " does not exist");
  if (!Writable(parent))
    throw EUsageError("the folder of the output " + path + " cannot be written to");
  if (fs::is_directory(fs::symlink_status(path, ec)))
    throw EUsageError("the output " + path + " is a folder");
  // A file that already exists is accepted here; only the folder it sits in has to be writable.
  options.OutputFile = path;
  options.Format = format;
}

// Many pages in one run and over several machines.

void Shard(const std::string& text, TGrabOptions& options) {
  // The text is split at the first '/'. "1/3" keeps list positions 1, 4, 7 and so on, "0/1" keeps
  // the whole list, and "3/3" is refused because K must be below N. A missing slash or a
  // non-number on either side gives the same message.
  const size_t slash = text.find('/');
  const std::optional<int> k = slash == std::string::npos
                                   ? std::nullopt
                                   : WholeNumber(std::string_view(text).substr(0, slash));
  const std::optional<int> n = slash == std::string::npos
                                   ? std::nullopt
                                   : WholeNumber(std::string_view(text).substr(slash + 1));
  if (!k || !n || *n < 1 || *k < 0 || *k >= *n)
    throw EUsageError(
        "--shard takes K/N, N from 1 and K from 0 to N-1 (the addresses at K, K+N, "
        "K+2N... of the list, counting from 0), not \"" +
        text + "\"");
  options.ShardIndex = *k;
  options.ShardCount = *n;
}

// The report is checked like an output file, so that a run never finds out at its first page
// that it cannot tell anybody about it.
void CheckReport(TGrabOptions& options) {
  const std::string& path = options.ReportPath;
  // An empty path means no report, and "-" sends it to standard output; that is refused only when
  // the capture goes there as well.
  if (path == "-" && options.ToStandardOutput)
    throw EUsageError("--report - and -o - cannot share standard output: give the report a file");
  if (path.empty() || path == "-") return;
  std::error_code ec;
  // The report must be a file in an existing, writable folder, and an existing report must itself
  // be writable. A report that cannot be written is refused before any page loads.
  if (fs::is_directory(path, ec)) throw EUsageError("the report " + path + " is a folder");
  const fs::path parent =
      fs::path(path).parent_path().empty() ? fs::path(".") : fs::path(path).parent_path();
  if (!fs::is_directory(parent, ec))
    throw EUsageError("the folder of the report " + path + " does not exist");
  if (!Writable(parent) || (fs::exists(path, ec) && access(path.c_str(), W_OK) != 0))
    throw EUsageError("the report " + path + " cannot be written to");
  if (path == options.OutputFile)
    throw EUsageError("the report " + path + " is also the output file");
}

// Only a run into a folder is held to this rule; with a single output file or standard output,
// --skip-existing passes without a report.
void CheckResume(const TGrabOptions& options) {
  // Into a folder a page's name comes from its title and the time, both unknown until it
  // loads: only the earlier run's report can tell which addresses have their file.
  if (options.SkipExisting && options.ToFolder() &&
      (options.ReportPath.empty() || options.ReportPath == "-"))
    throw EUsageError(
        "--skip-existing into a folder needs --report FILE: the report of the earlier runs tells "
        "which pages have their file");
}

// Keeps the addresses of this run's shard, in their order.
void TakeShard(TGrabOptions& options) {
  // ListLength records the length of the whole list before the cut, so it stays known once
  // Addresses holds only this shard. With one shard the list is left as it is.
  options.ListLength = static_cast<int>(options.Addresses.size());
  if (options.ShardCount == 1) return;
  std::vector<std::string> taken;
  // Example: seven addresses with --shard 1/3 keep positions 1 and 4. Two addresses with --shard
  // 2/3 keep nothing, and that is not refused here. The strings taken are moved out, and the old
  // vector is dropped along with its emptied entries.
  for (size_t i = options.ShardIndex; i < options.Addresses.size(); i += options.ShardCount)
    taken.push_back(std::move(options.Addresses[i]));
  options.Addresses = std::move(taken);
}

}  // namespace

TGrabOptions ParseGrabOptions(const std::vector<std::string>& args) {
  // Fields of options are written only when their option is given, so every other field keeps its
  // initial value.
  TGrabOptions options;
  // getopt_long needs a C argument vector with a program name first and a null pointer last. argv
  // points into the strings of storage, so storage must not change while parsing runs.
  std::vector<std::string> storage{"vistrel-grab"};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);

  std::string output;
  bool outputGiven = false;
  std::vector<std::string> lists;
  std::optional<TOutputFormat> folderFormat;
  // getopt keeps its place in globals; 0 starts it afresh for every parse. Options may come
  // after addresses (getopt moves them forward); "--" ends the options. The leading ":"
  // tells a missing value from an unknown option, and the messages are ours (opterr 0).
  optind = 0;
  opterr = 0;
  // The table is rebuilt on every parse: the local options without their terminator, then the
  // preparation options, then a terminator again.
  std::vector<option> longOptions(std::begin(kLongOptions), std::end(kLongOptions) - 1);
  longOptions.insert(longOptions.end(), PreparationOptions().begin(), PreparationOptions().end());
  longOptions.push_back({nullptr, 0, nullptr, 0});
  for (;;) {
    int index = 0;
    // Only o, l, q, j and h have short forms. Quiet is reached only through --quiet, even though
    // its code is 'Q'.
    const int c = getopt_long(static_cast<int>(storage.size()), argv.data(), ":o:l:q:j:h",
                              longOptions.data(), &index);
    if (c == -1) break;
    // optarg is null for options that take no value, and becomes the empty string here.
    const std::string arg = optarg ? optarg : "";
    // Codes from kFirstPreparationOption upward belong to the preparation options. The local codes
    // must stay below it, or they would be sent away from the switch.
    if (c >= kFirstPreparationOption) {
      TakePreparationOption(c, arg, options);
      continue;
    }
    switch (c) {
      case 'o':
        // -o may be given only once. Each -l adds a list in order, and numbers and switches given
        // twice keep the last value.
        if (outputGiven) throw EUsageError("-o is given twice");
        if (arg.empty()) throw EUsageError("-o needs a file or folder name");
        output = arg;
        outputGiven = true;
        break;
      case 'l':
        lists.push_back(arg);
        break;
      case 'q':
        options.Quality = NumberIn("quality", arg, 1, 100);
        break;
      case kOptPaper:
        options.PaperIndex = PaperIndex(arg);
        break;
      case kOptSelect:
        options.Selection = Selection(arg);
        break;
      case kOptTimeout:
        options.TimeoutSeconds = NumberIn("timeout", arg, 1, 86400);
        break;
      case kOptViewport:
        Viewport(arg, options);
        break;
      case kOptFormat:
        folderFormat = FolderFormat(arg);
        break;
      case kOptFixedOnce:
      case kOptNoFixedOnce:
        options.FixedElementsOnce = c == kOptFixedOnce;
        break;
      case kOptLazyFirst:
      case kOptNoLazyFirst:
        options.LoadLazyContent = c == kOptLazyFirst;
        break;
      case kOptLowMemory:
        options.OnePaintWhereFaster = false;
        break;
      case kOptSettle:
      case kOptNoSettle:
        options.SettleAnimations = c == kOptSettle;
        break;
      case 'Q':
        options.Quiet = true;
        break;
      case 'h':
        // --help and --version return at once and skip every check below, so they work without
        // addresses. Options before them have already been parsed and can still raise.
        options.Help = true;
        return options;
      case kOptVersion:
        options.Version = true;
        return options;
      case kOptReport:
        if (arg.empty()) throw EUsageError("--report needs a file name, or - for standard output");
        options.ReportPath = arg;
        break;
      case kOptSkipExisting:
        options.SkipExisting = true;
        break;
      case kOptRetries:
        options.Retries = NumberIn("retries", arg, 0, 100);
        break;
      case kOptShard:
        Shard(arg, options);
        break;
      case 'j':
        options.Jobs = NumberIn("jobs", arg, 1, kMaxJobs);
        break;
      case ':':
        // Because the option string starts with ':', getopt reports a missing value as ':' and
        // anything it does not know as '?', which falls to the default case.
        throw EUsageError(std::string("option ") + argv[optind - 1] + " needs a value");
      default:
        throw EUsageError(std::string("unknown option ") + argv[optind - 1] +
                          " (see vistrel-grab --help)");
    }
  }
  // getopt has moved the options in front of the addresses within argv, not within storage.
  for (int i = optind; i < static_cast<int>(storage.size()); ++i)
    options.Addresses.push_back(argv[i]);
  // Addresses from the command line come first, then those of each list, in the order the -l
  // options were given. A list with no address raises from ReadGrabList even when other addresses
  // exist.
  for (const std::string& list : lists)
    for (std::string& address : ReadGrabList(list)) options.Addresses.push_back(std::move(address));
  if (options.Addresses.empty())
    throw EUsageError("no address given: name pages or a --list file (see vistrel-grab --help)");
  // "-o -" goes to standard output through ResolveStandardOutput; any other value, or no -o at
  // all, is resolved as a folder or a file.
  if (output == "-")
    ResolveStandardOutput(folderFormat, options);
  else
    ResolveOutput(output, folderFormat, options);
  // The preparation options are checked once the output fields are set, and before the list is
  // sharded.
  CheckPreparation(options);
  // This counts the whole list, before sharding, so three addresses into "page.png" are refused
  // even on a machine whose shard would hold only one. A PDF file takes one page per address, and
  // a folder takes one file each.
  if (!options.ToFolder() && options.Format != TOutputFormat::ofPdf && options.Addresses.size() > 1)
    throw EUsageError(std::to_string(options.Addresses.size()) + " pages cannot share one " +
                      FormatName(options.Format) +
                      " file: give an output folder, or a .pdf file for one page each");
  // The report is checked after the output, because it is compared with OutputFile and
  // ToStandardOutput, which the output step sets.
  CheckReport(options);
  CheckResume(options);
  // Sharding comes last, after every check has seen the whole list.
  TakeShard(options);
  return options;
}

// Returns the usage text, with the preparation options' own help placed between the Capture and
// Many pages sections. The ranges it states must match the parser: quality 1 to 100, viewport
// sides from kViewportMin to kViewportMax, and jobs up to kMaxJobs, which the text gives as 16.
// The defaults it names are not set by the parser, which writes a field only when its option is
// given.
std::string GrabHelpText() {
  return std::string(R"(Usage: vistrel-grab [options] ADDRESS...
       vistrel-grab [options] --list FILE

Captures whole web pages, top to bottom, into images or pages of one PDF, without a
window. ADDRESS is a web address (http://..., https://..., file://...), a host name
(example.com) or the path of a local file.

Output:
  -o, --output PATH      a file: its extension chooses the format (.png, .jpg, .bmp,
                         .gif, .pdf); several addresses need a .pdf file, which gets
                         one page each. Or an existing folder: one file per page,
                         named VST_<date>_<time>_<page title>.<ext>, a counter added
                         when the name is taken (also by another run at the same
                         moment). Default: the current folder.
                         -o - writes the one image to standard output
      --format FORMAT    format of the files in a folder or on standard output:
                         png (default), jpg, bmp, gif or pdf (not on standard output)
  -l, --list FILE        read addresses from FILE, one per line (may be given more
                         than once; adds to addresses given). "-" reads standard
                         input. Blank lines and lines starting with # are skipped,
                         blanks around an address dropped, a UTF-8 byte-order mark
                         ignored; a relative path is a file beside the list. A list
                         without any address is bad usage.

Capture:
  -q, --quality N        JPEG quality 1..100 for .jpg files and PDF pages (default 75)
      --paper SIZE       PDF page size: capture (the capture's own size, one point
                         per pixel; default), A3, A4, A5 or A6
      --select X1,Y1,X2,Y2
                         save only this rectangle of each capture, in pixels (right
                         and bottom edges exclusive)
      --timeout SECONDS  capture what has loaded when a page has not finished
                         loading after this long (default 60); a page with no
                         answer at all by then fails, and so does one stuck in a
                         script (its web process is ended)
      --viewport WxH     size of the browser's view in pixels (default 1280x1000).
                         A capture is as wide as the page shows in the view: the
                         view's width, less the scroll bar of a page that draws its
                         own (1268 for a bar of 12 pixels), more for a page wider
                         than the view
      --no-fixed-once    capture fixed headers and sidebars in every screenful, as
                         the view shows them (default: once, where the page has them)
      --no-lazy-first    do not scroll through the page first to load images that
                         load only when they come into view (default: do)
      --no-settle        capture each page as it stands once loaded, content that is
                         still animating in included (default: let what animates in
                         or grows finish first, for at most 2 seconds)
      --fixed-once, --lazy-first, --settle
                         the defaults, spelled out
      --low-memory       paint every page a screenful at a time, which keeps the
                         memory a capture needs near the size of its image (default:
                         pages up to 128 million pixels are painted in one pass,
                         faster and with about twice that memory)

)" + PreparationHelpText() +
                     R"(
Many pages:
      --report FILE      a JSON Lines report, one object per address as it is done
                         with (- for standard output): address, result (saved,
                         failed, skipped), final_address, title, http_status, file,
                         width, height, bytes, seconds (load, capture, save),
                         attempts, notices, error; what is not known is null
      --skip-existing    an address whose file is there is reported as skipped and
                         not loaded, so a stopped run resumes where it stopped; into
                         a folder the --report FILE of the earlier runs tells which
                         files are whose (it is then added to, not replaced)
      --retries N        try a page that failed to load (no answer, a network
                         error, HTTP 5xx, 408 or 429) up to N more times (default 0)
      --shard K/N        take only the addresses at positions K, K+N, K+2N... of
                         the list (counting from 0), so that N machines share one
                         list without talking to each other
  -j, --jobs N           load N pages at once, each in a view and web process of
                         its own (1 to 16, default 1): the next pages load while
                         one is captured and the ones before are written. Files,
                         names, the PDF's pages, the report and the summary keep
                         the order of the list

Messages:
      --quiet            no progress and no summary; failures are still reported
  -h, --help             this text
      --version          the version

Progress goes to standard error: each address, its loading, the tiles captured
(with a bar on a terminal) and the file saved, then a summary. A page that fails
(does not load, HTTP error, too large for the format, cannot be written) is
reported with its reason and the others are still captured. JPEG holds at most
65,500 rows and GIF 65,535: a longer page fails for that format, with its size
in the message; PNG and PDF hold any page. A file is only ever replaced by a
complete one.

Without a display (no DISPLAY or WAYLAND_DISPLAY), vistrel-grab starts a private
virtual X display (Xvfb) for its run and stops it at the end.

Names: the page title keeps its letters in any script (UTF-8). These become "_":
/ \ " * : < > ? | (not allowed on some file systems), control characters, line
separators and the invisible marks that reorder how a name shows. A long title is
shortened so that the name fits the file system's 255 bytes.

PDF pages: a page is at most 14,400 points on a side, as readers require. With
--paper capture a longer capture is split over several pages of equal height;
with a paper size a capture taller than the paper at full width is cut into
paper-high slices at full width.

Ctrl-C (SIGINT), SIGTERM or a closed terminal (SIGHUP) stop the run after the
page being written: the summary is told, the files written so far stay, a single
PDF of several pages is not written, and nothing half-written is left. A second
signal stops at once, removing what is half-written.

Exit status: 0 every page saved (or skipped), 1 any page failed, 2 bad usage
(nothing loaded), 130 stopped by SIGINT (Ctrl-C), 143 by SIGTERM, 129 by SIGHUP.

Examples:
  vistrel-grab -o page.png https://example.com/
  vistrel-grab -o report.pdf --paper A4 --list pages.txt
  vistrel-grab -o shots/ --format jpg --quality 90 --select 0,0,1280,3000 a.html b.html
)");
}
