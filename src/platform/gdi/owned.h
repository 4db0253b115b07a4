// Ownership of one handle of the drawing API: the object, DC or metafile is
// deleted as its kind is deleted when the owner goes.
#pragma once

#include <utility>

#include "platform/gdi/gdi.h"

namespace gdi {

template <class Handle>
class Owned {
 public:
  Owned() = default;
  explicit Owned(Handle handle) : handle_(handle) {}
  ~Owned() { reset(); }
  Owned(Owned&& other) noexcept : handle_(other.release()) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;

  Handle get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  Handle release() { return std::exchange(handle_, nullptr); }
  void reset(Handle handle = nullptr) {
    if (handle_) Delete(handle_);
    handle_ = handle;
  }

 private:
  static void Delete(HGDIOBJ h) { ::DeleteObject(h); }
  static void Delete(HDC h) { ::DeleteDC(h); }
  static void Delete(HENHMETAFILE h) { ::DeleteEnhMetaFile(h); }
  static void Delete(HMETAFILE h) { ::DeleteMetaFile(h); }
  Handle handle_ = nullptr;
};

}  // namespace gdi
