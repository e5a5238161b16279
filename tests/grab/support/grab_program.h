#pragma once

// vistrel-grab run as a user runs it, for the tests of many pages in one run: the program's
// standard error and standard output kept apart, and the engine's processes waited for.

#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "grab/support/grab_folder.h"

namespace vistrel_test {

// What a tool of the system (qpdf, pdfinfo, a decoder) prints on its standard output;
// "FAILED: ..." when it fails.
inline std::string RunTool(const std::string& command) {
  std::string out;
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  if (pclose(pipe) != 0) out = "FAILED: " + out;
  return out;
}

struct TGrabRun {
  int status = -1;
  std::string errors;  // standard error
  std::string output;  // standard output
};

inline std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs vistrel-grab with `args` to its end, and the engine's processes it leaves to theirs.
inline TGrabRun RunGrabProgram(const std::vector<std::string>& args) {
  std::vector<std::string> argStorage{VISTREL_GRAB_BINARY};
  argStorage.insert(argStorage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argStorage) argv.push_back(a.data());
  argv.push_back(nullptr);
  char errorsName[] = "/tmp/vistrel-grab-stderr-XXXXXX";
  char outputName[] = "/tmp/vistrel-grab-stdout-XXXXXX";
  const int errorsFd = mkstemp(errorsName);
  const int outputFd = mkstemp(outputName);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, errorsFd, STDERR_FILENO);
  posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
  // The engine's processes outlive the program by a moment: they are adopted here when it
  // ends, and the run is over when they have ended too.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  TGrabRun run;
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (pid_t left; (left = waitpid(-1, nullptr, WNOHANG)) >= 0;)
      if (left == 0) {
        if (std::chrono::steady_clock::now() > bound) break;
        usleep(10000);
      }
  }
  posix_spawn_file_actions_destroy(&actions);
  close(errorsFd);
  close(outputFd);
  run.errors = ReadWhole(errorsName);
  run.output = ReadWhole(outputName);
  unlink(errorsName);
  unlink(outputName);
  return run;
}

}  // namespace vistrel_test
