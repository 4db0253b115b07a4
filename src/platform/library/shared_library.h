// Libraries opened with dlopen when a run first needs them rather than
// linked: cairo (SVG and PNG pages) and libtiff (TIFF images in EMF+
// pictures) bring 18 libraries between them (pixman, X11's, libwebp, ...)
// that most runs never use but every linked process would load.
//
// A client lists the functions it calls in a table, fills it once per
// process through `LoadedLibrary`, and declares a `LibraryFunction` of the
// same name for each in its own namespace: those hide the library's
// declarations there, so the calls read as they would with the library
// linked. A function called but not listed fails the link (the library is
// not linked), never the run.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace platform {

// A library that cannot be opened or lacks a function: its name and the
// dynamic linker's reason.
class LibraryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SharedLibrary {
 public:
  // Opens `soname` as the dynamic linker finds it, or from the folder
  // $LORVANE_LIBRARY_DIR when that is set. Kept open for the process.
  explicit SharedLibrary(const char* soname);

  template <typename F>
  void Resolve(F*& entry, const char* name) const {
    entry = reinterpret_cast<F*>(Symbol(name));
  }

 private:
  void* Symbol(const char* name) const;
  std::string soname_;
  void* handle_;
};

// A table of a library's functions, filled by `fill` when it is made (a
// function's static, so once per process), or why it could not be.
template <typename Table>
class LoadedLibrary {
 public:
  LoadedLibrary(const char* soname, void (*fill)(const SharedLibrary&, Table&)) {
    try {
      fill(SharedLibrary(soname), functions_);
    } catch (const LibraryError& e) {
      error_ = e.what();
    }
  }
  bool Loaded() const { return error_.empty(); }
  const std::string& Error() const { return error_; }
  const Table& Functions() const {
    if (!Loaded()) throw LibraryError(error_);
    return functions_;
  }

 private:
  Table functions_{};
  std::string error_;
};

// One entry of the table `Load` gives, called as the function itself (or
// taken as its pointer, for a deleter).
template <typename Table, const Table& (*Load)(), typename F>
struct LibraryFunction {
  F* Table::*entry;

  template <typename... A>
  decltype(auto) operator()(A&&... args) const {
    return (Load().*entry)(std::forward<A>(args)...);
  }
  operator F*() const { return Load().*entry; }
};

}  // namespace platform
