// A full disk, as a limit on the size of the files a process writes: a write
// past it fails with EFBIG midway, as on a disk that fills up.
#pragma once

#include <sys/resource.h>

#include <csignal>
#include <functional>
#include <optional>

#include "support/child_process.h"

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

constexpr int kNoFileSizeLimit = 125;  // the child's exit code when the limit cannot be set

// Runs `body` in a child process under the limit, so that what fails there
// (a half-written cache, a writer's thread) stays out of this process.
inline std::optional<int> ExitCodeUnderFileSizeLimit(rlim_t bytes, const std::function<int()>& body) {
  return ExitCodeInChild([&] {
    const FileSizeLimit limit(bytes);
    return limit.Holds() ? body() : kNoFileSizeLimit;
  });
}

}  // namespace lorvane::test
