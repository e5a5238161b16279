#pragma once

// Carries out a page's preparation (see TPagePreparation) on the WebKit browser: what is in
// force before the page loads (its identity, colour scheme, motion) and the steps on the loaded
// page before its capture. The user's own code (a script, the condition waited for, a click)
// runs in the page's world, where the page must see it; everything the host reads or sets
// itself runs in the capture's world.

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "capture/webkit/webkit_browser.h"
#include "workflow/pageprep.h"

// A step the page cannot take (a script throws, a selector matches nothing, a condition never
// comes true in time): the message says which step and why, in one line.
class EPreparationFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A box of the document in the capture's pixels (see TWebKitBrowser::PixelsPerCssPixel) from
// its top-left corner; right and bottom exclusive.
struct TDocumentBox {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
};

// Applies what must be in force before a page loads: the capture's pixels (device pixels for a
// scale factor above 1, which the toolkit must have been started with), the user agent, the
// headers, the cookies, the answer to HTTP authentication, the colour scheme and reduced motion.
// The colour scheme and motion are the toolkit's settings, shared by every view of the process.
void ApplyPageSettings(TWebKitBrowser& browser, const TPagePreparation& preparation);

// Has the engine send `headers` with every request of every page from now on (the page's own,
// its images, scripts, styles and frames), through a module loaded into its web processes. Must
// come before the first view is made, as the engine reads it when it starts a web process.
// Raises EPreparationFailed when the module is not where this program's installation puts it.
void SendHeadersWithEveryRequest(const std::vector<THttpHeader>& headers);

struct TPreparationContext {
  // When the page's time is up: waits and scripts end there.
  std::chrono::steady_clock::time_point Deadline;
  // Asked between steps and while waiting: true ends the preparation at once.
  std::function<bool()> Interrupted;
  // One line each about what went differently than asked without failing the page.
  std::function<void(const std::string&)> OnNotice;
};

// Takes the steps on the loaded page in their order: wait, wait for the condition, scripts,
// hide, remove, click, finish motion. Raises EPreparationFailed for a step that fails.
void PreparePage(TWebKitBrowser& browser, const TPagePreparation& preparation,
                 const TPreparationContext& context);

// The box of the element `preparation` asks for, read now, widened by its padding and clipped
// to the page (`pageWidth` x `pageHeight`); nothing when none is asked for. Raises
// EPreparationFailed when nothing matches or nothing of the box lies within the page.
std::optional<TDocumentBox> ElementBox(TWebKitBrowser& browser, const TPagePreparation& preparation,
                                       int pageWidth, int pageHeight);
