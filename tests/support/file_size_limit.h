// A full disk, as a limit on the size of the files a process writes: a write
// past it fails with EFBIG midway, as on a disk that fills up.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <optional>

namespace lorvane::test {

// The limit on this process while it lives. A write past it fails instead of
// the process being killed with SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    if (getrlimit(RLIMIT_FSIZE, &old_) != 0) return;
    const rlimit small{bytes, old_.rlim_max};
    holds_ = setrlimit(RLIMIT_FSIZE, &small) == 0;
  }
  ~FileSizeLimit() {
    if (holds_) setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldHandler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  bool Holds() const { return holds_; }

 private:
  rlimit old_{};
  bool holds_ = false;
  void (*oldHandler_)(int) = SIG_DFL;
};

// Exit codes of the child beside the body's own.
constexpr int kNoFileSizeLimit = 125, kBodyThrew = 126;

// Runs `body` in a child process under the limit, for what the limit would
// leave behind in this one (threads, caches); the body's result is the
// child's exit code. Nothing when the child was killed.
inline std::optional<int> ExitCodeUnderFileSizeLimit(rlim_t bytes, const std::function<int()>& body) {
  const pid_t child = fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    int code = kNoFileSizeLimit;
    {
      const FileSizeLimit limit(bytes);
      if (limit.Holds()) {
        try {
          code = body();
        } catch (...) {
          code = kBodyThrew;
        }
      }
    }
    _exit(code);  // no destructors, no flushes of what the parent owns
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

}  // namespace lorvane::test
