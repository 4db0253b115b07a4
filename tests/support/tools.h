// Programs a test runs: the converter it tests, and outside programs it reads
// their output back with (poppler, qpdf, TeX, LibreOffice): whether one is
// installed, what a command prints, and a word quoted for the shell.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace lorvane::test {

// The converter of this build tree.
inline const std::string kConvert = std::string(LORVANE_BINARY_DIR) + "/src/lorvane-convert";

// `s` as one word for sh, whatever it holds.
inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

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
