#pragma once

// Where the time of a run goes: with VISTREL_GRAB_TRACE set in the environment, vistrel-grab
// tells on standard error, as each step of its start and of each page begins, how long after
// the process started it did ("trace 0.412 s display ready"). Without it nothing is told and
// nothing is measured.

void TraceStep(const char* step);
