#pragma once

// A private X display for a run on a machine without one (a server, a CI job): the web engine
// and the toolkit need a display even though nothing is shown to anyone. The display is an
// Xvfb server of our own, reachable only with a random key written to a file in the run's
// folder, which only we can enter, and it goes away with the object, or with the process if it
// dies.

#include <sys/types.h>

#include <stdexcept>
#include <string>

class EDisplayError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// True when the environment names a display to use (DISPLAY or WAYLAND_DISPLAY not empty).
bool DisplayAvailable();

class TVirtualDisplay {
 public:
  // Starts Xvfb with one screen of at least width x height at 24 bits, its key file in
  // `folder`, waits until it takes connections, and points DISPLAY and XAUTHORITY at it and the
  // toolkit at X11. Raises EDisplayError when Xvfb cannot be run or does not come up in time.
  TVirtualDisplay(const std::string& folder, int width, int height);
  // Stops the server and removes its key file.
  ~TVirtualDisplay();
  TVirtualDisplay(const TVirtualDisplay&) = delete;
  TVirtualDisplay& operator=(const TVirtualDisplay&) = delete;

  // ":N"
  const std::string& Name() const { return name_; }
  pid_t ServerPid() const { return pid_; }

 private:
  void Stop();

  std::string authority_;
  std::string name_;
  pid_t pid_ = -1;
};
