#include "grab/stop_signals.h"

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

namespace {

std::atomic<bool>* gInterrupted = nullptr;
std::atomic<int> gCount{0};
std::atomic<int> gFirst{0};
int gPipe[2] = {-1, -1};
std::string gStopping;

std::mutex& AbortMutex() {
  static std::mutex mutex;
  return mutex;
}
std::function<void()>& Abort() {
  static std::function<void()> abort;
  return abort;
}

// Only what is safe in a signal handler: atomics and a write to the pipe the watcher reads.
void OnSignal(int signal) {
  const int saved = errno;
  int expected = 0;
  gFirst.compare_exchange_strong(expected, signal);
  gCount.fetch_add(1);
  if (gInterrupted != nullptr) gInterrupted->store(true);
  const auto byte = static_cast<unsigned char>(signal);
  if (write(gPipe[1], &byte, 1) < 0) {
    // A full pipe already holds enough signals to act on.
  }
  errno = saved;
}

void Say(const std::string& text) {
  if (write(STDERR_FILENO, text.data(), text.size()) < 0) {
    // Nothing to be done about a closed standard error.
  }
}

// The signals' work that a handler may not do: wakes the main loop at the first, ends the
// process at the second.
void Watch() {
  int seen = 0;
  for (;;) {
    unsigned char byte = 0;
    const ssize_t got = read(gPipe[0], &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    if (++seen == 1) {
      if (!gStopping.empty()) Say(gStopping);
      g_main_context_wakeup(nullptr);
      continue;
    }
    std::function<void()> abort;
    {
      std::lock_guard<std::mutex> lock(AbortMutex());
      abort = Abort();
    }
    if (abort) abort();
    _exit(StatusForSignal(byte));
  }
}

}  // namespace

void InstallStopSignals(std::atomic<bool>& interrupted, std::string stopping) {
  gInterrupted = &interrupted;
  gStopping = std::move(stopping);
  if (pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  // The reading end waits; only the handler's end must never block.
  fcntl(gPipe[0], F_SETFL, fcntl(gPipe[0], F_GETFL) & ~O_NONBLOCK);
  std::thread(Watch).detach();
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

void SetImmediateStop(std::function<void()> abort) {
  std::lock_guard<std::mutex> lock(AbortMutex());
  Abort() = std::move(abort);
}

int StopSignal() { return gFirst.load(); }
