// What the font layer's files kept across runs (font matches, faces) share:
// where they live, how a file they depend on is known to be unchanged, and
// how one is replaced without a reader ever seeing half of it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct stat;

namespace gdi::cache {

// A file or folder's size, modification time and inode as text, or "-" when
// it is absent. Built in place: checking a stored one allocates nothing.
class Signature {
 public:
  explicit Signature(const char* path, struct stat* out = nullptr);
  std::string_view View() const { return {text_, size_}; }

 private:
  template <class Number>
  void Append(Number n);
  void Put(char c) { text_[size_++] = c; }

  char text_[96];  // three 64-bit numbers and their separators
  std::size_t size_ = 0;
};

// A file's first `limit` bytes and a little more; empty when it cannot be opened.
std::string ReadFile(const std::string& path, std::size_t limit);

// Writes `bytes` to `path` under a temporary name beside it, renamed into
// place, making its folder when needed; false when any step failed (the
// temporary is then removed and `path` left as it was).
bool ReplaceFile(const std::string& path, std::string_view bytes);

// The build ID (the linker's hash of what it linked) in hex, read from the
// notes in memory: the program's, or with `library` the loaded library whose
// file name starts with it ("libfreetype.so"); empty when it carries none.
std::string BuildId(std::string_view library = {});

// This program's build as text: its build ID, or for a program linked
// without one its file's signature. Read once, and never destroyed, since
// files are written when the process ends.
const std::string& ProgramIdentity();

// $XDG_CACHE_HOME/lorvane, or ~/.cache/lorvane; empty when neither is known.
std::string Folder();
// `name` under Folder(), with the running program's name after it
// ("font-matches-lorvane-convert"); empty without a folder. Each program
// keeps files of its own, since its build is part of what makes them valid,
// so the window program and the converter would each discard the other's.
std::string ProgramPath(std::string_view name);

// $NAME, or empty.
std::string Env(const char* name);
// $XDG_..._HOME, or its default under the home folder; empty without either.
std::string XdgHome(const char* variable, const char* fallback);

}  // namespace gdi::cache
