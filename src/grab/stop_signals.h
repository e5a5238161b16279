#pragma once

// Ctrl-C (SIGINT), a stop request (SIGTERM, as `timeout` and service managers send it) and a
// closed terminal (SIGHUP) stop a run in order: the flag is set, the page being written is
// finished, the summary told, the private display stopped, and the program ends with the
// status a shell gives a process the signal ended (128 + the signal: 130, 143, 129). A second
// signal ends it at once: the abort given runs (it takes away what is half-written) and the
// process ends with the status of that signal.

#include <atomic>
#include <functional>
#include <string>

// Installs the handlers; `stopping` is printed on standard error at the first signal (empty:
// nothing). `interrupted` is set from the handler itself, so a wait that checks it sees the
// signal even while the main loop is not running; the main loop is also woken.
void InstallStopSignals(std::atomic<bool>& interrupted, std::string stopping);

// What a second signal does before the process ends; runs on a thread of its own while the
// rest of the program goes on, so it must only use what it can reach safely from there.
void SetImmediateStop(std::function<void()> abort);

// The first signal received, 0 when none was.
int StopSignal();

// The exit status for a run ended by `signal`: 128 + its number.
inline int StatusForSignal(int signal) { return 128 + signal; }
