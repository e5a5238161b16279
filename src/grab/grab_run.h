#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "grab/grab_options.h"
#include "grab/grab_progress.h"
#include "grab/grab_report.h"

// Captures every address of `options` in turn with one browser in a window of the viewport's
// size and saves each as the options say. An address that fails is reported through
// `progress` and the run goes on; `interrupted`, set from a signal handler, ends the run after
// the page in progress. Nothing incomplete is left under an output name: single files are
// written beside their name and renamed over it when complete; one PDF of several pages is
// built the same way and replaces its name at the end of a run that was not interrupted and
// saved at least one page (the pages that failed are missing from it, and reported).
// Each address done with gets a line in `report` (none when null). An address with a file in
// `existing` (see ExistingOutputs) is reported as skipped and not loaded.
// Answers the exit status: 0 when every page was saved or skipped, 1 otherwise. The toolkit
// must be initialised (the display open) before the call.
int RunGrab(const TGrabOptions& options, TGrabProgress& progress,
            const std::atomic<bool>& interrupted, TGrabReport* report,
            const std::vector<std::string>& existing);

// Gives up the names the run has taken in the output folder for pages not yet written (the
// empty files that hold them), for a run that must end at once. Safe from any thread.
void ReleaseAllClaimedNames();
