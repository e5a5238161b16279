#pragma once

// Checks of refused reads and writes that hold for root too. The suite runs as root in CI, and
// root reads and writes any file whatever its mode: a test of a refusal would check nothing
// there. The check runs in a child process that keeps its identity but gives up overriding file
// modes (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH), so the permission bits bind it as they bind any
// user, also for access(). For anyone else the child is as its parent.

#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace vistrel_test {

// Runs `check` in such a child and answers what it returned, or what went wrong.
inline std::string WithoutPermissionOverride(const std::function<std::string()>& check) {
  int out[2];
  if (pipe(out) != 0) return "no pipe";
  const pid_t pid = fork();
  if (pid < 0) return "no child";
  if (pid == 0) {
    close(out[0]);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    std::string result;
    if (syscall(SYS_capget, &header, data) != 0) {
      result = "capget failed";
    } else {
      const unsigned dropped =
          (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);  // both in the first word
      data[0].effective &= ~dropped;
      data[0].permitted &= ~dropped;
      data[0].inheritable &= ~dropped;
      result = syscall(SYS_capset, &header, data) == 0 ? check() : "capset failed";
    }
    size_t done = 0;
    while (done < result.size()) {
      const ssize_t n = write(out[1], result.data() + done, result.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(out[1]);
  std::string result;
  char buffer[4096];
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0)
    result.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) return "the child ended by signal " + std::to_string(WTERMSIG(status));
  return result;
}

}  // namespace vistrel_test
