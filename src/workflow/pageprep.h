#pragma once

// How a page is prepared for its capture: the steps taken on the loaded page (waits, scripts,
// hiding, clicks, the one element to capture) and how the page is shown and asked for (pixel
// density, colour scheme, motion, the identity it is loaded under). A plain description: the
// command line fills it from its options (and the window can later), the capture's host carries
// it out. Nothing here needs a display or an engine.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

// Raised for a description that cannot be carried out as written (a malformed header, a
// cookies file that cannot be read); the message is one line, naming what is wrong and never
// quoting a password.
class EPreparationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class TColorScheme : uint8_t { csAsSystem, csLight, csDark };

struct THttpHeader {
  std::string Name;
  std::string Value;
  bool operator==(const THttpHeader&) const = default;
};

// One line of a cookies.txt file.
struct TCookie {
  // ".example.com" holds for the host and its subdomains, "example.com" for that host only
  // (the file's subdomain column decides, whatever its domain starts with).
  std::string Domain;
  std::string Path;
  std::string Name;
  std::string Value;
  bool Secure = false;
  bool HttpOnly = false;
  int64_t Expires = 0;  // seconds since 1970; 0: for this run only
  bool operator==(const TCookie&) const = default;
};

// The smallest and largest device pixel ratio the capture is taken at: whole numbers, as the
// toolkit scales its windows.
inline constexpr int kMinScaleFactor = 1;
inline constexpr int kMaxScaleFactor = 4;

struct TPagePreparation {
  // Steps on the loaded page, carried out in this order.
  int WaitMs = 0;       // a pause after the load
  std::string WaitFor;  // a script expression awaited until true ("" none)
  // Script source run in the page's own world, one after the other; a promise one returns is
  // awaited.
  std::vector<std::string> Scripts;
  std::vector<std::string> Hide;    // selectors: visibility hidden, the layout kept
  std::vector<std::string> Remove;  // selectors: display none
  std::vector<std::string> Click;   // selectors: the first match clicked
  std::string Selector;             // capture only the first match's box ("" the page)
  int Padding = 0;                  // CSS pixels around that box, clipped to the page

  // How the page is shown and asked for, in force from before it loads.
  int ScaleFactor = 1;
  TColorScheme ColorScheme = TColorScheme::csAsSystem;
  bool ReducedMotion = false;
  std::string UserAgent;  // "" the engine's own
  std::vector<THttpHeader> Headers;
  std::vector<TCookie> Cookies;
  // The answer to the page's HTTP authentication; never printed or logged.
  std::string AuthUser;
  std::string AuthPassword;

  bool HasAuth() const { return !AuthUser.empty(); }
  // Whether any step runs on the loaded page (a page without any is captured as it loaded).
  bool HasPageSteps() const {
    return WaitMs > 0 || !WaitFor.empty() || !Scripts.empty() || !Hide.empty() || !Remove.empty() ||
           !Click.empty() || !Selector.empty() || ReducedMotion;
  }
};

// "Name: value" as a header sent with every request: the name a token of HTTP, the value
// without line breaks or NUL, spaces around it dropped. Raises EPreparationError.
THttpHeader ParseHttpHeader(const std::string& text);

// The cookies of a Netscape cookies.txt file (the export format of browsers): per line
// domain, subdomains TRUE/FALSE, path, secure TRUE/FALSE, expiry, name and value, separated
// by tabs; lines starting with "#" are comments except "#HttpOnly_", which marks a cookie the
// page's scripts may not read; blank lines are skipped. Raises EPreparationError naming the
// file and the first line that is no cookie.
std::vector<TCookie> ParseCookies(const std::string& text, const std::string& fileName);
std::vector<TCookie> ReadCookiesFile(const std::filesystem::path& file);

// A script file's text. Raises EPreparationError when it cannot be read, is empty or far
// larger than any script.
std::string ReadScriptFile(const std::filesystem::path& file);
