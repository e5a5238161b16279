/*
 * Turns the page-preparation options of the command line into TPagePreparation values, raising
 * EUsageError with a one-line message for anything wrong. PreparationOptions supplies the
 * getopt_long entries, and TakePreparationOption dispatches on their codes one occurrence at a
 * time, in command-line order. Repeatable options append; the others keep the last value, except
 * --selector, which may be given once. ResolveStandardOutput and CheckPreparation judge the
 * command line as a whole. HidePasswordArgument works on the raw argv, and PreparationHelpText
 * gives the matching part of --help.
 */
#include "grab/grab_prepare_options.h"

#include <unistd.h>

#include <charconv>
#include <cstring>
#include <string_view>

#include "workflow/pageprep.h"

namespace {

// Codes start at kFirstPreparationOption so they cannot collide with the character codes
// getopt_long returns for short options; each table entry below carries its code as val.
enum : int {
  kOptWait = kFirstPreparationOption,
  kOptWaitFor,
  kOptJavascript,
  kOptJsFile,
  kOptHide,
  kOptRemove,
  kOptClick,
  kOptSelector,
  kOptPadding,
  kOptScaleFactor,
  kOptRetina,
  kOptColorScheme,
  kOptReducedMotion,
  kOptUserAgent,
  kOptHeader,
  kOptCookies,
  kOptAuth,
};

// The longest wait, in milliseconds: a day, as the longest --timeout.
constexpr int kMaxWaitMs = 86'400'000;
// The largest --padding, added on each side of the element's box.
constexpr int kMaxPadding = 10'000;

// Reads all of text as a decimal int within [low, high]. from_chars takes no leading space or plus
// sign, and ptr != end rejects trailing text, so "1500" gives 1500 while " 1500", "+1500" and
// "1500ms" all fail. A number too large for int fails through ec, and every failure gives the same
// range message.
int WholeIn(const std::string& option, const std::string& text, int low, int high) {
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || value < low || value > high)
    throw EUsageError("--" + option + " takes a whole number from " + std::to_string(low) + " to " +
                      std::to_string(high) + ", not \"" + text + "\"");
  return value;
}

// Text passed on to the page or the engine as it is: it must say something, and text that
// goes into a request may not break its lines.
std::string Given(const std::string& option, const std::string& text, bool oneLine = false) {
  // Text of nothing but spaces, tabs or line breaks counts as empty; text that passes is returned
  // untrimmed.
  if (text.find_first_not_of(" \t\r\n") == std::string::npos)
    throw EUsageError("--" + option + " needs a value that is not empty");
  // Only values that go into a request pass oneLine, such as the user agent, so a line break
  // cannot start a new header line.
  if (oneLine && text.find_first_of("\r\n") != std::string::npos)
    throw EUsageError("--" + option + " takes one line of text");
  return text;
}

}  // namespace

// Built once, on the first call, and the reference stays valid for the whole run. The no_argument
// entries (retina, reduced-motion) reach TakePreparationOption with a value it does not read.
const std::vector<option>& PreparationOptions() {
  static const std::vector<option> table = {
      {"wait", required_argument, nullptr, kOptWait},
      {"wait-for", required_argument, nullptr, kOptWaitFor},
      {"javascript", required_argument, nullptr, kOptJavascript},
      {"js-file", required_argument, nullptr, kOptJsFile},
      {"hide", required_argument, nullptr, kOptHide},
      {"remove", required_argument, nullptr, kOptRemove},
      {"click", required_argument, nullptr, kOptClick},
      {"selector", required_argument, nullptr, kOptSelector},
      {"padding", required_argument, nullptr, kOptPadding},
      {"scale-factor", required_argument, nullptr, kOptScaleFactor},
      {"retina", no_argument, nullptr, kOptRetina},
      {"color-scheme", required_argument, nullptr, kOptColorScheme},
      {"reduced-motion", no_argument, nullptr, kOptReducedMotion},
      {"user-agent", required_argument, nullptr, kOptUserAgent},
      {"header", required_argument, nullptr, kOptHeader},
      {"cookies", required_argument, nullptr, kOptCookies},
      {"auth", required_argument, nullptr, kOptAuth},
  };
  return table;
}

