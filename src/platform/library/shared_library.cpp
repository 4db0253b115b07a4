#include "platform/library/shared_library.h"

#include <dlfcn.h>

#include <cstdlib>

namespace platform {
namespace {

std::string LastError() {
  const char* reason = dlerror();
  return reason ? reason : "unknown reason";
}

}  // namespace

SharedLibrary::SharedLibrary(const char* soname) : soname_(soname) {
  const char* dir = std::getenv("LORVANE_LIBRARY_DIR");
  const std::string path = dir && *dir ? std::string(dir) + "/" + soname_ : soname_;
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) throw LibraryError(soname_ + " cannot be loaded: " + LastError());
}

void* SharedLibrary::Symbol(const char* name) const {
  dlerror();  // clears an earlier error
  void* symbol = dlsym(handle_, name);
  if (!symbol) throw LibraryError(soname_ + " has no function " + name + ": " + LastError());
  return symbol;
}

}  // namespace platform
