#pragma once

// What the programs ask of the desktop's message bus (the session bus) and of the
// accessibility bus reached through it. Call before the toolkit starts and before the first web
// view: the toolkit and the engine read these settings once, and every web process the engine
// starts inherits them.

// The command line captures pages for no one who would have them read aloud and talks to no
// other program: neither the toolkit nor the engine's web processes look for either bus. On a
// machine without a desktop session they would otherwise try to start a session bus, then warn
// on standard error, among the program's own lines, that there is no accessibility bus.
void LeaveOutDesktopBuses();

// The window serves a user at a desktop, whose screen reader reaches the window and the page
// through the accessibility bus, so both buses are used where a session bus can be had (it is
// started as the toolkit would start it). Where none can (a server, a virtual display, a
// machine without a desktop session) there is no accessibility bus either, and both are left
// out as for the command line instead of being looked for, and warned about, again and again.
// Answers whether the session bus is used.
bool UseDesktopBusesWhereThere();
