#include "grab/virtual_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

namespace {

// How long Xvfb may take to come up; it usually needs well under a second.
constexpr int kStartTimeoutMs = 15000;

bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// One entry of an X authority file: family, address, display number, protocol name, key;
// each a 16-bit big-endian length and its bytes (the family a bare 16-bit number).
void AppendCounted(std::string& out, const std::string& bytes) {
  out += static_cast<char>((bytes.size() >> 8) & 0xFF);
  out += static_cast<char>(bytes.size() & 0xFF);
  out += bytes;
}

// The key: 16 random bytes, as the usual tools make it.
std::string RandomKey() {
  std::random_device random;
  std::string key;
  for (int i = 0; i < 16; ++i) key += static_cast<char>(random() & 0xFF);
  return key;
}

// An entry of the "wild" family with no display number matches any host and display, so the
// one file serves the server (which reads every key in it) and the clients (who look up the
// display they connect to) without knowing the display number in advance.
void WriteAuthority(const std::string& file, const std::string& key) {
  std::string entry;
  entry += '\xFF';
  entry += '\xFF';
  AppendCounted(entry, "");
  AppendCounted(entry, "");
  AppendCounted(entry, "MIT-MAGIC-COOKIE-1");
  AppendCounted(entry, key);
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0)
    throw EDisplayError("cannot write the display's key file " + file + ": " +
                        std::strerror(errno));
  const bool written = write(fd, entry.data(), entry.size()) == static_cast<ssize_t>(entry.size());
  close(fd);
  if (!written) throw EDisplayError("cannot write the display's key file " + file);
}

}  // namespace

bool DisplayAvailable() { return Set("DISPLAY") || Set("WAYLAND_DISPLAY"); }

TVirtualDisplay::TVirtualDisplay(const std::string& folder, int width, int height)
    : authority_(folder + "/Xauthority") {
  WriteAuthority(authority_, RandomKey());
  const std::string& authority = authority_;

  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) {
    unlink(authority_.c_str());
    throw EDisplayError(std::string("cannot start the virtual display: ") + std::strerror(errno));
  }
  const std::string screen =
      std::to_string(std::max(width, 1280)) + "x" + std::to_string(std::max(height, 1024)) + "x24";
  const std::string fd = std::to_string(ready[1]);
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    // A session of its own: Ctrl-C on the terminal, or a stop sent to our whole process group
    // (as `timeout` sends it), reaches us and not the display, which we stop ourselves once
    // the page being written is done; until then the engine still needs it.
    setsid();
    // The server must not outlive us, however we end.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    fcntl(ready[1], F_SETFD, 0);  // the one descriptor the server needs
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
    }
    // -displayfd: the server picks a free display number and writes it there once it takes
    // connections. No TCP; the key file keeps other local users out.
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten",
           "tcp", "-auth", authority.c_str(), "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(ready[1]);
  if (pid_ < 0) {
    close(ready[0]);
    unlink(authority_.c_str());
    throw EDisplayError(std::string("cannot start the virtual display: ") + std::strerror(errno));
  }

  std::string number;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{ready[0], POLLIN, 0};
    const int n = poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    char buffer[32];
    const ssize_t got = read(ready[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // the server ended before it was ready
    number.append(buffer, static_cast<size_t>(got));
    if (number.find('\n') != std::string::npos) break;
  }
  close(ready[0]);
  const size_t end = number.find('\n');
  if (end == std::string::npos || end == 0) {
    int status = 0;
    const bool ended = waitpid(pid_, &status, WNOHANG) == pid_;
    if (ended) pid_ = -1;
    Stop();
    if (ended && WIFEXITED(status) && WEXITSTATUS(status) == 127)
      throw EDisplayError(
          "no display is available and Xvfb could not be run (install the xvfb "
          "package, or set DISPLAY)");
    throw EDisplayError("no display is available and the virtual display (Xvfb) did not start");
  }
  name_ = ":" + number.substr(0, end);
  setenv("DISPLAY", name_.c_str(), 1);
  setenv("XAUTHORITY", authority.c_str(), 1);
  setenv("GDK_BACKEND", "x11", 1);
  unsetenv("WAYLAND_DISPLAY");
}

TVirtualDisplay::~TVirtualDisplay() { Stop(); }

void TVirtualDisplay::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    // A server that ignores the request is not waited for long.
    for (int i = 0; i < 200 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(10000);
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }
  if (!authority_.empty()) {
    unlink(authority_.c_str());
    authority_.clear();
  }
}
