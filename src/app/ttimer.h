#pragma once

#include <glibmm/main.h>

#include <functional>

// A timer on the user-interface thread, as the window uses it: an interval, running or not,
// and one handler per tick. Setting the interval it already has leaves a running timer
// counting from where it is; a new interval starts the count again.
class TTimer {
 public:
  explicit TTimer(unsigned intervalMs = 1000) : interval_(intervalMs) {}
  ~TTimer() { Stop(); }
  TTimer(const TTimer&) = delete;
  TTimer& operator=(const TTimer&) = delete;

  std::function<void()> OnTimer;

  unsigned Interval() const { return interval_; }
  void SetInterval(unsigned ms) {
    if (ms == interval_) return;
    interval_ = ms;
    if (Enabled()) {
      Stop();
      Start();
    }
  }
  bool Enabled() const { return connection_.connected(); }
  void Start() {
    if (Enabled()) return;
    connection_ = Glib::signal_timeout().connect(
        [this] {
          if (OnTimer) OnTimer();
          return true;
        },
        interval_);
  }
  void Stop() { connection_.disconnect(); }

 private:
  unsigned interval_;
  sigc::connection connection_;
};
