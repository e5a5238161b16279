#pragma once

// What the programs ask of the desktop's accessibility bus, which screen readers listen on and
// which is found through the session's message bus. Call before the toolkit starts and before
// the first web view: the toolkit and the engine read these settings once, and every web process
// the engine starts inherits them.
//
// The session bus itself is left as the session gives it: where there is none, an address made
// up to say so would have the engine start a proxy for it beside every sandboxed web process,
// whose clients in there (the toolkit, the power monitor) would each fail to reach it and warn.

// The command line captures pages for no one who would have them read aloud: neither the
// toolkit nor the engine's web processes look for the accessibility bus. On a machine without a
// desktop session they would otherwise warn, among the program's own lines, that there is none.
void LeaveOutAccessibility();

// The window serves a user at a desktop, whose screen reader reaches the window and the page
// through the accessibility bus, so it is used where a session bus can be had (started as the
// toolkit would start it). Where none can (a server, a virtual display, a machine without a
// desktop session) there is no accessibility bus either, and it is left out as for the command
// line instead of being looked for, and warned about, again and again. Answers whether the
// session bus is there.
bool UseAccessibilityWhereThere();
