// Driving the GLib main loop from tests that show real widgets or pages.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>

// Runs the main loop until `done` holds or the time is up; answers `done()`. The default bound
// is generous: it is only reached when a test is failing anyway. A short wake-up
// timer keeps the loop from sleeping past the deadline when nothing else is pending.
inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  const guint wake = g_timeout_add(
      5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ok = done();
  while (!ok && std::chrono::steady_clock::now() < end) {
    g_main_context_iteration(nullptr, TRUE);
    ok = done();
  }
  g_source_remove(wake);
  return ok;
}

// Lets the loop run for `ms` milliseconds.
inline void Pump(int ms) {
  PumpUntil([] { return false; }, ms);
}
