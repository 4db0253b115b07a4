// Outside programs a test reads its output back with (poppler, qpdf, TeX):
// whether one is installed, and what a command prints.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace lorvane::test {

inline bool HaveTool(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// What a command prints on standard output.
inline std::string CommandOutput(const std::string& command) {
  std::string text;
  if (std::FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
    pclose(p);
  }
  return text;
}

}  // namespace lorvane::test
