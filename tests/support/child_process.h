// Running part of a test in a child process, for what it would leave behind
// in this one (a limit, a thread, state that lasts to the process's end) or
// for an end no destructor sees.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>

namespace lorvane::test {

constexpr int kBodyThrew = 126;  // the child's exit code when `body` throws

// Runs `body` in a child process whose exit code is its result; the child
// ends with _exit, so no destructor of this process's objects runs in it.
// Nothing when the child could not be made or was killed.
inline std::optional<int> ExitCodeInChild(const std::function<int()>& body) {
  const pid_t child = fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    int code = kBodyThrew;
    try {
      code = body();
    } catch (...) {
    }
    _exit(code);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

}  // namespace lorvane::test
