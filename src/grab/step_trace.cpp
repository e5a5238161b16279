#include "grab/step_trace.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Seconds since boot at which this process started (the kernel's count, in clock ticks), so
// that the time spent loading the program's libraries before main counts too.
double ProcessStart() {
  std::ifstream in("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  const size_t end = stat.rfind(')');
  if (end == std::string::npos) return -1;
  std::istringstream fields(stat.substr(end + 2));
  std::string field;
  // The start time is the 22nd field; the text after the name begins with the 3rd.
  for (int i = 3; i < 22 && fields >> field; ++i) {
  }
  unsigned long long ticks = 0;
  if (!(fields >> ticks)) return -1;
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double SinceBoot() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

void TraceStep(const char* step) {
  static const bool wanted = std::getenv("VISTREL_GRAB_TRACE") != nullptr;
  if (!wanted) return;
  static const double start = ProcessStart();
  std::fprintf(stderr, "trace %.3f s %s\n", SinceBoot() - start, step);
}