// Called once per option occurrence, in command-line order. Repeatable options (javascript and
// js-file both feeding Scripts, hide, remove, click, header, cookies) keep that order, and the
// others keep the last value: --retina followed by --scale-factor 3 ends at 3.
void TakePreparationOption(int code, const std::string& value, TGrabOptions& options) {
  TPagePreparation& prep = options.Preparation;
  try {
    switch (code) {
      case kOptWait:
        prep.WaitMs = WholeIn("wait", value, 0, kMaxWaitMs);
        break;
      case kOptWaitFor:
        prep.WaitFor = Given("wait-for", value);
        break;
      case kOptJavascript:
        prep.Scripts.push_back(Given("javascript", value));
        break;
      case kOptJsFile:
        prep.Scripts.push_back(ReadScriptFile(value));
        break;
      case kOptHide:
        prep.Hide.push_back(Given("hide", value));
        break;
      case kOptRemove:
        prep.Remove.push_back(Given("remove", value));
        break;
      case kOptClick:
        prep.Click.push_back(Given("click", value));
        break;
      case kOptSelector:
        // A second --selector is an error rather than a replacement, since only one element can be
        // captured.
        if (!prep.Selector.empty())
          throw EUsageError("--selector is given twice: one element is captured");
        prep.Selector = Given("selector", value);
        break;
      case kOptPadding:
        prep.Padding = WholeIn("padding", value, 0, kMaxPadding);
        break;
      case kOptScaleFactor:
        prep.ScaleFactor = WholeIn("scale-factor", value, kMinScaleFactor, kMaxScaleFactor);
        break;
      case kOptRetina:
        prep.ScaleFactor = 2;
        break;
      case kOptColorScheme:
        if (value == "dark")
          prep.ColorScheme = TColorScheme::csDark;
        else if (value == "light")
          prep.ColorScheme = TColorScheme::csLight;
        else
          throw EUsageError("--color-scheme takes dark or light, not \"" + value.substr(0, 60) +
                            "\"");
        break;
      case kOptReducedMotion:
        prep.ReducedMotion = true;
        break;
      case kOptUserAgent:
        prep.UserAgent = Given("user-agent", value, true);
        break;
      case kOptHeader:
        prep.Headers.push_back(ParseHttpHeader(value));
        break;
      case kOptCookies: {
        std::vector<TCookie> cookies = ReadCookiesFile(value);
        // Each --cookies file adds its cookies after those of earlier files.
        prep.Cookies.insert(prep.Cookies.end(), cookies.begin(), cookies.end());
        break;
      }
      case kOptAuth: {
        // The value is never quoted back: it holds a password.
        const size_t colon = value.find(':');
        // Splits at the first colon, so the password may itself hold colons: "ann:a:b" gives user
        // "ann" and password "a:b", and "ann:" gives an empty password, while ":pw" or a value
        // with no colon fails.
        if (colon == std::string::npos || colon == 0)
          throw EUsageError("--auth takes USER:PASSWORD, the user name before the first colon");
        if (value.find_first_of("\r\n") != std::string::npos)
          throw EUsageError("--auth takes USER:PASSWORD on one line");
        prep.AuthUser = value.substr(0, colon);
        prep.AuthPassword = value.substr(colon + 1);
        break;
      }
      default:
        throw EUsageError("unknown option (see vistrel-grab --help)");
    }
  } catch (const EPreparationError& e) {
    throw EUsageError(e.what());
  }
}

// Comparing the optional with ofPdf is false when no format was given, and that case falls back to
// PNG. The checks run PDF, then address count, then terminal, and ToStandardOutput is set only
// once all of them pass.
void ResolveStandardOutput(const std::optional<TOutputFormat>& format, TGrabOptions& options) {
  if (format == TOutputFormat::ofPdf)
    throw EUsageError("-o - writes one PNG, JPEG, BMP or GIF image, not a PDF");
  if (options.Addresses.size() > 1)
    throw EUsageError("-o - writes one image: give one address, not " +
                      std::to_string(options.Addresses.size()));
  // An image is no text: on a terminal it would only scramble the screen.
  if (isatty(STDOUT_FILENO))
    throw EUsageError(
        "-o - writes the image to standard output, which is a terminal: send it "
        "to a file or a program");
  options.ToStandardOutput = true;
  options.Format = format.value_or(TOutputFormat::ofPng);
}

