#include "capture/webkit/accessibility.h"

#include <gio/gio.h>

void LeaveOutAccessibility() {
  // The toolkit's switch; then the engine's for its web processes, whose accessibility connects
  // to the address given here, and to nothing when it is empty.
  g_setenv("GTK_A11Y", "none", TRUE);
  g_setenv("WEBKIT_A11Y_BUS_ADDRESS", "", TRUE);
}

bool UseAccessibilityWhereThere() {
  // The connection is the one the toolkit and the engine share later (one per process), so on a
  // desktop asking first costs nothing; it is kept for the life of the program.
  static GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (session == nullptr) LeaveOutAccessibility();
  return session != nullptr;
}