void CheckPreparation(const TGrabOptions& options) {
  const TPagePreparation& prep = options.Preparation;
  // Reads ToStandardOutput, which ResolveStandardOutput sets.
  if (options.ToStandardOutput && options.ReportPath == "-")
    throw EUsageError(
        "-o - and --report - cannot share standard output: send the report to a file");
  // Both sides are in milliseconds: --wait 90000 with a --timeout of 60 compares 90000 with 60000
  // and fails.
  if (prep.WaitMs > options.TimeoutSeconds * 1000)
    throw EUsageError("--wait " + std::to_string(prep.WaitMs) +
                      " is longer than the --timeout of " + std::to_string(options.TimeoutSeconds) +
                      " seconds");
  if (prep.Padding > 0 && prep.Selector.empty())
    throw EUsageError("--padding goes with --selector: it widens the element's box");
  if (!prep.Selector.empty() && options.Selection)
    throw EUsageError("--select and --selector both choose what is saved: give one of them");
}

// Starts at argv[1], past the program name, and stops at "--", after which no argument is an
// option.
void HidePasswordArgument(int argc, char** argv) {
  auto hideAfterColon = [](char* value) {
    char* colon = std::strchr(value, ':');
    if (colon)
      for (char* c = colon + 1; *c; ++c) *c = '*';
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") return;
    // getopt takes any unambiguous start of the name, "--au" on.
    const size_t equals = arg.find('=');
    const std::string_view name = arg.substr(0, equals);
    // Accepts any start of "--auth" at least four characters long, so "--au", "--aut" and "--auth"
    // are caught and "--a" is not; "--au=ann:pw" becomes "--au=ann:**".
    if (name.size() < 4 || std::string_view("--auth").substr(0, name.size()) != name) continue;
    // With "=" the value is in the same argument; otherwise it is the next one, which ++i then
    // skips so it is not read as an option name. Only what follows the colon is overwritten, so
    // the user name and the argument's length stay.
    if (equals != std::string_view::npos)
      hideAfterColon(argv[i] + equals + 1);
    else if (i + 1 < argc)
      hideAfterColon(argv[++i]);
  }
}

std::string PreparationHelpText() {
  return R"(Preparing the page (after it has loaded, in this order):
      --wait MS          wait MS milliseconds (at most the --timeout)
      --wait-for EXPR    wait until the script expression EXPR is true, looked at
                         every frame; the page fails when the --timeout passes first
      --javascript CODE  run CODE in the page (a promise it returns is awaited);
                         an error it throws fails the page. May be repeated
      --js-file FILE     the same with the script in FILE
      --hide SELECTOR    make what matches the CSS selector invisible, keeping its
                         place in the layout (may be repeated)
      --remove SELECTOR  take what matches out of the layout (may be repeated)
      --click SELECTOR   click the first match, then let the page run a frame
                         (may be repeated; a selector matching nothing fails the page)
      --selector SELECTOR
                         save only the box of the first match, however tall
      --padding PX       with --selector: PX more on each side, within the page
How the page is shown and asked for:
      --scale-factor N   device pixel ratio 1 to 4: the image is N times as wide and
                         high, text and images drawn at that density
      --retina           the same as --scale-factor 2
      --color-scheme dark|light
                         the colour scheme the page is told the user prefers
      --reduced-motion   tell the page the user prefers reduced motion, and finish
                         its animations and transitions before the capture
      --user-agent TEXT  the user agent sent with every request of the page
      --header 'NAME: VALUE'
                         a header sent with every request of the page (may be
                         repeated)
      --cookies FILE     cookies from a cookies.txt file (the format browsers'
                         export tools write)
      --auth USER:PASSWORD
                         answer the page's HTTP authentication (never printed)
)";
}
